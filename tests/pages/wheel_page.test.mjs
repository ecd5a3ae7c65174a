// The wheel page in headless Chromium with the stub bridge.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, calls } from './harness.mjs';

// --- The outline, worked out here from the drawing rules, independently of the page script. ---

function expectedOutline(k, n, progress) {
  const p = Math.min(1, Math.max(0, progress));
  const at = (rho, phi) => [186 + rho * Math.cos(phi), 186 + rho * Math.sin(phi)];
  const fmt = (x) => x.toFixed(3);
  const point = ([x, y]) => `${fmt(x)} ${fmt(y)}`;
  const inward = (h, rho) => Math.asin(Math.min(h / Math.max(rho, h + 0.01), 0.95));

  const outer = 50.4 + 69.12 * p;
  const inner = Math.max(0.00001, 48.64 * p);
  const half = 2 * p;
  const mid = (n === 3 ? Math.PI : -Math.PI / 2) + (2 * Math.PI * k) / n;
  const from = mid - Math.PI / n;
  const to = mid + Math.PI / n;
  const outerStart = from + inward(half, outer);
  const outerEnd = to - inward(half, outer);
  const innerStart = from + inward(half, inner);
  const innerEnd = to - inward(half, inner);
  const outerCorner = Math.min((outerEnd - outerStart) * 0.24, 0.15);
  const innerCorner = Math.min((innerEnd - innerStart) * 0.18, 0.18);
  const g = inner / Math.max(Math.cos(innerCorner), 0.01);
  const q = g + inner * Math.tan(innerCorner);
  const sideEnd = Math.max(outer - 20.16, 0);
  const start = point(at(q, from + inward(half, q)));
  const bigOuter = outerEnd - outerCorner - (outerStart + outerCorner) > Math.PI ? 1 : 0;
  const bigInner = innerEnd - innerCorner - (innerStart + innerCorner) > Math.PI ? 1 : 0;

  return `M ${start}` +
    ` L ${point(at(sideEnd, from + inward(half, sideEnd)))}` +
    ` Q ${point(at(outer, outerStart))} ${point(at(outer, outerStart + outerCorner))}` +
    ` A ${fmt(outer)} ${fmt(outer)} 0 ${bigOuter} 1 ${point(at(outer, outerEnd - outerCorner))}` +
    ` Q ${point(at(outer, outerEnd))} ${point(at(sideEnd, to - inward(half, sideEnd)))}` +
    ` L ${point(at(q, to - inward(half, q)))}` +
    ` Q ${point(at(g, to - inward(half, g)))} ${point(at(inner, innerEnd - innerCorner))}` +
    ` A ${fmt(inner)} ${fmt(inner)} 0 ${bigInner} 0 ${point(at(inner, innerStart + innerCorner))}` +
    ` Q ${point(at(g, from + inward(half, g)))} ${start}` +
    ' Z';
}

function ring(s, sweep) {
  const r = s.toFixed(3);
  return `M ${186 + s} 186 A ${r} ${r} 0 1 ${sweep} ${186 - s} 186 A ${r} ${r} 0 1 ${sweep} ${186 + s} 186 Z`;
}

// The background disc grows with the segments; x coordinates are written as plain numbers.
const glassOuter = (p) => 50.4 + (119.52 + 6.4 - 50.4) * p;

// --- Fixtures ---

const format = (id) => ({ id, title: id.toUpperCase(), family: 'image' });

function items(n) {
  return Array.from({ length: n }, (_, i) => ({ id: `f${i}`, title: `Item ${i}`, format: format(`f${i}`) }));
}

function payload(overrides = {}) {
  const list = overrides.items ?? items(3);
  return {
    items: list,
    all_count: list.length,
    page: 0,
    page_count: list.length ? 1 : 0,
    selected: null,
    mode: 'convert',
    file_label: '2 files',
    size_label: '2.4 MB',
    solid: false,
    appeared: true,
    ...overrides,
  };
}

let browser;
let page;

before(async () => {
  ({ browser, page } = await openPage('wheel.html', {}, { width: 372, height: 372 }));
  // Freeze the page clock so the first payload's appear animation holds at progress 0.
  await page.evaluate(() => {
    window.__now = 1000;
    performance.now = () => window.__now;
  });
  await page.waitForFunction(() => (window.__listeners['wheel:render'] || []).length > 0);
});

after(async () => {
  await browser?.close();
});

