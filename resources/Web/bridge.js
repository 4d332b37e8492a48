// Bridge between the application's scripts and native code.
//
// Injected at document start into the top frame. On the service's pages and on
// the local home page in the main window it runs in the "marrowfinch.focus"
// world, next to the other injected scripts; on the settings page it runs in
// the page's own world. Native code replaces the configuration marker below by
// the page configuration (plus, on service pages, the start-up snapshot).
//
//   window.__mrfMac.request(operation, payload) -> Promise of the reply
//   window.__mrfMac.onReceive(fn)               -> subscribe to native pushes
//   window.__mrfMacReceive(payload)             <- what native code calls
//
// The local home page's own scripts run in the page world and cannot see this
// world; for that one page (and only there) a DOM-event relay carries their
// requests and the pushes, limited to the operations the home page may use.
//
// Native code cannot tell which frame posted a message, so every message says
// it: {frame: {url, top}}, the document's URL and whether its window is the
// top window, read when it is posted through built-ins taken before any other
// script of the page ran.
(() => {
  'use strict';
  if (window.__mrfMac) return;

  const self = window;
  const apply = Reflect.apply;
  const describe = Object.getOwnPropertyDescriptor;
  const prototypeOf = Object.getPrototypeOf;
  function getter(object, name) {
    for (let o = object; o; o = prototypeOf(o)) {
      const d = describe(o, name);
      if (d) return d.get;
    }
    return undefined;
  }
  const topOf = getter(self, 'top');
  const here = self.location;
  const hrefOf = getter(here, 'href');
  const handler = self.webkit && self.webkit.messageHandlers && self.webkit.messageHandlers.marrowfinch;
  const post = handler && handler.postMessage;
  function frame() {
    return { url: apply(hrefOf, here, []), top: apply(topOf, self, []) === self };
  }

  const config = Object.freeze(__MRF_MAC_CONFIG__);
  const HOME = 'marrowfinch://app/home.html';

  const receivers = new Set();
  const state = {};  // the latest value of every pushed key

  function request(operation, payload) {
    if (typeof operation !== 'string' || !operation) {
      return Promise.reject(new Error('missing operation'));
    }
    if (!handler || typeof post !== 'function') return Promise.reject(new Error('bridge unavailable'));
    const message = payload === undefined ? { operation, frame: frame() } : { operation, payload, frame: frame() };
    try {
      return Promise.resolve(apply(post, handler, [message]));
    } catch (error) {
      return Promise.reject(error);
    }
  }

  function onReceive(fn) {
    if (typeof fn !== 'function') return () => {};
    receivers.add(fn);
    return () => receivers.delete(fn);
  }

  function receive(payload) {
    if (!payload || typeof payload !== 'object' || Array.isArray(payload)) return;
    Object.assign(state, payload);
    if (typeof payload.dark === 'boolean') {
      document.documentElement.toggleAttribute('dark', payload.dark);
    }
    for (const fn of Array.from(receivers)) {
      try { fn(payload); } catch (error) { console.error('[marrowfinch] receiver failed', error); }
    }
  }

  // Settings as the page should apply them: the start-up values, then every
  // pushed change record on top.
  const settings = Object.assign({}, config.startupSettings || {});
  onReceive((payload) => {
    const changes = payload.changes;
    if (!changes || typeof changes !== 'object') return;
    for (const [key, record] of Object.entries(changes)) {
      if (record && Object.prototype.hasOwnProperty.call(record, 'newValue')) settings[key] = record.newValue;
      else delete settings[key];
    }
  });

  const api = Object.freeze({
    config,
    settings,
    state,
    request,
    onReceive,
    isLocalPage: config.local === true,
    isHome: location.href === HOME,
  });

  Object.defineProperty(window, '__mrfMac', { value: api });
  Object.defineProperty(window, '__mrfMacReceive', { value: receive });
  if (typeof config.dark === 'boolean') {
    const apply = () => document.documentElement &&
      document.documentElement.toggleAttribute('dark', config.dark);
    if (document.documentElement) apply(); else document.addEventListener('DOMContentLoaded', apply, { once: true });
  }

  // ---- Relay for the local home page in the main window ----
  if (config.local === true || location.href !== HOME || window.top !== window) return;

  const HOME_OPERATIONS = new Set([
    'submitHomeSearch', 'openSharedNote', 'get', 'set', 'remove', 'windowAction', 'openSettings',
  ]);

  function reply(id, body) {
    document.dispatchEvent(new CustomEvent('mrf:reply', { detail: JSON.stringify(Object.assign({ id }, body)) }));
  }

  document.addEventListener('mrf:request', (event) => {
    let message;
    try { message = JSON.parse(String(event.detail)); } catch (_) { return; }
    if (!message || typeof message !== 'object') return;
    const id = message.id;
    if (typeof id !== 'number') return;
    if (message.operation === '__hello') {
      reply(id, {
        ok: true,
        value: { config, settings, state, dark: typeof state.dark === 'boolean' ? state.dark : (typeof config.dark === 'boolean' ? config.dark : null) },
      });
      return;
    }
    if (!HOME_OPERATIONS.has(message.operation)) {
      reply(id, { ok: false, error: '本地设置操作失败，请重试。' });
      return;
    }
    request(message.operation, message.payload).then(
      (value) => reply(id, { ok: true, value: value === undefined ? null : value }),
      (error) => reply(id, { ok: false, error: String(error && error.message || error) }));
  });

  onReceive((payload) => {
    document.dispatchEvent(new CustomEvent('mrf:receive', { detail: JSON.stringify(payload) }));
  });
})();
