#include "shell/bridge_protocol.hpp"

namespace korvelin::shell {

// Injected at document start into the top frame of the embedded page only.
// Handlers live here, in the page; the shell only checks and counts.
const char* const kBridgeScript = R"JS((() => {
  'use strict';
  if (window.__KORVELIN__) return;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.korvelin;
  const post = (message) => {
    if (!channel) return Promise.reject('the shell bridge is not available');
    return channel.postMessage(JSON.stringify(message)).then((text) => {
      const reply = JSON.parse(text);
      if (reply.ok) return reply.value;
      throw reply.error;
    });
  };
  const listeners = new Map();
  const closeHandlers = new Map();
  let nextCloseId = 1;
  const isBytes = (v) => v instanceof ArrayBuffer || ArrayBuffer.isView(v);
  const shell = {
    invoke(cmd, args) {
      if (isBytes(args)) return post({ op: 'invoke', cmd: String(cmd), raw: true });
      return post({ op: 'invoke', cmd: String(cmd), args: args === undefined ? {} : args });
    },
    listen(event, handler) {
      return post({ op: 'listen', event: String(event) }).then((id) => {
        listeners.set(id, { event: String(event), handler });
        return () => {
          if (listeners.delete(id)) post({ op: 'unlisten', event: String(event), id }).catch(() => {});
        };
      });
    },
    openDialog(options) {
      return post({ op: 'openDialog', options: options === undefined ? {} : options });
    },
    homeDir() {
      return post({ op: 'homeDir' });
    },
    onCloseRequested(handler) {
      const id = nextCloseId++;
      closeHandlers.set(id, handler);
      return post({ op: 'onCloseRequested', active: true }).then(() => () => {
        if (closeHandlers.delete(id)) {
          post({ op: 'onCloseRequested', active: closeHandlers.size > 0 }).catch(() => {});
        }
      });
    },
    destroyWindow() {
      return post({ op: 'destroyWindow' }).then(() => undefined);
    },
    startDragging() {
      return post({ op: 'startDragging' }).then(() => undefined);
    },
    toggleMaximize() {
      return post({ op: 'toggleMaximize' }).then(() => undefined);
    },
  };
  const hidden = (value) => ({ value, enumerable: false, writable: false, configurable: false });
  Object.defineProperty(shell, '__dispatch', hidden((event, payload) => {
    for (const entry of [...listeners.values()]) {
      if (entry.event !== event) continue;
      try { entry.handler(payload); } catch (error) { console.error(error); }
    }
  }));
  Object.defineProperty(shell, '__closeRequested', hidden(async () => {
    let prevented = false;
    const event = { preventDefault() { prevented = true; } };
    for (const handler of [...closeHandlers.values()]) {
      try { await handler(event); } catch (error) { console.error(error); }
    }
    if (!prevented) await shell.destroyWindow();
  }));
  // The link a context menu was opened over: its Open Link clicks it, so that
  // the page's own handler decides what opening means.
  let contextLink = null;
  document.addEventListener('contextmenu', (event) => {
    const target = event.target instanceof Element ? event.target : null;
    contextLink = target ? target.closest('a[href]') : null;
  }, true);
  Object.defineProperty(shell, '__openContextLink', hidden(() => {
    if (contextLink && contextLink.isConnected) contextLink.click();
  }));
  Object.freeze(shell);
  Object.defineProperty(window, '__KORVELIN__', hidden(shell));

  // Window drag regions: a left press on the marked element itself, not on
  // anything inside it.
  document.addEventListener('mousedown', (event) => {
    if (event.button !== 0) return;
    const target = event.target;
    if (!(target instanceof Element) || !target.hasAttribute('data-drag-region')) return;
    if (event.detail === 2) {
      shell.toggleMaximize().catch(() => {});
    } else if (event.detail === 1) {
      shell.startDragging().catch(() => {});
    }
  });
})();
)JS";

}  // namespace korvelin::shell