async function emit(p) {
  await page.evaluate((value) => window.__emit('wheel:render', value), p);
}

async function outlines() {
  return page.$$eval('#wheel-root path.orbel', (paths) => paths.map((el) => el.getAttribute('d')));
}

async function glass() {
  return page.$eval('#wheel-root path.glass', (el) => el.getAttribute('d'));
}

// Whether the page says, within `ms`, that the last payload shows whole (the native side unveils
// a freshly shown wheel on that word).
async function wholeWithin(ms) {
  return page.evaluate((limit) => Promise.race([
    window.orbelWheelWhole().then(() => true),
    new Promise((settle) => setTimeout(() => settle(false), limit)),
  ]), ms);
}

async function clearCalls() {
  await page.evaluate(() => { window.__calls = []; });
}

test('a freshly loaded page asks for the render it may have missed', async () => {
  assert.deepEqual((await calls(page)).filter((call) => call.command === 'wheel_page'), [
    { command: 'wheel_page', args: { delta: 0 } },
  ]);
});

// Runs first among the renders: the first payload seen after loading is the only one that
// animates; one that arrives while the window is hidden, or without items, draws at once and
// leaves it waiting.
test('first payload seen grows from progress 0 to 1, later payloads draw at once', async () => {
  await page.evaluate(() => {
    Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true });
  });
  await emit(payload({ items: items(2) }));
  assert.deepEqual(await outlines(), [0, 1].map((k) => expectedOutline(k, 2, 1)));
  await page.evaluate(() => { delete document.visibilityState; });
  assert.equal(await page.evaluate(() => document.visibilityState), 'visible');
  await emit(payload({ items: [] }));
  assert.deepEqual(await outlines(), []);
  assert.equal(await glass(), `${ring(glassOuter(1), 1)} ${ring((48.64 - 6.4) * 1, 0)}`);

  await emit(payload({ items: items(8) }));
  await page.waitForSelector('#wheel-root path.orbel');
  const zero = Array.from({ length: 8 }, (_, k) => expectedOutline(k, 8, 0));
  assert.deepEqual(await outlines(), zero);
  assert.equal(await glass(), ring(glassOuter(0), 1));
  // Growing, the wheel is not whole yet, nor after a payload that comes meanwhile.
  assert.equal(await wholeWithin(150), false);
  await emit(payload({ items: items(8), selected: 1 }));
  assert.equal(await wholeWithin(150), false);

  await page.evaluate(() => { window.__now += 180; });
  const full = Array.from({ length: 8 }, (_, k) => expectedOutline(k, 8, 1));
  await page.waitForFunction(
    (first) => document.querySelector('#wheel-root path.orbel').getAttribute('d') === first, full[0]);
  assert.deepEqual(await outlines(), full);
  assert.equal(await glass(), `${ring(glassOuter(1), 1)} ${ring((48.64 - 6.4) * 1, 0)}`);
  assert.equal(await wholeWithin(2000), true);
  assert.match(await glass(), /^M 311\.92 186 A 125\.920 125\.920 0 1 1 60\.0799\d* 186 .* A 42\.240 42\.240 0 1 0 228\.24 186 Z$/);

  for (const n of [1, 2, 3]) {
    await emit(payload({ items: items(n) }));
    const expected = Array.from({ length: n }, (_, k) => expectedOutline(k, n, 1));
    assert.deepEqual(await outlines(), expected, `${n} segments`);
    assert.equal(await wholeWithin(2000), true, `${n} segments whole`);
  }
});

test('three items put segment 0 at the left, then upper and lower right', async () => {
  await emit(payload({ items: items(3) }));
  const labels = await page.$$eval('#wheel-root text.label', (texts) =>
    texts.map((t) => [Number(t.getAttribute('x')), Number(t.getAttribute('y'))]));
  assert.deepEqual(labels[0], [101.5, 186]);
  assert.ok(labels[1][0] > 186 && labels[1][1] < 186);
  assert.ok(labels[2][0] > 186 && labels[2][1] > 186);

  await emit(payload({ items: items(8) }));
  const top = await page.$eval('#wheel-root text.label', (t) => [t.getAttribute('x'), t.getAttribute('y')]);
  assert.deepEqual(top, ['186.0', '101.5']);
});

