// A scripted native side for the bridge, over either carrier (TRANSPORT is
// set before this script): WebKit's script message handler with its promise
// of a reply, or WebView2's chrome.webview with its message events. Every
// native send is one task in one FIFO, as the shells' queues to the page are.
const backendSaw = [];
const carrierSaw = [];

function nativeLater(work) {
  setTimeout(work, 0);
}

// The commands of the scripted backend. `reply` answers the call, `toChannel`
// sends a message to a page channel by its id.
const held = [];
function handle(call, reply, toChannel) {
  backendSaw.push({ cmd: call.cmd, args: call.args });
  switch (call.cmd) {
    case "echo":
      reply({ ok: call.args });
      break;
    case "fail":
      reply({ error: "command fail not allowed" });
      break;
    case "stream":
      for (let n = 0; n < call.args.count; ++n) toChannel(call.args.onEvent.__orvelChannel, { n: n });
      reply({ ok: "done" });
      break;
    case "route":
      toChannel(call.args.b.__orvelChannel, "to b");
      toChannel(call.args.a.__orvelChannel, "to a");
      toChannel(call.args.silent.__orvelChannel, "to silent");
      toChannel(99, "lost");
      reply({ ok: null });
      break;
    case "later":
      held.push(reply);
      break;
    case "release":
      reply({ ok: "release" });
      for (const answer of held.splice(0)) answer({ ok: "later" });
      break;
    case "noise":
      noise();
      reply({ ok: "after noise" });
      break;
    case "plugin:window|close":
      reply({ ok: null });
      break;
    default:
      reply({ error: `command ${call.cmd} not found` });
  }
}

let noise = () => {};

if (TRANSPORT === "webkit") {
  window.webkit = {
    messageHandlers: {
      orvel: {
        postMessage(text) {
          carrierSaw.push(typeof text);
          return new Promise((resolve) => {
            nativeLater(() => {
              const call = JSON.parse(text);
              handle(call, (answer) => nativeLater(() => resolve(JSON.stringify(answer))),
                (id, message) => nativeLater(() => window.__orvelDeliver(id, message)));
            });
          });
        },
      },
    },
  };
} else if (TRANSPORT === "webview2") {
  const events = new EventTarget();
  // What PostWebMessageAsJson does: the page gets the parsed JSON as the
  // event's data.
  const postAsJson = (value) => nativeLater(() =>
    events.dispatchEvent(new MessageEvent("message", { data: JSON.parse(JSON.stringify(value)) })));
  noise = () => {
    postAsJson("a text");
    postAsJson(null);
    postAsJson({ id: 4242, ok: "for no call" });
    postAsJson({ channel: 77, message: "for no channel" });
  };
  window.chrome = window.chrome || {};
  window.chrome.webview = {
    postMessage(text) {
      carrierSaw.push(typeof text);
      nativeLater(() => {
        const message = JSON.parse(text);
        handle({ cmd: message.cmd, args: message.args },
          (answer) => postAsJson(Object.assign({ id: message.id }, answer)),
          (id, payload) => postAsJson({ channel: id, message: payload }));
      });
    },
    addEventListener: events.addEventListener.bind(events),
    removeEventListener: events.removeEventListener.bind(events),
  };
}
