// The local settings page. Every value is read from and written through the
// native bridge; the page keeps no state of its own beyond what it shows.
(() => {
  'use strict';
  const bridge = window.Marrowfinch;
  const $ = (selector, root = document) => root.querySelector(selector);
  const $$ = (selector, root = document) => Array.from(root.querySelectorAll(selector));
  const GENERIC = '本地设置操作失败，请重试。';

  function status(id, text, kind) {
    const node = document.getElementById(id);
    if (!node) return;
    node.textContent = text || '';
    node.toggleAttribute('error', kind === 'error');
    node.toggleAttribute('ok', kind === 'ok');
  }
  const failure = (id) => (error) => status(id, (error && error.message) || GENERIC, 'error');

  // A path wraps after its separators in a narrow window rather than anywhere.
  function showPath(node, path) {
    node.replaceChildren();
    path.split('/').forEach((part, index) => {
      if (index) node.append('/', document.createElement('wbr'));
      node.append(part);
    });
  }

  // ---- Categories ----
  const categories = $$('nav button[data-category]').map((b) => b.dataset.category);
  function showCategory(category) {
    if (!categories.includes(category)) return;
    for (const button of $$('nav button[data-category]')) button.toggleAttribute('selected', button.dataset.category === category);
    for (const section of $$('main section')) section.toggleAttribute('shown', section.id === category);
    if (category === 'app') loadAppSection();
    if (category === 'downloads') loadDownloads();
  }
  for (const button of $$('nav button[data-category]')) {
    button.addEventListener('click', () => showCategory(button.dataset.category));
  }
  $('#close').addEventListener('click', () => bridge.request('closeSettings').catch(() => {}));

  // ---- Store-backed settings (described by the metadata's manifest) ----
  const rows = new Map();  // key -> { entry, input | buttons }
  let current = {};

  function makeRow(entry) {
    const row = document.createElement('div');
    row.className = 'row';
    const text = document.createElement('div');
    text.className = 'text';
    const name = document.createElement('div');
    name.className = 'name';
    name.textContent = entry.title || entry.key;
    text.append(name);
    if (entry.detail) {
      const detail = document.createElement('div');
      detail.className = 'detail';
      detail.textContent = entry.detail;
      text.append(detail);
    }
    row.append(text);
    if (entry.kind === 'toggle') {
      const label = document.createElement('label');
      label.className = 'switch';
      const input = document.createElement('input');
      input.type = 'checkbox';
      input.setAttribute('aria-label', entry.title || entry.key);
      input.addEventListener('change', () => store(entry.key, input.checked));
      label.append(input, document.createElement('span'));
      row.append(label);
      rows.set(entry.key, { entry, row, input });
    } else if (entry.kind === 'choice' && Array.isArray(entry.options)) {
      const group = document.createElement('div');
      group.className = 'segmented';
      for (const [value, label] of entry.options) {
        const button = document.createElement('button');
        button.type = 'button';
        button.textContent = label;
        button.dataset.value = JSON.stringify(value);
        button.addEventListener('click', () => store(entry.key, value));
        group.append(button);
      }
      row.append(group);
      rows.set(entry.key, { entry, row, group });
    }
    return row;
  }

  function render() {
    for (const [key, item] of rows) {
      const value = current[key];
      if (item.input) item.input.checked = value === true;
      if (item.group) {
        for (const button of item.group.children) button.toggleAttribute('selected', button.dataset.value === JSON.stringify(value));
      }
    }
    // Focus options only matter while focus mode is on.
    const enabled = current.enabled !== false;
    for (const [key, item] of rows) {
      if (key !== 'enabled' && item.entry.group === 'focus') item.row.toggleAttribute('disabled', !enabled);
    }
    const reminders = current.reminderEnabled === true;
    for (const item of rows.values()) {
      if (item.entry.group === 'reminder' && item.entry.kind === 'choice') item.row.toggleAttribute('disabled', !reminders);
    }
  }

  function store(key, value) {
    status('focus-status', '');
    bridge.request('set', { [key]: value }).then(() => {
      current[key] = value;
      render();
    }, (error) => { render(); failure('focus-status')(error); });
  }

  function applyChanges(changes) {
    let touched = false;
    for (const [key, record] of Object.entries(changes || {})) {
      if (!rows.has(key)) continue;
      touched = true;
      if (record && Object.prototype.hasOwnProperty.call(record, 'newValue')) current[key] = record.newValue;
      else current[key] = rows.get(key).entry.default;
    }
    if (touched) render();
  }

  // ---- Window and reading preferences ----
  let preferences = {};
  function renderPreferences() {
    for (const group of $$('[data-preference]')) {
      for (const button of group.children) button.toggleAttribute('selected', preferences[group.dataset.preference] === button.dataset.value);
    }
    for (const input of $$('[data-preference-toggle]')) input.checked = preferences[input.dataset.preferenceToggle] === true;
    const mode = preferences.mode === 'small' ? '小窗口' : '标准窗口';
    $('#window-state').textContent = mode + (preferences.pinned === true ? ' · 已置顶' : '');
    $('#pin-button').textContent = preferences.pinned === true ? '取消置顶' : '置顶';
  }
  function setPreference(key, value) {
    status('reading-status', '');
    bridge.request('setWindowPreferences', { [key]: value }).then((answer) => {
      if (answer && typeof answer === 'object') preferences = answer;
      renderPreferences();
    }, (error) => { renderPreferences(); failure('reading-status')(error); });
  }
  for (const group of $$('[data-preference]')) {
    for (const button of group.children) {
      button.addEventListener('click', () => setPreference(group.dataset.preference, button.dataset.value));
    }
  }
  for (const input of $$('[data-preference-toggle]')) {
    input.addEventListener('change', () => setPreference(input.dataset.preferenceToggle, input.checked));
  }
  for (const button of $$('[data-window-action]')) {
    button.addEventListener('click', () => {
      bridge.request('windowAction', button.dataset.windowAction).catch(failure('reading-status'));
    });
  }

  // ---- Downloads ----
  function renderFolder(snapshot) {
    if (!snapshot || typeof snapshot !== 'object') return;
    showPath($('#folder-path'), typeof snapshot.path === 'string' ? snapshot.path : '—');
    $('#folder-name').textContent = snapshot.isDefault === true ? '下载文件夹（默认）' : '自选文件夹';
    $('#folder-open').disabled = snapshot.available !== true;
    $('#folder-default').disabled = snapshot.isDefault === true;
  }
  function loadDownloads() {
    bridge.request('downloadPreferences').then(renderFolder, failure('downloads-status'));
  }
  // One folder action at a time: "choose" keeps its panel open until the user answers.
  let folderBusy = false;
  for (const button of $$('[data-download-action]')) {
    button.addEventListener('click', () => {
      if (folderBusy) return;
      folderBusy = true;
      status('downloads-status', '');
      bridge.request('downloadAction', button.dataset.downloadAction)
        .then(renderFolder, failure('downloads-status'))
        .finally(() => { folderBusy = false; });
    });
  }

  // ---- Software and privacy ----
  function renderInstallation(answer) {
    if (!answer || typeof answer !== 'object') return;
    for (const input of $$('[data-installation]')) input.checked = answer[input.dataset.installation] === true;
    const id = typeof answer.installation === 'string' ? answer.installation : '';
    const state = typeof answer.status === 'string' ? answer.status : '';
    $('#installation-detail').textContent = [id, state].filter(Boolean).join(' · ') || '—';
  }
  for (const input of $$('[data-installation]')) {
    input.addEventListener('change', () => {
      status('app-status', '');
      bridge.request('setInstallationPreferences', { [input.dataset.installation]: input.checked })
        .then(renderInstallation, (error) => { input.checked = !input.checked; failure('app-status')(error); });
    });
  }
  let appLoaded = false;
  function loadAppSection() {
    // The statistics status changes after a report, so it is read at every showing.
    bridge.request('installationPreferences').then(renderInstallation, failure('app-status'));
    if (appLoaded) return;
    appLoaded = true;
    bridge.request('diagnostics').then((text) => {
      showPath($('#diagnostics'), typeof text === 'string' && text ? text : '—');
    }, () => { appLoaded = false; });
  }
  $('#check-update').addEventListener('click', () => {
    const button = $('#check-update');
    button.disabled = true;
    $('#update-detail').textContent = '正在检查更新…';
    bridge.request('checkUpdate').then((answer) => {
      const message = answer && typeof answer.message === 'string' ? answer.message : '';
      const node = $('#update-detail');
      node.textContent = message || '—';
      if (answer && answer.status === 'available' && typeof answer.url === 'string') {
        node.append(' ');
        const link = document.createElement('a');
        link.href = answer.url;
        link.textContent = '前往下载';
        node.append(link);
      }
    }, (error) => {
      $('#update-detail').textContent = (error && error.message) || GENERIC;
    }).finally(() => { button.disabled = false; });
  });
  $('#open-updates').addEventListener('click', () => bridge.request('openUpdates').catch(failure('app-status')));
  $('#copy-diagnostics').addEventListener('click', () => {
    bridge.request('copyDiagnostics').then(() => status('app-status', '已拷贝支持信息。', 'ok'), failure('app-status'));
  });

  // ---- Native pushes ----
  bridge.onPush((payload) => {
    if (payload.changes) applyChanges(payload.changes);
    if (payload.windowPreferences && typeof payload.windowPreferences === 'object') {
      preferences = payload.windowPreferences;
      renderPreferences();
    }
    if (typeof payload.settingsCategory === 'string') showCategory(payload.settingsCategory);
  });

  // ---- Rows of a card ----
  // A card whose rows' controls do not all fit beside a text column of 14em
  // puts every row's control under its text, so its rows follow one rule.
  function naturalWidth(control) {
    if (!control.classList.contains('actions')) return control.getBoundingClientRect().width;
    const buttons = [...control.children].filter((button) => button.getClientRects().length);
    const gap = parseFloat(getComputedStyle(control).columnGap) || 0;
    return buttons.reduce((sum, button) => sum + button.getBoundingClientRect().width, 0) +
      gap * Math.max(0, buttons.length - 1);
  }
  function layoutCard(card) {
    if (!card.clientWidth) return;
    let stacked = false;
    for (const row of card.querySelectorAll(':scope > .row')) {
      const text = row.querySelector(':scope > .text');
      const control = row.lastElementChild;
      if (!text || control === text) continue;
      const style = getComputedStyle(row);
      const room = row.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
      const textColumn = 14 * parseFloat(getComputedStyle(text).fontSize);
      if (textColumn + (parseFloat(style.columnGap) || 0) + naturalWidth(control) > room + 0.5) stacked = true;
    }
    card.toggleAttribute('stacked', stacked);
  }
  // Widths change with the window, a category's cards get theirs when it
  // shows, and a button's title can change (置顶, 取消置顶).
  const cards = new ResizeObserver((changes) => {
    for (const card of new Set(changes.map((change) => change.target.closest('.group')))) layoutCard(card);
  });
  const watchCard = (card) => {
    cards.observe(card);
    for (const row of card.querySelectorAll(':scope > .row')) cards.observe(row.lastElementChild);
  };
  for (const card of $$('.group')) watchCard(card);

  // ---- Start ----
  bridge.ready.then((info) => {
    const manifest = (info && info.config && info.config.manifest) || {};
    const entries = Array.isArray(manifest.settings) ? manifest.settings : [];
    for (const entry of entries) {
      if (!entry || typeof entry.key !== 'string') continue;
      const container = $(`[data-settings-group="${entry.group}"]`);
      if (container) container.append(makeRow(entry));
    }
    for (const container of $$('[data-settings-group]')) {
      if (!container.children.length) {
        container.previousElementSibling.remove();
        container.remove();
      } else {
        watchCard(container);
      }
    }
    // The store answers the defaults overlaid with what is stored.
    const request = {};
    for (const entry of entries) if (entry && typeof entry.key === 'string') request[entry.key] = entry.default;
    current = Object.assign({}, request);
    render();
    bridge.request('get', request).then((answer) => {
      if (answer && answer.values) current = Object.assign(current, answer.values);
      render();
    }, failure('focus-status'));
    bridge.request('windowPreferences').then((answer) => {
      if (answer && typeof answer === 'object') preferences = answer;
      renderPreferences();
    }, failure('reading-status'));
    const wanted = new URLSearchParams(location.search).get('category');
    if (wanted) showCategory(wanted);
  });
})();
