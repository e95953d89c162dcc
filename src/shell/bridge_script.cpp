#include "shell/bridge_script.hpp"

#include <string>

namespace orvel::shell {

namespace {

// The page-facing object, the same whatever carries the calls. `transport`
// is a function expression that is given the channel delivery function and
// returns the call sender, or null when its carrier is missing (the page then
// gets no bridge). The sender takes {cmd, args}, serialises it before it
// returns (so a value JSON cannot write rejects the call at once) and gives
// a promise of the reply object {"ok": value} or {"error": text}. A Channel
// inside the arguments serialises to a reference by id; the shell hands it
// its messages through the delivery function, in order.
std::string page_bridge(std::string_view transport) {
    std::string script = R"js((function () {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, 'shell')) return;
  const channels = new Map();
  let nextChannel = 1;
  function deliver(id, message) {
    const channel = channels.get(id);
    if (channel && typeof channel.onmessage === 'function') channel.onmessage(message);
  }
  const send = ()js";
    script += transport;
    script += R"js()(deliver);
  if (!send) return;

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

  async function invoke(name, args) {
    let sent;
    try {
      sent = send({ cmd: String(name), args: args === undefined ? {} : args });
    } catch (e) {
      throw String(e && e.message ? e.message : e);
    }
    const reply = await sent;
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
    return script;
}

}  // namespace

// WebKit's script message handler answers each post with a promise of the
// reply text; channel messages come as calls of the delivery function, which
// the shell evaluates in the page.
std::string bridge_script() {
    return page_bridge(R"js(function (deliver) {
    const handlers = window.webkit && window.webkit.messageHandlers;
    const handler = handlers && handlers.orvel;
    if (!handler) return null;
    const post = handler.postMessage.bind(handler);
    Object.defineProperty(window, '__orvelDeliver', { value: deliver });
    return function (call) {
      const text = JSON.stringify(call);
      return post(text).then(function (reply) { return JSON.parse(reply); });
    };
  })js");
}

// WebView2 has no reply to a post: each call carries an identifier, and its
// answer ({"id", "ok"} or {"id", "error"}) comes back as a message event, as
// do channel messages ({"channel", "message"}), all in the order the shell
// sent them. The carrier is taken while the bridge is injected, before any
// page script can replace it.
std::string webview2_bridge_script() {
    return page_bridge(R"js(function (deliver) {
    const webview = window.chrome && window.chrome.webview;
    if (!webview) return null;
    const post = webview.postMessage.bind(webview);
    const pending = new Map();
    let nextCall = 1;
    webview.addEventListener('message', function (event) {
      const data = event.data;
      if (data === null || typeof data !== 'object') return;
      if (Object.prototype.hasOwnProperty.call(data, 'channel')) {
        deliver(data.channel, data.message);
        return;
      }
      const settle = pending.get(data.id);
      if (!settle) return;
      pending.delete(data.id);
      settle(data);
    });
    return function (call) {
      const id = nextCall++;
      const text = JSON.stringify({ id: id, cmd: call.cmd, args: call.args });
      return new Promise(function (resolve) {
        pending.set(id, resolve);
        post(text);
      });
    };
  })js");
}

}  // namespace orvel::shell
