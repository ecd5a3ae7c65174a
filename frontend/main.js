// The main window: shows the last state snapshot, runs items and edits the settings. Every change
// goes through a command of the native side and is followed by a reload; the page keeps nothing
// else of its own.
'use strict';

(() => {
  const bridge = window.orbel;

  const ACTIONS = [
    { id: 'share', title: 'Share' },
    { id: 'float', title: 'Float' },
    { id: 'copy', title: 'Copy' },
    { id: 'move', title: 'Move' },
    { id: 'copyPath', title: 'Copy Path' },
    { id: 'terminal', title: 'Terminal' },
  ];

  const CHECKBOXES = [
    ['sound', 'sound_enabled'],
    ['solid', 'solid_style'],
    ['reveal', 'reveal_after_conversion'],
    ['preserve', 'preserve_metadata'],
  ];

  const $ = (id) => document.getElementById(id);

  // The last StateSnapshot answered by get_state.
  let snapshot = null;
  // Counts renders, so that item lists answered for an older snapshot never replace newer ones.
  let renderCount = 0;

  function escapeHtml(text) {
    return String(text)
      .replace(/&/g, '&amp;')
      .replace(/</g, '&lt;')
      .replace(/>/g, '&gt;')
      .replace(/"/g, '&quot;');
  }

  function lastComponent(path) {
    return path.slice(Math.max(path.lastIndexOf('\\'), path.lastIndexOf('/')) + 1);
  }

  function percentText(quality) {
    // Math.round rounds halves up; adding 0 turns -0 into 0.
    return `${Math.round(quality * 100) + 0}%`;
  }

  // ---- reload and render ----

  async function reload() {
    try {
      snapshot = await bridge.invoke('get_state');
    } catch {
      return;
    }
    render();
  }

  function render() {
    const s = snapshot;
    const status = $('status');
    status.textContent = s.status;
    status.classList.toggle('error', s.error !== null && s.error !== undefined);
    $('busy').classList.toggle('on', s.busy === true);
    $('pause-label').textContent = s.paused ? 'Resume' : 'Pause';
    renderFiles(s.files);
    renderSettings(s.config);
    renderItems(s.files);
  }

  function renderFiles(files) {
    const row = $('files');
    row.replaceChildren();
    for (const path of files) {
      const chip = document.createElement('span');
      chip.className = 'chip';
      chip.textContent = lastComponent(path);
      chip.title = path;
      row.append(chip);
    }
    $('empty').hidden = files.length > 0;
  }

  function renderSettings(config) {
    for (const [id, key] of CHECKBOXES) $(id).checked = config[key] === true;
    $('quality').value = String(config.quality);
    $('quality-value').textContent = percentText(config.quality);
    $('output-dir').textContent = config.output_directory || 'Same folder as source';
  }

  async function renderItems(files) {
    const ticket = ++renderCount;
    let formats = [];
    let tools = [];
    if (files.length > 0) {
      try {
        formats = await bridge.invoke('convert_formats', { paths: files });
        tools = await bridge.invoke('tool_items', { paths: files });
      } catch {
        return;
      }
    }
    if (ticket !== renderCount) return;
    const targets = formats.map((format) => ({ id: format.id, title: format.title, format }));
    fillRow('convert-items', targets);
    fillRow('tools-items', tools);
    fillRow('actions-items', ACTIONS);
  }

  function fillRow(id, items) {
    const row = $(id);
    row.replaceChildren();
    for (const item of items) {
      const button = document.createElement('button');
      button.className = 'item';
      button.textContent = item.title;
      button.addEventListener('click', () => runItem(item));
      row.append(button);
    }
  }

  // ---- running an item ----

  async function runItem(item) {
    try {
      const prompt = await bridge.invoke('prompt_spec', { id: item.id });
      let values = [];
      if (prompt) {
        values = await askPrompt(prompt);
        if (values === null) return;
      }
      const result = await bridge.invoke('perform_item', { item, promptValues: values });
      if (result && result.text_result !== null && result.text_result !== undefined) {
        showTextResult(result.text_result_title ?? item.title, result.text_result);
      }
      await reload();
    } catch {
      // A rejected call leaves the page as it was.
    }
  }

  // ---- the modal forms ----

  function showModal(cardHtml) {
    const modal = $('modal');
    modal.innerHTML = `<div class="card">${cardHtml}</div>`;
    modal.hidden = false;
  }

  function hideModal() {
    $('modal').hidden = true;
  }

  // Resolves with the text of every field in label order, or null when cancelled.
  function askPrompt(prompt) {
    const labels = prompt.labels || [];
    const defaults = prompt.defaults || [];
    const fields = labels
      .map((label, k) => {
        const value = k < defaults.length ? defaults[k] : '';
        return (
          `<label for="prompt-${k}">${escapeHtml(label)}</label>` +
          `<input type="text" id="prompt-${k}" value="${escapeHtml(value)}">`
        );
      })
      .join('');
    showModal(
      `<h3>${escapeHtml(prompt.title)}</h3>` +
        `<p>${escapeHtml(prompt.message)}</p>` +
        `<div class="fields">${fields}</div>` +
        '<div class="modal-actions">' +
        '<button id="modal-ok" class="primary">Run</button>' +
        '<button id="modal-cancel">Cancel</button>' +
        '</div>',
    );
    return new Promise((resolve) => {
      $('modal-ok').addEventListener('click', () => {
        const values = labels.map((_, k) => $(`prompt-${k}`).value);
        hideModal();
        resolve(values);
      });
      $('modal-cancel').addEventListener('click', () => {
        hideModal();
        resolve(null);
      });
    });
  }

  function showTextResult(title, text) {
    showModal(
      `<h3>${escapeHtml(title)}</h3>` +
        `<pre>${escapeHtml(text)}</pre>` +
        '<div class="modal-actions"><button id="modal-cancel">Close</button></div>',
    );
    $('modal-cancel').addEventListener('click', hideModal);
  }

  // ---- settings ----

  async function setConfig(key, value) {
    try {
      await bridge.invoke('set_config', { config: { ...snapshot.config, [key]: value } });
    } catch {
      return;
    }
    await reload();
  }

  async function chooseOutputFolder() {
    let picked;
    try {
      picked = await bridge.dialog.open({
        directory: true,
        multiple: false,
        title: 'Conversion output folder',
      });
    } catch {
      return;
    }
    const folder = Array.isArray(picked) ? picked[0] : picked;
    await setConfig('output_directory', typeof folder === 'string' ? folder : '');
  }

  // ---- files ----

  async function selectFiles(paths) {
    try {
      await bridge.invoke('set_files', { paths });
    } catch {
      return;
    }
    await reload();
  }

  async function chooseFiles() {
    let picked;
    try {
      picked = await bridge.dialog.open({
        directory: false,
        multiple: true,
        title: 'Choose files for Orbel',
      });
    } catch {
      return;
    }
    if (picked === null || picked === undefined) return;
    const paths = Array.isArray(picked) ? picked : [picked];
    if (paths.length > 0) await selectFiles(paths);
  }

  function filesDropped(paths) {
    // A drop that carried no files (a text snippet, say) keeps the selection.
    if (Array.isArray(paths) && paths.length > 0) selectFiles(paths);
  }

  // ---- start ----

  function attachHandlers() {
    for (const [id, key] of CHECKBOXES) {
      $(id).addEventListener('change', (event) => setConfig(key, event.target.checked));
    }
    const quality = $('quality');
    quality.addEventListener('input', () => {
      $('quality-value').textContent = percentText(Number(quality.value));
    });
    quality.addEventListener('change', () => setConfig('quality', Number(quality.value)));
    $('output-choose').addEventListener('click', chooseOutputFolder);

    $('choose').addEventListener('click', chooseFiles);
    $('preview').addEventListener('click', () => {
      bridge.invoke('preview_wheel').catch(() => {});
    });
    $('pause').addEventListener('click', async () => {
      try {
        await bridge.invoke('toggle_pause');
      } catch {
        return;
      }
      await reload();
    });
    $('settings-toggle').addEventListener('click', () => {
      const settings = $('settings');
      settings.hidden = !settings.hidden;
    });

    bridge.onFileDrop(filesDropped);
    bridge.listen('state:changed', () => reload());
    bridge.listen('choose:files', () => chooseFiles());
  }

  reload().finally(attachHandlers);
})();
