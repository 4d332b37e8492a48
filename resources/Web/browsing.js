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

  Object.defineProperty(window, '__mrfMacBrowsing', {
    value: Object.freeze({ closeNote, noteHasDraft, activate, toggleImageFilter, openNote, visible, query }),
  });
})();
