// The main page against a recorded stub of the native bridge.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, calls } from './harness.mjs';

const defaultConfig = {
  sound_enabled: true,
  solid_style: false,
  quality: 0.85,
  preserve_metadata: true,
  output_directory: '',
  reveal_after_conversion: false,
  convert_modifier: 1,
  tools_modifier: 2,
  actions_modifier: 4,
  paused: false,
};

function snapshot(fields = {}) {
  const config = { ...defaultConfig, ...(fields.config || {}) };
  return {
    files: [],
    status: 'Drop a file to get started',
    error: null,
    busy: false,
    mode: 'convert',
    paused: config.paused,
    ...fields,
    config,
  };
}

const png = { id: 'png', title: 'PNG', family: 'image' };
const webp = { id: 'webp', title: 'WebP', family: 'image' };
const twoFiles = snapshot({ files: ['C:\\a\\b.png', '/home/u/c.jpg'], status: '2 files selected' });

const open = [];
after(async () => {
  await Promise.all(open.map((browser) => browser.close()));
});

// Opens the page and waits for the first reload to have rendered and attached its handlers.
async function load(answers) {
  const { browser, page } = await openPage('main.html', { get_state: snapshot(), ...answers });
  open.push(browser);
  await page.waitForFunction(() => (window.__listeners['state:changed'] || []).length === 1);
  return page;
}

async function waitForCalls(page, command, count = 1) {
  await page.waitForFunction(
    ([name, n]) => window.__calls.filter((c) => c.command === name).length >= n,
    [command, count],
  );
  return (await calls(page)).filter((c) => c.command === command);
}

const rowTitles = (page, id) =>
  page.$$eval(`#${id} > button.item`, (buttons) => buttons.map((b) => b.textContent));

test('renders a snapshot with files, settings and every item row', async () => {
  const page = await load({
    get_state: snapshot({
      ...twoFiles,
      error: 'Could not open x: gone',
      status: 'Failed',
      busy: true,
      paused: true,
      config: { sound_enabled: false, solid_style: true, quality: 0.85, output_directory: '/out' },
    }),
    convert_formats: [png, webp],
    tool_items: [{ id: 'resize', title: 'Resize' }, { id: 'metadata', title: 'Details' }],
  });
  await page.waitForFunction(() => document.querySelectorAll('#actions-items .item').length > 0);

  const view = await page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    return {
      status: $('status').textContent,
      statusIsError: $('status').classList.contains('error'),
      busyOn: $('busy').classList.contains('on'),
      pauseLabel: $('pause-label').textContent,
      chips: [...document.querySelectorAll('#files .chip')].map((c) => [c.textContent, c.title]),
      hintShown: getComputedStyle($('empty')).display !== 'none',
      checks: ['sound', 'solid', 'reveal', 'preserve'].map((id) => $(id).checked),
      quality: $('quality').value,
      percent: $('quality-value').textContent,
      folder: $('output-dir').textContent,
      settingsShown: getComputedStyle($('settings')).display !== 'none',
      modalShown: getComputedStyle($('modal')).display !== 'none',
    };
  });
  assert.deepEqual(view, {
    status: 'Failed',
    statusIsError: true,
    busyOn: true,
    pauseLabel: 'Resume',
    chips: [
      ['b.png', 'C:\\a\\b.png'],
      ['c.jpg', '/home/u/c.jpg'],
    ],
    hintShown: false,
    checks: [false, true, false, true],
    quality: '0.85',
    percent: '85%',
    folder: '/out',
    settingsShown: false,
    modalShown: false,
  });
  assert.deepEqual(await rowTitles(page, 'convert-items'), ['PNG', 'WebP']);
  assert.deepEqual(await rowTitles(page, 'tools-items'), ['Resize', 'Details']);
  assert.deepEqual(await rowTitles(page, 'actions-items'), [
    'Share', 'Float', 'Copy', 'Move', 'Copy Path', 'Terminal',
  ]);
  const sent = (await calls(page)).map((c) => [c.command, c.args]);
  assert.deepEqual(sent, [
    ['get_state', {}],
    ['convert_formats', { paths: twoFiles.files }],
    ['tool_items', { paths: twoFiles.files }],
  ]);
});

