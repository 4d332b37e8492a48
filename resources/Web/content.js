// Content script: reports the page's state to the workspace ("page" operation)
// whenever it changes. Runs at document end in the top frame of the service's
// https pages and of the local home page (where there is nothing to report).
(() => {
  'use strict';
  const mrf = window.__mrfMac;
  if (!mrf || window.__mrfMacContentStarted || location.protocol !== 'https:') return;
  Object.defineProperty(window, '__mrfMacContentStarted', { value: true });

  const service = (mrf.config.manifest && mrf.config.manifest.service) || {};
  const browsing = () => window.__mrfMacBrowsing;
  const media = () => window.__mrfMacMedia;

  function query(selector) {
    if (typeof selector !== 'string' || !selector) return null;
    try { return document.querySelector(selector); } catch (_) { return null; }
  }
  function visible(node) {
    const b = browsing();
    return b ? b.visible(node) : Boolean(node);
  }

  // Whether the page's own appearance is dark, from its background colour.
  function pageIsDark() {
    const color = getComputedStyle(document.body || document.documentElement).backgroundColor || '';
    const parts = color.match(/[\d.]+/g);
    if (!parts || parts.length < 3 || (parts.length > 3 && Number(parts[3]) === 0)) return null;
    const [r, g, b] = parts.map(Number);
    return (0.2126 * r + 0.7152 * g + 0.0722 * b) < 100;
  }

  function navigationEntries() {
    const entries = [];
    let selected = null;
    for (const [entry, selector] of Object.entries(service.navigation || {})) {
      const link = query(selector);
      if (!link || !visible(link)) continue;
      entries.push(entry);
      const item = link.closest('li, .channel, a') || link;
      if (!selected && (item.classList.contains('active') || link.getAttribute('aria-current') === 'page')) selected = entry;
    }
    return { entries, selected };
  }

  function report() {
    const note = browsing() && browsing().openNote();
    const nav = navigationEntries();
    const kind = media() ? media().kind() : null;
    const payload = {
      url: location.href,
      x: window.scrollX,
      y: window.scrollY,
      title: document.title || '',
      noteVisible: Boolean(note),
      navigation: nav.entries,
      authenticated: nav.entries.includes('account') && !visible(query(service.loginModal)),
      hasDraft: Boolean(browsing() && browsing().noteHasDraft()),
      loginRequired: visible(query(service.loginModal)),
      imageFilterAvailable: Boolean(query(service.homeFeed)),
      inlineVideoDownload: false,
      inlineNoteFooter: false,
    };
    if (nav.selected) payload.navigationSelected = nav.selected;
    if (kind === 'image' || kind === 'video') payload.mediaKind = kind;
    const dark = pageIsDark();
    if (typeof dark === 'boolean') payload.dark = dark;
    const aiQuestion = new URLSearchParams(location.search).get('question');
    if (aiQuestion) payload.aiQuestion = aiQuestion;
    return payload;
  }

  let last = '';
  let timer = 0;
  let sending = false;
  let stale = false;
  // One report on its way at a time: what changes meanwhile is read afresh
  // once it is answered, so only the newest state goes out and no replies
  // pile up however fast the page changes.
  function send() {
    timer = 0;
    if (sending) {
      stale = true;
      return;
    }
    const payload = report();
    const text = JSON.stringify(payload);
    if (text === last) return;
    last = text;
    sending = true;
    mrf.request('page', payload).catch(() => { last = ''; }).finally(() => {
      sending = false;
      if (stale) {
        stale = false;
        schedule();
      }
    });
  }
  function schedule(delay = 250) {
    if (!timer) timer = setTimeout(send, delay);
  }

  new MutationObserver(() => schedule()).observe(document.documentElement, {
    childList: true, subtree: true, attributes: true, attributeFilter: ['class', 'style', 'hidden'],
  });
  window.addEventListener('scroll', () => schedule(500), { passive: true });
  window.addEventListener('popstate', () => schedule(0));
  document.addEventListener('input', () => schedule(), true);
  window.addEventListener('focus', () => schedule(0));
  send();
})();
