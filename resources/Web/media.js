// Media probe: which image or video the open note shows.
//   current() -> { kind: "image" | "video", url, width, height } | null
(() => {
  'use strict';
  if (window.__mrfMacMedia) return;
  const mrf = window.__mrfMac;
  const service = (mrf && mrf.config && mrf.config.manifest && mrf.config.manifest.service) || {};

  function all(selector, root) {
    try { return Array.from(root.querySelectorAll(selector)); } catch (_) { return []; }
  }
  // The largest element of the list that is at least partly on screen.
  function largestVisible(nodes) {
    let best = null;
    let bestArea = 0;
    for (const node of nodes) {
      const box = node.getBoundingClientRect();
      const w = Math.min(box.right, innerWidth) - Math.max(box.left, 0);
      const h = Math.min(box.bottom, innerHeight) - Math.max(box.top, 0);
      const area = w > 0 && h > 0 ? w * h : 0;
      if (area > bestArea) { best = node; bestArea = area; }
    }
    return best;
  }

  function current() {
    const browsing = window.__mrfMacBrowsing;
    const note = browsing && browsing.openNote && browsing.openNote();
    if (!note) return null;
    const video = largestVisible(all(service.mediaVideo || 'video', note));
    if (video) {
      const url = video.currentSrc || video.src || '';
      return { kind: 'video', url, width: video.videoWidth || 0, height: video.videoHeight || 0 };
    }
    const image = largestVisible(all(service.mediaImage || 'img', note));
    if (image) {
      return { kind: 'image', url: image.currentSrc || image.src || '', width: image.naturalWidth || 0, height: image.naturalHeight || 0 };
    }
    return null;
  }

  function kind() {
    const media = current();
    return media ? media.kind : null;
  }

  Object.defineProperty(window, '__mrfMacMedia', { value: Object.freeze({ current, kind }) });
})();
