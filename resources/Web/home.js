// The local home page: one search field that also opens pasted share text.
(() => {
  'use strict';
  const bridge = window.Marrowfinch;
  const form = document.getElementById('search');
  const field = document.getElementById('query');
  const submit = document.getElementById('submit');
  const feedback = document.getElementById('feedback');
  const resume = document.getElementById('resume');
  const resumeText = document.getElementById('resume-text');

  const MAX_SEARCH_BYTES = 2000;
  const MAX_SHARE_BYTES = 65536;
  const encoder = new TextEncoder();
  const byteLength = (text) => encoder.encode(text).length;
  // Feedback texts are cut to 240 characters (grapheme clusters where supported).
  function cut(text, count) {
    if (window.Intl && Intl.Segmenter) {
      const parts = Array.from(new Intl.Segmenter('zh', { granularity: 'grapheme' }).segment(text), (s) => s.segment);
      return parts.length > count ? parts.slice(0, count).join('') : text;
    }
    const chars = Array.from(text);
    return chars.length > count ? chars.slice(0, count).join('') : text;
  }

  function say(text, isError) {
    feedback.textContent = cut(text || '', 240);
    feedback.toggleAttribute('error', Boolean(isError));
  }

  // A link-like token: a scheme and "://", a www. host, or a dotted host name.
  const linkish = /[a-z][a-z0-9+.-]*:\/\/|(?:^|[^a-z0-9@._/:-])(?:www\.|(?:[a-z0-9-]+\.)+[a-z]{2,})/i;
  const looksLikeShare = (text) => linkish.test(text);

  let busy = false;
  function refresh() {
    const text = field.value.trim();
    submit.disabled = busy || text.length === 0;
    submit.textContent = looksLikeShare(text) ? '打开笔记' : '搜索';
    submit.toggleAttribute('busy', busy);
  }

  async function search(text) {
    if (byteLength(text) > MAX_SEARCH_BYTES) {
      say('搜索内容过长，请缩短后再试。', true);
      return;
    }
    await bridge.request('submitHomeSearch', text);
  }

  async function run() {
    const text = field.value.trim();
    if (!text || busy) return;
    say('');
    busy = true;
    refresh();
    try {
      if (looksLikeShare(text)) {
        if (byteLength(text) > MAX_SHARE_BYTES) {
          say('分享文字太长，请只保留一条笔记链接。', true);
          return;
        }
        say('正在打开分享链接…');
        const answer = await bridge.request('openSharedNote', text);
        if (answer && answer.error) say(String(answer.error), true);
        else if (answer && answer.cancelled) say('');
        else if (answer && answer.handled === false) { say(''); await search(text); }
        else say('');
      } else {
        await search(text);
      }
    } catch (error) {
      say(error && error.message ? error.message : '本地设置操作失败，请重试。', true);
    } finally {
      busy = false;
      refresh();
    }
  }

  form.addEventListener('submit', (event) => { event.preventDefault(); run(); });
  field.addEventListener('input', () => { if (feedback.hasAttribute('error')) say(''); refresh(); });
  document.getElementById('open-settings').addEventListener('click', () => {
    bridge.request('openSettings').catch(() => {});
  });
  // The window button reads as the window menu's item does for the mode the
  // application reports: at start (its snapshot) and with every push.
  const toggleWindow = document.getElementById('toggle-window');
  function showWindowMode(preferences) {
    const small = Boolean(preferences && preferences.mode === 'small');
    toggleWindow.textContent = small ? '返回标准窗口' : '切换小窗模式';
  }
  toggleWindow.addEventListener('click', () => {
    bridge.request('windowAction', 'toggle').catch(() => {});
  });
  resume.addEventListener('click', () => {
    const text = resumeText.textContent;
    if (!text) return;
    field.value = text;
    refresh();
    run();
  });

  function showIntent(intent) {
    const text = typeof intent === 'string' ? intent.trim() : '';
    resumeText.textContent = cut(text, 60);
    resume.toggleAttribute('shown', text.length > 0);
  }

  bridge.ready.then((info) => {
    const pushed = info && info.state && info.state.windowPreferences;
    showWindowMode(pushed || (info && info.config && info.config.windowPreferences));
    const images = info && info.config && info.config.images;
    if (images && typeof images.mark === 'string') document.getElementById('mark').src = images.mark;
    return bridge.request('get', ['currentIntent']);
  }).then((answer) => {
    showIntent(answer && answer.values ? answer.values.currentIntent : null);
  }).catch(() => showIntent(null));

  bridge.onPush((payload) => {
    const changes = payload && payload.changes;
    if (changes && changes.currentIntent) showIntent(changes.currentIntent.newValue);
    if (payload && payload.windowPreferences) showWindowMode(payload.windowPreferences);
  });

  showWindowMode(null);
  refresh();
  field.focus();
})();
