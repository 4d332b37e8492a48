// Find in note and the reading position, for the workspace's find bar.
//   begin()                          remembers the reading position
//   find(query, direction, advance)  -> { count, index, bounded } | { error }
//     index is 1-based (0 without matches); bounded tells that only part of
//     the page was searched (the open note, or the match cap was reached).
//   end(restore)                     clears the match; restores the position when asked
(() => {
  'use strict';
  if (window.__mrfMacReader) return;
  const MAX_QUERY = 200;
  const MAX_MATCHES = 1000;

  let saved = null;
  let matches = [];
  let lastQuery = null;
  let index = -1;

  function scroller() {
    const browsing = window.__mrfMacBrowsing;
    const note = browsing && browsing.openNote && browsing.openNote();
    return note || document.scrollingElement || document.documentElement;
  }
  function position() {
    const root = scroller();
    return { root, x: root.scrollLeft || window.scrollX, y: root.scrollTop || window.scrollY };
  }

  function begin() {
    saved = position();
    matches = [];
    lastQuery = null;
    index = -1;
  }

  function collect(root, needle) {
    const found = [];
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT, {
      acceptNode(node) {
        const parent = node.parentElement;
        if (!parent || /^(SCRIPT|STYLE|NOSCRIPT|TEXTAREA)$/.test(parent.tagName)) return NodeFilter.FILTER_REJECT;
        return node.nodeValue && node.nodeValue.trim() ? NodeFilter.FILTER_ACCEPT : NodeFilter.FILTER_REJECT;
      },
    });
    const lower = needle.toLocaleLowerCase();
    for (let node = walker.nextNode(); node && found.length < MAX_MATCHES; node = walker.nextNode()) {
      const text = node.nodeValue.toLocaleLowerCase();
      for (let at = text.indexOf(lower); at >= 0 && found.length < MAX_MATCHES; at = text.indexOf(lower, at + lower.length)) {
        const range = document.createRange();
        range.setStart(node, at);
        range.setEnd(node, at + needle.length);
        found.push(range);
      }
    }
    return found;
  }

  function find(queryText, direction, advance) {
    if (typeof queryText !== 'string') return { error: 'invalid-query' };
    const needle = queryText.trim();
    if (Array.from(needle).length > MAX_QUERY) return { error: 'query-too-long' };
    if (!saved) begin();
    const browsing = window.__mrfMacBrowsing;
    const note = browsing && browsing.openNote && browsing.openNote();
    let bounded = Boolean(note);
    if (!needle) {
      window.getSelection().removeAllRanges();
      matches = [];
      lastQuery = '';
      index = -1;
      return { count: 0, index: 0, bounded };
    }
    if (needle !== lastQuery) {
      matches = collect(note || document.body, needle);
      lastQuery = needle;
      index = matches.length ? 0 : -1;
    } else if (advance && matches.length) {
      const step = direction < 0 ? -1 : 1;
      index = (index + step + matches.length) % matches.length;
    }
    const selection = window.getSelection();
    selection.removeAllRanges();
    if (index >= 0) {
      const range = matches[index];
      selection.addRange(range);
      const target = range.startContainer.parentElement;
      if (target) target.scrollIntoView({ block: 'center', inline: 'nearest' });
    }
    if (matches.length >= MAX_MATCHES) bounded = true;
    return { count: matches.length, index: matches.length ? index + 1 : 0, bounded };
  }

  function end(restore) {
    window.getSelection().removeAllRanges();
    if (restore === true && saved && saved.root && saved.root.isConnected) {
      if (saved.root === document.scrollingElement || saved.root === document.documentElement) window.scrollTo(saved.x, saved.y);
      else saved.root.scrollTo(saved.x, saved.y);
    }
    saved = null;
    matches = [];
    lastQuery = null;
    index = -1;
  }

  Object.defineProperty(window, '__mrfMacReader', { value: Object.freeze({ begin, find, end }) });
})();
