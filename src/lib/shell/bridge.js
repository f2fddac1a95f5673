// The launcher bridge, injected by the native side at document start into the top frame of the
// launcher's own page (the torva: scheme). It gives the page window.launcherBridge (calls answered
// by the native side, and its events), moves the window on drags of [data-drag-region], hands link
// clicks to the system opener and feeds media sources on our scheme to the player through blob
// URLs. The build embeds this file unchanged (tools/pagegen); the names it shares with the native
// side, the message handler `torva` and `__torvaBridgeEmit`, are spelled there in
// src/lib/shell/page_origin.hpp. The native side runs it with `bridgeKey`, a key made for this
// window that every call begins with: other frames can post to the message handler too, but
// cannot read this closure, so their calls are refused (src/lib/shell/bridge_key.hpp).
(() => {
  'use strict';
  if (location.protocol !== 'torva:' || window.launcherBridge) return;
  const post = (command, args) => new Promise((resolve, reject) => {
    window.webkit.messageHandlers.torva
      .postMessage(`${bridgeKey} ${JSON.stringify({ command, args: args === undefined ? {} : args })}`)
      .then((envelope) => {
        const answer = JSON.parse(envelope);
        if ('ok' in answer) resolve(answer.ok); else reject(answer.error);
      }, (failure) => reject(String(failure && failure.message ? failure.message : failure)));
  });
  const listeners = new Map();
  Object.defineProperty(window, '__torvaBridgeEmit', {
    value: (event, payload) => {
      for (const handler of [...(listeners.get(event) || [])]) {
        try { handler(payload); } catch (e) { console.error(e); }
      }
    },
  });
  const bridge = {
    invoke: (command, args) => post(command, args),
    listen: (event, handler) => {
      if (!listeners.has(event)) listeners.set(event, new Set());
      const entry = (payload) => handler(payload);
      listeners.get(event).add(entry);
      return Promise.resolve(() => { listeners.get(event)?.delete(entry); });
    },
    window: {
      minimize: () => post('window:minimize'),
      close: () => post('window:close'),
      startDragging: () => post('window:start_dragging'),
    },
    opener: { openUrl: (url) => post('opener:open_url', { url }) },
  };
  Object.defineProperty(window, 'launcherBridge', { value: Object.freeze(bridge) });

  const CONTROLS = 'button, input, textarea, select, a, label, [contenteditable]';
  document.addEventListener('mousedown', (e) => {
    if (e.button !== 0 || !(e.target instanceof Element)) return;
    const region = e.target.closest('[data-drag-region]');
    if (!region) return;
    const control = e.target.closest(CONTROLS);
    if (control && region.contains(control)) return;
    bridge.window.startDragging().catch(() => {});
  });

  const HANDED_OVER = ['http:', 'https:', 'mailto:', 'tel:'];
  document.addEventListener('click', (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    if (!(e.target instanceof Element)) return;
    const link = e.target.closest('a');
    if (!link || !link.getAttribute('href')) return;
    if (link.target !== '_blank' && !e.ctrlKey && !e.shiftKey) return;
    if (!HANDED_OVER.includes(link.protocol)) return;
    e.preventDefault();
    bridge.opener.openUrl(link.href).catch(() => {});
  });

  // Works around two faults of WebKitGTK's media player (seen with WebKitGTK 2.50 and GStreamer
  // 1.22): it cannot read custom URL schemes such as ours, and a player torn down while it is
  // still probing its source can deadlock the whole web process. A source on our scheme would
  // only start a player that fails, so such sources are taken off media elements as the parser
  // adds them, before the element picks one, and the file reaches the player once, through a blob
  // URL. This can go once the player reads custom schemes and its teardown no longer hangs:
  // re-test both with the WebKitGTK and GStreamer a release ships with before removing it.
  const feedMedia = async (media, src) => {
    try {
      const blob = await (await fetch(src)).blob();
      if (!media.isConnected) return;
      // The whole file is in memory already: 'auto' would only have the player copy it into a
      // download buffer of its own, the mode whose teardown hangs most often.
      media.preload = 'metadata';
      media.src = URL.createObjectURL(blob);
      media.load();
      // The page turns autoplay off while nobody should see it move.
      if (media.autoplay) await media.play();
    } catch (e) { /* the still art stays, as the page expects */ }
  };
  const fed = new WeakSet();
  const ours = (url) => typeof url === 'string' && url.startsWith('torva:');
  const holdBack = (node) => {
    if (!(node instanceof HTMLElement)) return;
    const media = node instanceof HTMLMediaElement ? node
      : node instanceof HTMLSourceElement && node.parentElement instanceof HTMLMediaElement
        ? node.parentElement : null;
    if (!media || !node.hasAttribute('src') || !ours(node.src)) return;
    const src = node.src;
    node.removeAttribute('src');
    if (fed.has(media)) return;
    fed.add(media);
    feedMedia(media, src);
  };
  new MutationObserver((records) => {
    for (const record of records) {
      for (const node of record.addedNodes) {
        holdBack(node);
        if (node instanceof Element) node.querySelectorAll('video, audio, source').forEach(holdBack);
      }
    }
  }).observe(document, { childList: true, subtree: true });
})();