test('with no files only the actions are offered and the hint shows', async () => {
  const page = await load({});
  await page.waitForFunction(() => document.querySelectorAll('#actions-items .item').length === 6);
  assert.deepEqual(await rowTitles(page, 'convert-items'), []);
  assert.deepEqual(await rowTitles(page, 'tools-items'), []);
  assert.equal(await page.isVisible('#empty'), true);
  assert.equal(await page.textContent('#status'), 'Drop a file to get started');
  assert.equal(await page.evaluate(() => document.getElementById('status').className), 'status');
  assert.equal(await page.textContent('#output-dir'), 'Same folder as source');
  assert.deepEqual((await calls(page)).map((c) => c.command), ['get_state']);
});

test('chips show the text after the last separator', async () => {
  const paths = ['/a/b/', 'plain', 'x\\y/z.txt', '/dir/ünï cødé & <b>.png'];
  const page = await load({ get_state: snapshot({ files: paths }) });
  const chips = await page.$$eval('#files .chip', (cs) => cs.map((c) => [c.textContent, c.title]));
  assert.deepEqual(chips, [
    ['', '/a/b/'],
    ['plain', 'plain'],
    ['z.txt', 'x\\y/z.txt'],
    ['ünï cødé & <b>.png', '/dir/ünï cødé & <b>.png'],
  ]);
});

test('quality percentage rounds to whole numbers', async () => {
  const page = await load({});
  const cases = [
    [0.85, '85%'],
    [1, '100%'],
    [0.5, '50%'],
    [0.555, '56%'],
    [0.004, '0%'],
    [-0.005, '0%'],
    [2, '200%'],
  ];
  for (const [quality, expected] of cases) {
    await page.evaluate((q) => {
      window.__answers.get_state.config.quality = q;
      window.__emit('state:changed');
    }, quality);
    await page.waitForFunction((e) => document.getElementById('quality-value').textContent === e,
      expected);
  }
});

test('a prompt escapes its texts, fills defaults and sends every field unchanged', async () => {
  const page = await load({
    get_state: twoFiles,
    convert_formats: [],
    tool_items: [{ id: 'cropImage', title: 'Crop' }],
    prompt_spec: {
      title: '<img src=x onerror="window.__pwned=1"> & "crop"',
      message: 'Use <b>pixels</b> & "care"',
      labels: ['Left <x>', 'Top & "y"'],
      defaults: ['"0" & <1>'],
    },
    perform_item: { status: 'Done', outputs: [], error: null, text_result: null, text_result_title: null },
  });
  await page.click('#tools-items .item');
  await page.waitForSelector('#modal-ok');

  const form = await page.evaluate(() => ({
    title: document.querySelector('#modal .card h3').textContent,
    message: document.querySelector('#modal .card p').textContent,
    labels: [...document.querySelectorAll('#modal .fields label')].map((l) => l.textContent),
    values: [...document.querySelectorAll('#modal .fields input')].map((i) => [i.id, i.value]),
    injected: document.querySelectorAll('#modal img, #modal b').length,
    pwned: window.__pwned === 1,
  }));
  assert.deepEqual(form, {
    title: '<img src=x onerror="window.__pwned=1"> & "crop"',
    message: 'Use <b>pixels</b> & "care"',
    labels: ['Left <x>', 'Top & "y"'],
    values: [
      ['prompt-0', '"0" & <1>'],
      ['prompt-1', ''],
    ],
    injected: 0,
    pwned: false,
  });

  await page.fill('#prompt-1', '  12 ');
  await page.click('#modal-ok');
  const [run] = await waitForCalls(page, 'perform_item');
  assert.deepEqual(run.args, {
    item: { id: 'cropImage', title: 'Crop' },
    promptValues: ['"0" & <1>', '  12 '],
  });
  assert.equal(await page.isVisible('#modal'), false);
  await waitForCalls(page, 'get_state', 2);
});

