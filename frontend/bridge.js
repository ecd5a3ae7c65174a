// The page's only way to the native side, installed before any page script runs.
//   orbel.invoke(command, args)   -> Promise of the command's JSON result; rejected with the
//                                    shell's error text
//   orbel.listen(event, callback) -> callback({event, payload}) for every emission; returns a
//                                    function that stops listening. The latest event of a name
//                                    that came while nothing listened to it (the page was still
//                                    starting) goes to the next listener of that name.
//   orbel.dialog.open(options)    -> Promise of an array of paths, one path, or null
//   orbel.onFileDrop(callback)    -> callback(paths) for files dropped on the window
(() => {
  'use strict';
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.orbel;
  const listeners = new Map();
  const unheard = new Map();
  const dropHandlers = [];

  function errorText(error) {
    if (typeof error === 'string') return error;
    if (error && typeof error.message === 'string') return error.message;
    return String(error);
  }

  function post(message) {
    if (!channel) return Promise.reject('The native side is not reachable.');
    let sent;
    try {
      sent = channel.postMessage(JSON.stringify(message));
    } catch (error) {
      return Promise.reject(errorText(error));
    }
    return Promise.resolve(sent).then(
      (text) => (typeof text === 'string' ? JSON.parse(text) : null),
      (error) => Promise.reject(errorText(error)));
  }

  function notify(callbacks, event, payload) {
    for (const callback of [...callbacks]) {
      try {
        callback({ event, payload });
      } catch (error) {
        console.error(error);
      }
    }
  }

  function deliver(kind, value) {
    if (kind === 'event') {
      const callbacks = listeners.get(value.event);
      if (callbacks && callbacks.size > 0) {
        notify(callbacks, value.event, value.payload);
      } else {
        // A click on the tray while the page still loads must not be lost.
        unheard.set(value.event, value.payload);
      }
    } else if (kind === 'drop') {
      for (const callback of [...dropHandlers]) {
        try {
          callback(value);
        } catch (error) {
          console.error(error);
        }
      }
    }
  }

  const orbel = Object.freeze({
    invoke(command, args = {}) {
      return post({ kind: 'invoke', command, args });
    },
    listen(event, callback) {
      if (!listeners.has(event)) {
        listeners.set(event, new Set());
        // The native side sends the page only the broadcasts it listens to.
        post({ kind: 'listen', event }).catch(() => {});
      }
      listeners.get(event).add(callback);
      if (unheard.has(event)) {
        const payload = unheard.get(event);
        unheard.delete(event);
        // After the caller has finished setting up, as any event would arrive.
        setTimeout(() => notify(listeners.get(event), event, payload), 0);
      }
      return () => listeners.get(event).delete(callback);
    },
    dialog: Object.freeze({
      open(options = {}) {
        return post({ kind: 'dialog', options });
      },
    }),
    onFileDrop(callback) {
      dropHandlers.push(callback);
    },
  });

  Object.defineProperty(window, 'orbel', { value: orbel, enumerable: true });
  Object.defineProperty(window, '__orbelDeliver', { value: deliver });
})();
