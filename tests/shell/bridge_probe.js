// Drives window.shell as the page does and writes what it saw, as JSON, into
// the element #result, for the test to read from the dumped document.
async function rejection(promise) {
  try {
    return { resolved: await promise };
  } catch (e) {
    return { rejected: e, type: typeof e };
  }
}

async function probe() {
  const out = { present: typeof window.shell === "object" && window.shell !== null };
  if (!out.present) return out;
  const { invoke, Channel, currentWindow } = window.shell;

  out.answer = await invoke("echo", { a: [1, "x"], s: "<é>" });
  out.defaultArgs = await invoke("echo");
  out.error = await rejection(invoke("fail", {}));
  out.notFound = await rejection(invoke("nothing"));

  const before = backendSaw.length;
  const unwritable = await rejection(invoke("echo", { big: 1n }));
  out.unwritable = { type: unwritable.type, reachedBackend: backendSaw.length !== before };

  const stream = new Channel();
  const got = [];
  stream.onmessage = (message) => got.push(message.n);
  const streamed = await invoke("stream", { onEvent: stream, count: 200 });
  out.stream = { answer: streamed, got: got, reference: backendSaw[backendSaw.length - 1].args.onEvent };

  const a = new Channel();
  const b = new Channel();
  const silent = new Channel();
  const routed = [];
  a.onmessage = (message) => routed.push(["a", message]);
  b.onmessage = (message) => routed.push(["b", message]);
  await invoke("route", { a: a, b: b, silent: silent });
  out.routed = routed;
  out.channelIds = [a.id, b.id, silent.id].map((id) => id - stream.id);

  const settled = [];
  const first = invoke("later").then((value) => settled.push(["first", value]));
  const second = invoke("release").then((value) => settled.push(["second", value]));
  await Promise.all([first, second]);
  out.settled = settled;

  out.noise = await invoke("noise");

  out.close = await currentWindow.close();
  out.closeCall = backendSaw[backendSaw.length - 1];

  const shell = window.shell;
  try {
    shell.invoke = null;
  } catch (e) {}
  const replaced = shell.invoke !== invoke;
  try {
    window.shell = {};
  } catch (e) {}
  const again = document.createElement("script");
  again.textContent = document.getElementById("bridge").textContent;
  document.head.appendChild(again);
  out.fixed = { frozen: Object.isFrozen(shell), replaced: replaced, same: window.shell === shell };
  out.carrierSaw = [...new Set(carrierSaw)];
  return out;
}

probe().then(
  (out) => { document.getElementById("result").textContent = JSON.stringify(out); },
  (e) => { document.getElementById("result").textContent = JSON.stringify({ failed: String(e) }); });
