#include "shell/bridge_script.hpp"

namespace orvel::shell {

// Calls travel as one JSON text {"cmd", "args"} to the message handler, whose
// promise resolves with a JSON text {"ok": value} or {"error": text}; the
// bridge turns that into resolving with the value or rejecting with the plain
// error text. A Channel inside the arguments serialises to a reference by id;
// the shell delivers its messages through the deliver function, in order.
std::string_view bridge_script() {
    return R"js((function () {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, 'shell')) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.orvel;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  const channels = new Map();
  let nextChannel = 1;

  class Channel {
    #id;
    constructor() {
      this.#id = nextChannel++;
      this.onmessage = null;
      channels.set(this.#id, this);
    }
    get id() { return this.#id; }
    toJSON() { return { __orvelChannel: this.#id }; }
  }

  Object.defineProperty(window, '__orvelDeliver', {
    value: function (id, message) {
      const channel = channels.get(id);
      if (channel && typeof channel.onmessage === 'function') channel.onmessage(message);
    }
  });

  async function invoke(name, args) {
    let text;
    try {
      text = JSON.stringify({ cmd: String(name), args: args === undefined ? {} : args });
    } catch (e) {
      throw String(e && e.message ? e.message : e);
    }
    const reply = JSON.parse(await post(text));
    if (Object.prototype.hasOwnProperty.call(reply, 'error')) throw reply.error;
    return reply.ok;
  }

  const currentWindow = Object.freeze({
    close: function () { return invoke('plugin:window|close', {}); }
  });
  Object.defineProperty(window, 'shell', {
    value: Object.freeze({ invoke: invoke, Channel: Channel, currentWindow: currentWindow }),
    enumerable: true
  });
})();
)js";
}

}  // namespace orvel::shell
