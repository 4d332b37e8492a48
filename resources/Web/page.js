// Page-side client of the native bridge for the application's local pages.
//
// On the settings page the injected bridge runs in this same world and is used
// directly. On the local home page in the main window the bridge lives in the
// application's own script world; requests and pushes then travel as DOM
// events whose details are JSON texts (plain strings cross worlds unchanged).
//
//   Marrowfinch.ready            -> Promise of { config, settings, dark }
//   Marrowfinch.request(op, arg) -> Promise of the reply
//   Marrowfinch.onPush(fn)       -> subscribe to native pushes
(() => {
  'use strict';
  if (window.Marrowfinch) return;

  const pushHandlers = new Set();
  function deliver(payload) {
    if (!payload || typeof payload !== 'object') return;
    if (typeof payload.dark === 'boolean') document.documentElement.toggleAttribute('dark', payload.dark);
    for (const fn of Array.from(pushHandlers)) {
      try { fn(payload); } catch (error) { console.error('[marrowfinch] push handler failed', error); }
    }
  }

  let request;
  let ready;
  const direct = window.__mrfMac;
  if (direct) {
    request = (operation, payload) => direct.request(operation, payload);
    direct.onReceive(deliver);
    ready = Promise.resolve({ config: direct.config, settings: direct.settings, dark: null });
  } else {
    let nextId = 1;
    const waiting = new Map();  // id -> { resolve, reject }
    document.addEventListener('mrf:reply', (event) => {
      let message;
      try { message = JSON.parse(String(event.detail)); } catch (_) { return; }
      const entry = message && waiting.get(message.id);
      if (!entry) return;
      waiting.delete(message.id);
      clearTimeout(entry.timer);
      if (message.ok) entry.resolve(message.value);
      else entry.reject(new Error(message.error || '本地设置操作失败，请重试。'));
    });
    document.addEventListener('mrf:receive', (event) => {
      try { deliver(JSON.parse(String(event.detail))); } catch (_) { /* not ours */ }
    });
    request = (operation, payload) => new Promise((resolve, reject) => {
      const id = nextId++;
      // Without the application's scripts (a page opened elsewhere) nothing answers.
      const timer = setTimeout(() => {
        if (waiting.delete(id)) reject(new Error('bridge unavailable'));
      }, operation === 'openSharedNote' ? 60000 : 10000);
      waiting.set(id, { resolve, reject, timer });
      const message = payload === undefined ? { id, operation } : { id, operation, payload };
      document.dispatchEvent(new CustomEvent('mrf:request', { detail: JSON.stringify(message) }));
    });
    ready = request('__hello').catch(() => ({ config: { local: true, manifest: {}, images: {} }, settings: {}, dark: null }));
  }

  // Follows the desktop's colour scheme until native code has said which
  // appearance applies (the start-up snapshot, or the "dark" of any push).
  const scheme = window.matchMedia ? window.matchMedia('(prefers-color-scheme: dark)') : null;
  let nativeDark = direct && typeof direct.config.dark === 'boolean';
  const follow = () => { if (!nativeDark && scheme) document.documentElement.toggleAttribute('dark', scheme.matches); };
  pushHandlers.add((payload) => { if (typeof payload.dark === 'boolean') nativeDark = true; });
  ready.then((info) => {
    if (info && typeof info.dark === 'boolean') {
      nativeDark = true;
      document.documentElement.toggleAttribute('dark', info.dark);
    }
  });
  follow();
  if (scheme && scheme.addEventListener) scheme.addEventListener('change', follow);

  window.Marrowfinch = Object.freeze({
    ready,
    request: (operation, payload) => request(operation, payload),
    onPush(fn) {
      if (typeof fn !== 'function') return () => {};
      pushHandlers.add(fn);
      return () => pushHandlers.delete(fn);
    },
  });
})();
