// Page-side browsing actions the workspace calls in the "marrowfinch.focus"
// world: closing a note, the draft check, bottom-navigation entries and the
// image filter. Selectors come from the metadata's manifest.
(() => {
  'use strict';
  if (window.__mrfMacBrowsing) return;
  const mrf = window.__mrfMac;
  const service = (mrf && mrf.config && mrf.config.manifest && mrf.config.manifest.service) || {};

  function query(selector, root = document) {
    if (typeof selector !== 'string' || !selector) return null;
    try { return root.querySelector(selector); } catch (_) { return null; }
  }
  function visible(node) {
    if (!node || !node.isConnected) return false;
    const box = node.getBoundingClientRect();
    if (box.width <= 0 || box.height <= 0) return false;
    const style = getComputedStyle(node);
    return style.visibility !== 'hidden' && style.display !== 'none';
  }
  function openNote() {
    const note = query(service.noteContainer);
    return visible(note) ? note : null;
  }
  function textOf(node) {
    if (!node) return '';
    if ('value' in node && typeof node.value === 'string') return node.value;
    return node.textContent || '';
  }

  // Unsent content: any comment field of the open note that holds text.
  function noteHasDraft() {
    const note = openNote();
    if (!note) return false;
    let fields = [];
    try { fields = Array.from(document.querySelectorAll(service.commentInput || 'textarea')); } catch (_) { fields = []; }
    return fields.some((field) => textOf(field).trim().length > 0);
  }

  function closeNote() {
    const note = openNote();
    if (!note) return 'missing';
    if (noteHasDraft()) return 'blocked';
    const button = query(service.noteClose);
    if (!button) return 'missing';
    button.click();
    return 'requested';
  }

  function activate(entry) {
    const selectors = service.navigation || {};
    if (typeof entry !== 'string' || !Object.prototype.hasOwnProperty.call(selectors, entry)) return false;
    const link = query(selectors[entry]);
    if (!link || !visible(link)) return false;
    link.click();
    return true;
  }

  function toggleImageFilter() {
    document.documentElement.toggleAttribute('mrf-image-filter');
  }

  // The link this top window followed last: native code cannot tell which
  // frame a followed link navigates, so it asks here before a link that no
  // sub-frame may load takes the main view anywhere. A click on a link that
  // targets this window counts unless the page prevented it; read once.
  let followed = null;
  function linkOf(event) {
    for (const node of event.composedPath()) {
      if (!node || node.nodeType !== 1 || (node.localName !== 'a' && node.localName !== 'area')) continue;
      if (!node.hasAttribute('href')) return null;
      const base = document.querySelector('base[target]');
      const target = (node.getAttribute('target') || (base && base.getAttribute('target')) || '').trim().toLowerCase();
      if (target && target !== '_self' && target !== '_top' && target !== '_parent') return null;
      try {
        return typeof node.href === 'string' ? node.href : new URL(node.href.baseVal, document.baseURI).href;
      } catch (_) {
        return null;
      }
    }
    return null;
  }
  if (window.top === window) {
    window.addEventListener('click', (event) => {
      const href = linkOf(event);
      followed = href ? { event, href } : null;
    }, true);
  }
  function followedLink(url) {
    const last = followed;
    followed = null;
    return Boolean(last) && !last.event.defaultPrevented && last.href === url;
  }

  Object.defineProperty(window, '__mrfMacBrowsing', {
    value: Object.freeze({
      closeNote, noteHasDraft, activate, toggleImageFilter, openNote, visible, query, followedLink,
    }),
  });
})();
