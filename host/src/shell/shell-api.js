// The shell's API object in the page, installed by the host before any page script runs:
// __MIRELO__.invoke (the bridge to the host's commands), __MIRELO__.Channel (per-call channels
// for messages the host sends while a command runs) and __MIRELO__.event.listen (the window's
// drag-and-drop events). Nothing else of the host is reachable.
(() => {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__MIRELO__')) return;

  const BRIDGE = '/__ipc/';
  const CHANNEL_PREFIX = '__CHANNEL__:';
  const EVENTS = ['drag-enter', 'drag-leave', 'drag-drop'];
  // Kept from before any page script, so the page cannot reroute its own calls by accident.
  const send = window.fetch.bind(window);
  const channels = new Map();
  const listeners = new Map(EVENTS.map((name) => [name, new Set()]));
  let lastChannel = 0;

  // A channel stays known to the host's messages while its call runs; it is serialized into
  // the call's arguments as its id.
  class Channel {
    #id;
    constructor(onmessage = null) {
      lastChannel += 1;
      this.#id = lastChannel;
      this.onmessage = onmessage;
      channels.set(this.#id, this);
    }
    get id() {
      return this.#id;
    }
    toJSON() {
      return CHANNEL_PREFIX + this.#id;
    }
  }
  Object.freeze(Channel.prototype);

  const channelsOf = (args) =>
    args && typeof args === 'object' ? Object.values(args).filter((value) => value instanceof Channel) : [];

  // Calls a host command. `args` is an object (sent as JSON) or bytes (an ArrayBuffer or a
  // typed array, sent raw); options.headers are the call's own request headers. Resolves with
  // the reply (JSON, or an ArrayBuffer for raw bytes); rejects with the host's error text.
  async function invoke(command, args = {}, options = {}) {
    const raw = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
    const headers = { 'content-type': raw ? 'application/octet-stream' : 'application/json' };
    if (options.headers) headers['x-mirelo-headers'] = encodeURIComponent(JSON.stringify(options.headers));
    // Lets the host hold the bytes in one buffer sized up front.
    if (raw) headers['x-mirelo-length'] = String(args.byteLength);
    const used = raw ? [] : channelsOf(args);
    try {
      const response = await send(BRIDGE + encodeURIComponent(String(command)), {
        method: 'POST',
        headers,
        body: raw ? args : JSON.stringify(args),
        cache: 'no-store',
      });
      if (response.headers.has('x-mirelo-error')) throw await response.text();
      const type = response.headers.get('content-type') || '';
      if (type.startsWith('application/octet-stream')) return await response.arrayBuffer();
      return await response.json();
    } finally {
      // Messages the host sent before replying were delivered before the reply.
      if (used.length) setTimeout(() => used.forEach((channel) => channels.delete(channel.id)), 0);
    }
  }

  // Registers a handler of one window event; resolves, once registered, to a function that
  // removes it.
  async function listen(event, handler) {
    const set = listeners.get(event);
    if (!set) throw `event ${event} is not available`;
    if (typeof handler !== 'function') throw 'the event handler must be a function';
    set.add(handler);
    return () => set.delete(handler);
  }

  const report = (error) => setTimeout(() => { throw error; }, 0);

  // Entry points for the host's scripts.
  const internal = {
    deliver(batch) {
      for (const [id, message] of batch) {
        const channel = channels.get(id);
        if (channel && typeof channel.onmessage === 'function') {
          try {
            channel.onmessage(message);
          } catch (error) {
            report(error);
          }
        }
      }
    },
    emit(event, payload) {
      for (const handler of [...(listeners.get(event) ?? [])]) {
        try {
          handler({ event, payload });
        } catch (error) {
          report(error);
        }
      }
    },
  };

  Object.defineProperty(window, '__MIRELO_INTERNAL__', { value: Object.freeze(internal) });
  Object.defineProperty(window, '__MIRELO__', {
    value: Object.freeze({ invoke, Channel, event: Object.freeze({ listen }) }),
    enumerable: true,
  });
})();