test('cancelling a prompt runs nothing', async () => {
  const page = await load({
    get_state: twoFiles,
    convert_formats: [],
    tool_items: [{ id: 'resize', title: 'Resize' }],
    prompt_spec: { title: 'Resize images', message: 'm', labels: ['Maximum dimension'], defaults: ['1600'] },
  });
  await page.click('#tools-items .item');
  await page.click('#modal-cancel');
  assert.equal(await page.isVisible('#modal'), false);
  await page.evaluate(() => { window.__answers.prompt_spec = null; });
  await page.click('#actions-items .item >> text=Copy');
  await waitForCalls(page, 'perform_item');
  const runs = (await calls(page)).filter((c) => c.command === 'perform_item');
  assert.deepEqual(runs.map((c) => c.args.item.id), ['copy']);
});

test('a conversion target carries its format and runs without values', async () => {
  const page = await load({
    get_state: twoFiles,
    convert_formats: [png],
    tool_items: [],
    perform_item: { status: 'Converted 2 items.', outputs: [], error: null, text_result: null, text_result_title: null },
  });
  await page.click('#convert-items .item');
  const [run] = await waitForCalls(page, 'perform_item');
  assert.deepEqual(run.args, { item: { id: 'png', title: 'PNG', format: png }, promptValues: [] });
  const order = (await calls(page)).map((c) => c.command);
  assert.deepEqual(order.slice(3, 5), ['prompt_spec', 'perform_item']);
  await waitForCalls(page, 'get_state', 2);
  assert.equal(await page.isVisible('#modal'), false);
});

test('a text result opens a form titled by the result or by the item', async () => {
  const cases = [
    { title: 'Float', text: 'Float shelves file references. Open Float from the tray menu.', shown: 'Float' },
    { title: null, text: 'a <script>&</script> "b"\nline two', shown: 'Float' },
    { title: 'Text <in> "a.png"', text: '', shown: 'Text <in> "a.png"' },
  ];
  for (const { title, text, shown } of cases) {
    const page = await load({
      get_state: twoFiles,
      convert_formats: [],
      tool_items: [],
      perform_item: { status: 'Done', outputs: [], error: null, text_result: text, text_result_title: title },
    });
    await page.click('#actions-items .item >> text=Float');
    await page.waitForSelector('#modal pre', { state: 'attached' });
    const form = await page.evaluate(() => ({
      title: document.querySelector('#modal h3').textContent,
      text: document.querySelector('#modal pre').textContent,
      button: document.querySelector('#modal-cancel').textContent,
      scripts: document.querySelectorAll('#modal script').length,
    }));
    assert.deepEqual(form, { title: shown, text, button: 'Close', scripts: 0 });
    // The reload after the run happens while the form stays open.
    await waitForCalls(page, 'get_state', 2);
    assert.equal(await page.isVisible('#modal'), true);
    await page.click('#modal-cancel');
    assert.equal(await page.isVisible('#modal'), false);
  }
});

test('each setting sends the whole config with one key changed, then reloads', async () => {
  const page = await load({ get_state: snapshot({ config: { output_directory: '/old' } }) });
  await page.click('#settings-toggle');
  assert.equal(await page.isVisible('#settings'), true);

  const base = { ...defaultConfig, output_directory: '/old' };
  const expectations = [];
  for (const [id, key] of [
    ['sound', 'sound_enabled'],
    ['solid', 'solid_style'],
    ['reveal', 'reveal_after_conversion'],
    ['preserve', 'preserve_metadata'],
  ]) {
    const before = await page.isChecked(`#${id}`);
    await page.click(`#${id}`);
    expectations.push({ ...base, [key]: !before });
  }

  // Dragging the slider only moves the percentage; releasing it saves the number.
  await page.evaluate(() => {
    const range = document.getElementById('quality');
    range.value = '0.6';
    range.dispatchEvent(new Event('input'));
  });
  assert.equal(await page.textContent('#quality-value'), '60%');
  assert.equal((await calls(page)).filter((c) => c.command === 'set_config').length, 4);
  await page.evaluate(() => document.getElementById('quality').dispatchEvent(new Event('change')));
  expectations.push({ ...base, quality: 0.6 });

  // The folder chooser: a choice, then a cancel that goes back to beside the sources.
  await page.evaluate(() => { window.__answers['dialog.open'] = '/srv/out "x" & y'; });
  await page.click('#output-choose');
  await waitForCalls(page, 'set_config', 6);
  expectations.push({ ...base, output_directory: '/srv/out "x" & y' });
  await page.evaluate(() => { window.__answers['dialog.open'] = null; });
  await page.click('#output-choose');
  expectations.push({ ...base, output_directory: '' });

  const sent = await waitForCalls(page, 'set_config', 7);
  assert.deepEqual(sent.map((c) => c.args.config), expectations);
  const dialogs = (await calls(page)).filter((c) => c.command === 'dialog.open');
  assert.deepEqual(dialogs[0].args, { directory: true, multiple: false, title: 'Conversion output folder' });
  await waitForCalls(page, 'get_state', 8);
  // A reload keeps the settings section open.
  assert.equal(await page.isVisible('#settings'), true);
});

