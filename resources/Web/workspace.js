// Workspace side of the service page: applies native commands and settings to
// the page, and answers window.__mrfMacWorkspace(command) for the commands
// native code evaluates directly.
//
// Commands arrive as {"command": {"name": ...}} pushes or as direct calls.
// Handlers live in one table so later features add entries, not branches.
(() => {
  'use strict';
  if (window.__mrfMacWorkspace) return;
  const mrf = window.__mrfMac;
  const root = document.documentElement;
  const config = (mrf && mrf.config) || {};
  const settings = (mrf && mrf.settings) || {};

  // ---- Styles ----
  function ensureStyle(id, css) {
    let node = document.getElementById(id);
    if (!css) { if (node) node.remove(); return; }
    if (!node) {
      node = document.createElement('style');
      node.id = id;
      (document.head || document.documentElement).append(node);
    }
    if (node.textContent !== css) node.textContent = css;
  }

  const onService = location.protocol === 'https:';
  function isHomeFeed() {
    const path = location.pathname.replace(/^\/+|\/+$/g, '');
    return path === '' || path === 'explore';
  }
  const focusActive = () => settings.enabled !== false &&
    !(typeof settings.pausedUntil === 'number' && settings.pausedUntil > Date.now());

  function applySettings() {
    if (!onService || !root) return;
    root.setAttribute('mrf-compact', '');
    ensureStyle('mrf-compact-style', window.__mrfMacCompactStyle || '');
    const focus = focusActive();
    const guard = focus && settings.applyOnHome !== false && settings.hideHomeFeed !== false && isHomeFeed();
    ensureStyle('mrf-home-guard', guard ? String(config.homeGuardCSS || '') : '');
    root.toggleAttribute('mrf-hide-comments', focus && settings.hideComments === true);
    root.toggleAttribute('mrf-focus-notes', focus && settings.applyOnNotes !== false);
    const prefs = (mrf && mrf.state.windowPreferences) || config.windowPreferences || {};
    if (typeof prefs.readingText === 'string') root.setAttribute('mrf-reading-text', prefs.readingText);
    root.toggleAttribute('mrf-small', prefs.mode === 'small');
  }

  // ---- Position ----
  let captured = null;
  function capturePosition() {
    captured = { url: location.href, x: window.scrollX, y: window.scrollY };
    return captured;
  }
  function restorePosition(position) {
    if (!position || position.url !== location.href) return false;
    const x = Number.isFinite(position.x) ? position.x : 0;
    const y = Number.isFinite(position.y) ? position.y : 0;
    window.scrollTo(x, y);
    return true;
  }

  const handlers = {
    capturePosition: () => capturePosition(),
    scrollToTop: () => {
      const browsing = window.__mrfMacBrowsing;
      const note = browsing && browsing.openNote && browsing.openNote();
      (note || window).scrollTo({ top: 0, behavior: 'smooth' });
      return true;
    },
    restoreScroll: (command) => {
      // The page may still be laying out: try again for a short while.
      let tries = 0;
      const attempt = () => {
        restorePosition(command);
        if (Math.abs(window.scrollY - (command.y || 0)) > 2 && ++tries < 20) setTimeout(attempt, 100);
      };
      if (command && command.url === location.href) attempt();
      return true;
    },
    sidebar: (command) => { root.toggleAttribute('mrf-sidebar-collapsed', command.collapsed === true); return true; },
    windowMode: (command) => { root.toggleAttribute('mrf-small', command.small === true); return true; },
    beginResize: () => { root.setAttribute('mrf-resizing', ''); capturePosition(); return true; },
    endResize: () => {
      root.removeAttribute('mrf-resizing');
      if (captured) requestAnimationFrame(() => restorePosition(captured));
      return true;
    },
    navigate: (command) => {
      const browsing = window.__mrfMacBrowsing;
      return Boolean(browsing && browsing.activate(command.entry));
    },
    account: () => {
      const browsing = window.__mrfMacBrowsing;
      return Boolean(browsing && browsing.activate('account'));
    },
    mediaFeedback: (command) => { root.toggleAttribute('mrf-media-feedback', command.visible === true); return true; },
  };

  function run(command) {
    if (!command || typeof command !== 'object' || typeof command.name !== 'string') return false;
    const handler = Object.prototype.hasOwnProperty.call(handlers, command.name) ? handlers[command.name] : null;
    if (!handler) return false;
    try { return handler(command); } catch (error) { console.error('[marrowfinch] command failed', command.name, error); return false; }
  }

  if (mrf) {
    mrf.onReceive((payload) => {
      if (payload.changes || payload.windowPreferences) applySettings();
      if (typeof payload.sessionActive === 'boolean') root.toggleAttribute('mrf-session-active', payload.sessionActive);
      if (payload.command) run(payload.command);
    });
  }

  if (onService) {
    if (config.sidebarCollapsed === true) root.toggleAttribute('mrf-sidebar-collapsed', true);
    applySettings();
    document.addEventListener('DOMContentLoaded', applySettings, { once: true });
    // The service routes inside one document, and its history calls run in the
    // page's own world where we cannot wrap them: watch the address instead.
    let href = location.href;
    new MutationObserver(() => {
      if (location.href !== href) { href = location.href; applySettings(); }
    }).observe(document.documentElement, { childList: true, subtree: true });
    window.addEventListener('popstate', applySettings);
  }

  Object.defineProperty(window, '__mrfMacWorkspace', { value: run });
  Object.defineProperty(window, '__mrfMacCommands', { value: handlers });  // extension point
})();