test('labels carry the title and, for formats, the id in capitals', async () => {
  await emit(payload({ items: [{ id: 'copy', title: 'Copy' }, { id: 'webp', title: 'WebP', format: format('webp') }] }));
  const lines = await page.$$eval('#wheel-root text.label', (texts) =>
    texts.map((t) => [...t.querySelectorAll('tspan')].map((s) => [s.getAttribute('class'), s.textContent])));
  assert.deepEqual(lines, [[[null, 'Copy']], [[null, 'WebP'], ['caption', 'WEBP']]]);
});

test('the pager shows only with more than one page and pages both ways', async () => {
  for (const count of [0, 1]) {
    await emit(payload({ page_count: count }));
    assert.equal(await page.$('#wheel-root .pager'), null, `page_count ${count}`);
  }
  await emit(payload({ items: items(8), all_count: 9, page_count: 2 }));
  assert.equal(await page.$eval('#wheel-root .pager', (el) => el.textContent), '‹1 / 2›');
  await clearCalls();
  await page.click('#wheel-root .page-prev');
  await page.click('#wheel-root .page-next');
  assert.deepEqual(await calls(page), [
    { command: 'wheel_page', args: { delta: -1 } },
    { command: 'wheel_page', args: { delta: 1 } },
  ]);
});

test('a click commits the segment under the mouse and nothing elsewhere', async () => {
  await emit(payload({ items: items(3) }));
  await clearCalls();
  // Left of the centre is segment 0 of three; lower right is segment 2.
  await page.mouse.click(186 - 80, 186);
  await page.mouse.click(186 + 40, 186 + 69);
  assert.equal(await page.$$eval('#wheel-root path.orbel.selected', (p) => p.length), 1);
  // The hub and the space outside the ring hit nothing.
  await page.mouse.click(186, 186);
  await page.mouse.click(5, 5);
  assert.deepEqual(await calls(page), [
    { command: 'wheel_commit', args: { index: 0 } },
    { command: 'wheel_commit', args: { index: 2 } },
  ]);
});

test('a mouse move repeated at the same place after a render lights nothing', async () => {
  await emit(payload({ items: items(8) }));
  await page.mouse.move(186, 186 - 84);
  assert.equal(await page.$$eval('#wheel-root path.orbel.selected', (p) => p.length), 1);
  // A new wheel; WebKit then tells the page the mouse is where it was, which it no longer is.
  await emit(payload({ items: items(8) }));
  await page.dispatchEvent('#wheel-root', 'mousemove', { clientX: 186, clientY: 186 - 84 });
  assert.equal(await page.$$eval('#wheel-root path.orbel.selected', (p) => p.length), 0);
  // A real move lights what is under it again.
  await page.mouse.move(186 + 84, 186);
  assert.equal(await page.$$eval('#wheel-root path.orbel.selected', (p) => p.length), 1);
});

test('without a local hover the payload picks the highlight', async () => {
  await page.mouse.move(5, 5);
  await emit(payload({ items: items(8), selected: 5, solid: true }));
  const marked = await page.$$eval('#wheel-root path.orbel', (paths) =>
    paths.map((p) => p.getAttribute('class')));
  assert.equal(marked[5], 'orbel selected solid');
  assert.equal(marked[4], 'orbel solid');
  assert.equal(await page.$eval('#wheel-root path.glass', (p) => p.getAttribute('class')), 'glass solid');
  assert.equal(await page.$$eval('#wheel-root text.lit', (t) => t.length), 1);
});

test('titles, labels and unknown modes are shown literally', async () => {
  const title = '<b>Tom & "Jerry"</b>';
  await emit(payload({
    items: [{ id: 'x', title }],
    mode: '<i>odd</i>',
    file_label: '<img src=x onerror=alert(1)>.png',
    size_label: '1 & 2',
  }));
  assert.equal(await page.$eval('#wheel-root text.label tspan', (s) => s.textContent), title);
  assert.equal(await page.$('#wheel-root b, #wheel-root i, #wheel-root img'), null);
  const hub = await page.$$eval('#wheel-root .hub > div', (divs) => divs.map((d) => [d.className, d.textContent]));
  assert.deepEqual(hub, [['mode', '<i>odd</i>'], ['file', '<img src=x onerror=alert(1)>.png'], ['size', '1 & 2']]);

  for (const [mode, caption] of [['convert', 'Convert'], ['tools', 'Tools'], ['actions', 'Actions']]) {
    await emit(payload({ mode }));
    assert.equal(await page.$eval('#wheel-root .hub .mode', (d) => d.textContent), caption);
  }
});