test('choosing files: a cancel keeps the selection, a choice or a drop sets it', async () => {
  const page = await load({});
  await page.click('#choose');
  await waitForCalls(page, 'dialog.open');
  const [dialog] = (await calls(page)).filter((c) => c.command === 'dialog.open');
  assert.deepEqual(dialog.args, { directory: false, multiple: true, title: 'Choose files for Orbel' });

  await page.evaluate(() => { window.__answers['dialog.open'] = '/one.png'; });
  await page.evaluate(() => window.__emit('choose:files'));
  await waitForCalls(page, 'set_files', 1);
  await page.evaluate(() => { window.__answers['dialog.open'] = ['/a.png', '/b.png']; });
  await page.click('#choose');
  await waitForCalls(page, 'set_files', 2);
  await page.evaluate(() => window.__dropFiles(['/d/x.pdf']));
  await page.evaluate(() => window.__dropFiles([]));
  const sets = await waitForCalls(page, 'set_files', 3);

  assert.deepEqual(sets.map((c) => c.args.paths), [['/one.png'], ['/a.png', '/b.png'], ['/d/x.pdf']]);
  await waitForCalls(page, 'get_state', 4);
  const commands = (await calls(page)).map((c) => c.command);
  assert.equal(commands.filter((c) => c === 'dialog.open').length, 3);
  assert.equal(commands.filter((c) => c === 'set_files').length, 3);
});

test('footer buttons: preview, pause with reload, settings toggle', async () => {
  const page = await load({ toggle_pause: true });
  await page.click('#preview');
  await waitForCalls(page, 'preview_wheel');
  await page.evaluate(() => {
    window.__answers.get_state = { ...window.__answers.get_state, paused: true };
  });
  await page.click('#pause');
  await waitForCalls(page, 'toggle_pause');
  await page.waitForFunction(() => document.getElementById('pause-label').textContent === 'Resume');
  const commands = (await calls(page)).map((c) => c.command);
  assert.deepEqual(commands, ['get_state', 'preview_wheel', 'toggle_pause', 'get_state']);

  await page.click('#settings-toggle');
  await page.click('#settings-toggle');
  assert.equal(await page.isVisible('#settings'), false);
});

test('a rejected call leaves the page as it was', async () => {
  const page = await load({
    get_state: twoFiles,
    convert_formats: [png],
    tool_items: [],
    perform_item: { reject: 'perform_item: invalid args' },
  });
  await page.waitForSelector('#convert-items .item');
  await page.evaluate(() => { window.__answers.convert_formats = { reject: 'no' }; });
  await page.click('#convert-items .item');
  await waitForCalls(page, 'perform_item');
  await page.evaluate(() => window.__emit('state:changed'));
  await waitForCalls(page, 'convert_formats', 2);
  assert.deepEqual(await rowTitles(page, 'convert-items'), ['PNG']);
  assert.equal(await page.isVisible('#modal'), false);
  assert.equal(await page.textContent('#status'), '2 files selected');
});
