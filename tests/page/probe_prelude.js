// Helpers in scope of every probe: waiting, clicking and reading the page's
// state as plain data the C++ side compares.
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const byId = (id) => document.getElementById(id);

// Waits for the page to reach a state, for as long as the test's time limit
// (testDeadline, set by the page host) allows, however slow the machine.
async function until(test, what) {
  while (!test()) {
    if (Date.now() > testDeadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(10);
  }
}

// Every backend call the page has made so far has been answered, and the
// page's own handling of those answers has run.
const settled = () => window.shell.invoke("page_host_settled");

// The page as it stands has been laid out and painted: fonts and images
// loaded, and two frames drawn since.
async function painted() {
  await document.fonts.ready;
  await until(() => [...document.images].every((image) => image.complete), "the page's images");
  for (let frame = 0; frame < 2; ++frame) await new Promise((resolve) => requestAnimationFrame(resolve));
}

// The list has been shown, or its failure reported.
const listShown = () => until(() => byId("apps").children.length > 0 || byId("status").textContent.includes("("),
  "the app list");
// The install call has settled: Close is enabled again and labelled anew.
const runOver = () => until(() => byId("install").hidden, "the end of the run");

function button(el) {
  const rect = el.getBoundingClientRect();
  return {
    text: el.textContent,
    disabled: el.disabled,
    hidden: el.hidden,
    width: rect.width,
    // Distance from the footer's right edge.
    rightGap: document.querySelector("footer").getBoundingClientRect().right - rect.right,
    classes: el.className,
  };
}

const rowOf = (name) => [...byId("apps").children].find((li) => li.querySelector("input").getAttribute("aria-label") === name);

function row(li) {
  const box = li.querySelector("input");
  const title = li.querySelector("h2");
  const tags = title.querySelectorAll("span");
  const state = li.querySelector(".state");
  const bar = li.querySelector(".bar");
  const open = li.querySelectorAll("button.open");
  return {
    classes: li.className,
    label: box.getAttribute("aria-label"),
    checked: box.checked,
    boxDisabled: box.disabled,
    name: title.firstChild.nodeType === Node.TEXT_NODE ? title.firstChild.textContent : null,
    tags: [...tags].map((t) => `${t.className}: ${t.textContent}`),
    elements: li.querySelectorAll("*").length,
    summary: li.querySelector("p").textContent,
    state: state.textContent,
    stateClasses: state.className,
    bar: bar && { classes: bar.className, width: bar.firstElementChild.style.width,
      fill: bar.firstElementChild.getBoundingClientRect().width / bar.getBoundingClientRect().width },
    bars: li.querySelectorAll(".bar").length,
    open: [...open].map((b) => b.textContent),
    text: li.textContent,
  };
}

function page() {
  return {
    lang: document.documentElement.lang,
    lead: byId("lead").textContent,
    status: byId("status").textContent,
    install: button(byId("install")),
    close: button(byId("close")),
    home: button(byId("home")),
    rows: [...byId("apps").children].map(row),
  };
}

// Records every distinct state line and bar a row goes through, keyed by the
// row's app name, so fast event sequences are seen step by step.
function watchRows() {
  const seen = {};
  const note = () => {
    for (const li of byId("apps").children) {
      const r = row(li);
      const bar = r.bar ? `${r.bar.classes} ${r.bar.width} fill ${Math.round(r.bar.fill * 100)}` : "no bar";
      const entry = `${r.stateClasses}|${r.state}|${bar}|${r.open.length}`;
      const list = (seen[r.label] ??= []);
      if (list[list.length - 1] !== entry) list.push(entry);
    }
  };
  note();
  new MutationObserver(note).observe(byId("apps"), { subtree: true, childList: true, attributes: true, characterData: true });
  return seen;
}
