// The page-side API of the application's windows, injected by the shell at document start into
// every page of the application's own scheme, before the page's own scripts.
// A reply is {ok, value} or {ok: false, error}: rejecting with the plain error text keeps
// "Hata: " + e on the pages free of the "Error: " prefix that a rejected Error object would
// print. Arguments may nest at most 128 levels, the arguments object being the first: WebKit
// copies a message level by level on its way out of the page, and a much deeper one overflows
// the web process's stack. Deeper arguments are refused here with the decoding text the
// back end's router gives.
(() => {
  if (window.orlo) return;
  const handler = window.webkit.messageHandlers.orlo;
  const listeners = new Map();
  const MAX_NESTING = 128;
  const nestedDeeperThan = (value, limit) => {
    const open = [[value, 0]];
    while (open.length > 0) {
      const [current, depth] = open.pop();
      if (typeof current !== 'object' || current === null) continue;
      if (depth + 1 > limit) return true;
      for (const member of Object.values(current)) open.push([member, depth + 1]);
    }
    return false;
  };
  const tooDeep = (command, args) => {
    if (typeof args !== 'object' || args === null || Array.isArray(args)) {
      return nestedDeeperThan(args, MAX_NESTING) ? 'invalid message' : null;
    }
    for (const [key, value] of Object.entries(args)) {
      if (nestedDeeperThan(value, MAX_NESTING - 1)) {
        return `invalid args \`${key}\` for command \`${command}\`: recursion limit exceeded`;
      }
    }
    return null;
  };
  const call = (message) => handler.postMessage(message).then((reply) => {
    if (reply && reply.ok) return reply.value === undefined ? null : reply.value;
    throw (reply && typeof reply.error === 'string') ? reply.error : 'Komut yanıt vermedi';
  });
  Object.defineProperty(window, '__orloDeliver', {
    value: (name, payload) => {
      for (const listener of [...(listeners.get(name) || [])]) {
        try { listener({ event: name, payload }); } catch (e) { console.error(e); }
      }
    },
  });
  const api = {
    invoke: (command, args) => {
      const message = { kind: 'invoke', command: String(command), args: args === undefined ? {} : args };
      const refusal = tooDeep(message.command, message.args);
      return refusal === null ? call(message) : Promise.reject(refusal);
    },
    listen: (name, listener) => {
      if (!listeners.has(name)) listeners.set(name, []);
      listeners.get(name).push(listener);
      return Promise.resolve(() => {
        const list = listeners.get(name) || [];
        const at = list.indexOf(listener);
        if (at >= 0) list.splice(at, 1);
      });
    },
    convertFileSrc: (path) => 'orlo-asset://localhost' + String(path).split('/').map(encodeURIComponent).join('/'),
    startDragging: () => call({ kind: 'drag' }),
  };
  Object.defineProperty(window, 'orlo', { value: Object.freeze(api) });
})();
