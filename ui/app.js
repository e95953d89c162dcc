// The page's behaviour. The backend does all the work through its four
// commands; this script only presents what they answer and report.
(() => {
  "use strict";

  // Must equal the prefix that the backend's open_url accepts; a test keeps
  // the two in step.
  const HOME_PAGE_PREFIX = "https://orvel.example/";
  const WEB_DOMAIN = new URL(HOME_PAGE_PREFIX).host;

  const TEXTS = {
    ko: {
      lead: "설치할 프로그램을 고르세요. 서버에서 최신 버전을 받아 확인한 뒤 설치해요.",
      install: "설치하기",
      installing: "설치하는 중…",
      close: "닫기",
      finish: "완료",
      loading: "프로그램 목록을 불러오는 중…",
      loadFailed: "목록을 불러오지 못했어요. 인터넷 연결을 확인하고 다시 열어 주세요.",
      installed: (v) => `설치됨 ${v} · 최신 버전이에요`,
      update: (from, to) => `업데이트 ${from} → ${to}`,
      latest: (v, mb) => `최신 ${v} · ${mb}MB`,
      soon: "아직 배포 전이에요",
      reinstall: "다시 설치해요 (같은 버전으로 덮어써요)",
      allCurrent: "모두 최신 버전이에요. 다시 설치하려면 체크하세요.",
      pickHint: "설치할 프로그램을 체크하세요.",
      offline: "지금은 받을 수 없어요",
      downloading: (p) => `받는 중… ${p}%`,
      verifying: "서명 확인 중…",
      installingApp: "설치 중…",
      done: (v) => `설치했어요 (${v})`,
      failed: "설치하지 못했어요",
      open: "열기",
      allDone: "모두 끝났어요. 시작 메뉴의 orvel 폴더에서도 열 수 있어요.",
      someFailed: `일부를 설치하지 못했어요. 잠시 뒤 다시 시도하거나 ${WEB_DOMAIN}로 문의해 주세요.`,
      picked: (n) => `${n}개 선택`,
    },
    en: {
      lead: "Pick the apps to install. orvel Setup downloads the latest versions, verifies them and installs them.",
      install: "Install",
      installing: "Installing…",
      close: "Close",
      finish: "Done",
      loading: "Loading the app list…",
      loadFailed: "Couldn't load the app list. Check your internet connection and open orvel Setup again.",
      installed: (v) => `Installed ${v} · up to date`,
      update: (from, to) => `Update ${from} → ${to}`,
      latest: (v, mb) => `Latest ${v} · ${mb} MB`,
      soon: "Not released yet",
      reinstall: "Will reinstall (same version)",
      allCurrent: "Everything is up to date. Tick an app to reinstall it.",
      pickHint: "Tick the apps to install.",
      offline: "Not available right now",
      downloading: (p) => `Downloading… ${p}%`,
      verifying: "Checking the signature…",
      installingApp: "Installing…",
      done: (v) => `Installed (${v})`,
      failed: "Couldn't install",
      open: "Open",
      allDone: "All done. You'll also find the apps in the Start menu.",
      someFailed: `Some apps couldn't be installed. Try again later or contact us at ${WEB_DOMAIN}.`,
      picked: (n) => `${n} selected`,
    },
  };

  const bridge = window.shell;
  const invoke = bridge.invoke.bind(bridge);
  const Channel = bridge.Channel;
  const currentWindow = bridge.currentWindow;

  // Korean for "ko" as a whole first subtag, in any letter case: "ko-KR" and
  // "ko.x" qualify, "kok" (another language), "ko1" and "ko_KR" do not.
  const lang = /^[Kk][Oo](?![A-Za-z0-9_])/.test(String(navigator.language ?? "")) ? "ko" : "en";
  const T = TEXTS[lang];

  const rows = new Map();
  let busy = false;

  const lead = document.getElementById("lead");
  const apps = document.getElementById("apps");
  const status = document.getElementById("status");
  const home = document.getElementById("home");
  const closeButton = document.getElementById("close");
  const installButton = document.getElementById("install");

  // null, a missing key, "", false and 0 all mean "not there".
  function present(value) {
    return value === true ||
      (typeof value === "string" && value !== "") ||
      (typeof value === "number" && value !== 0);
  }

  function text(value) {
    return value === null || value === undefined ? "" : String(value);
  }

  // The bridge rejects with the backend's error string; anything thrown here
  // is an Error.
  function errorText(error) {
    if (typeof error === "string") return error;
    if (error instanceof Error) return error.message;
    return String(error);
  }

  function ignoreOutcome(result) {
    Promise.resolve(result).catch(() => {});
  }

  function isCurrent(app) {
    return present(app.installed) && !present(app.update);
  }

  function titleTag(app) {
    const tag = document.createElement("span");
    if (present(app.available)) {
      if (present(app.update)) {
        tag.className = "tag";
        tag.textContent = T.update(text(app.installed), text(app.version));
      } else if (present(app.installed)) {
        tag.className = "tag";
        tag.textContent = T.installed(text(app.installed));
      } else {
        // Decimal megabytes, halves rounded up.
        const mb = Math.round((Number(app.size) || 0) / 1000000);
        tag.className = "meta";
        tag.textContent = T.latest(text(app.version), mb);
      }
    } else {
      tag.className = "meta";
      tag.textContent = present(app.comingSoon) ? T.soon : T.offline;
    }
    return tag;
  }

  // Builds every row before touching the page, so an answer that cannot be
  // shown leaves the list as it was.
  function render(list) {
    const built = [];
    for (const app of list) {
      const available = present(app.available);
      const current = isCurrent(app);

      const row = document.createElement("li");
      row.className = available ? "app" : "app disabled";

      const box = document.createElement("input");
      box.type = "checkbox";
      box.disabled = !available;
      box.checked = available && !current;
      box.setAttribute("aria-label", text(app.name));

      const body = document.createElement("div");
      const title = document.createElement("h2");
      title.append(text(app.name), titleTag(app));
      const summary = document.createElement("p");
      summary.textContent = text(app.summary);
      const state = document.createElement("div");
      state.className = "state";
      body.append(title, summary, state);
      row.append(box, body);

      const record = { app, row, box, body, state, bar: null };
      const changed = () => {
        if (current) setState(app.id, box.checked ? T.reinstall : "", "");
        updateButton();
      };
      box.addEventListener("change", changed);
      row.addEventListener("click", (event) => {
        // The box toggles itself and reports through its change event.
        if (busy || box.disabled || event.target === box) return;
        if (event.target instanceof Element && event.target.closest("button")) return;
        box.checked = !box.checked;
        changed();
      });
      built.push(record);
    }

    apps.replaceChildren();
    rows.clear();
    for (const record of built) {
      apps.append(record.row);
      rows.set(record.app.id, record);
    }
    updateButton();
  }

  async function load() {
    status.textContent = T.loading;
    try {
      render(await invoke("list_apps", { lang }));
    } catch (error) {
      status.textContent = `${T.loadFailed} (${errorText(error)})`;
    }
  }

  function picked() {
    const ids = [];
    for (const [id, record] of rows) {
      if (record.box.checked && !record.box.disabled) ids.push(id);
    }
    return ids;
  }

  function updateButton() {
    const n = picked().length;
    installButton.disabled = busy || n === 0;
    if (busy || rows.size === 0) return;
    if (n > 0) {
      status.textContent = T.picked(n);
    } else if ([...rows.values()].every(({ app }) => present(app.available) && isCurrent(app))) {
      status.textContent = T.allCurrent;
    } else {
      status.textContent = T.pickHint;
    }
  }

  function setState(id, content, style) {
    const record = rows.get(id);
    if (!record) return;
    record.state.className = style ? `state ${style}` : "state";
    record.state.textContent = content;
    if (record.bar) {
      record.bar.remove();
      record.bar = null;
    }
  }

  // percent: a whole number for the determinate bar, null for the moving one.
  function setBar(id, percent) {
    const record = rows.get(id);
    if (!record) return;
    if (!record.bar) {
      record.bar = document.createElement("div");
      record.bar.className = "bar";
      record.bar.append(document.createElement("i"));
      record.body.append(record.bar);
    }
    record.bar.classList.toggle("indeterminate", percent === null);
    // Clearing the width lets the style's width for the moving fill apply.
    record.bar.firstElementChild.style.width = percent === null ? "" : `${percent}%`;
  }

  function addOpenButton(id) {
    const record = rows.get(id);
    if (!record) return;
    const open = document.createElement("button");
    open.type = "button";
    open.className = "open";
    open.textContent = T.open;
    open.addEventListener("click", () => {
      invoke("launch", { id }).catch((error) => setState(id, errorText(error), "error"));
    });
    record.body.append(open);
  }

  async function install() {
    const ids = picked();
    if (ids.length === 0) return;

    // All of this happens before the call, so a second press finds the
    // button disabled and every box out of the picked set.
    busy = true;
    for (const record of rows.values()) record.box.disabled = true;
    installButton.disabled = true;
    installButton.textContent = T.installing;
    closeButton.disabled = true;
    status.textContent = "";

    let failures = 0;
    const channel = new Channel();
    channel.onmessage = (message) => {
      if (message === null || typeof message !== "object") return;
      const id = message.id;
      switch (message.kind) {
        case "progress": {
          // Scale before dividing: 29 / 100 * 100 comes out a hair under 29.
          const scaled = present(message.total) ? (Number(message.received) || 0) * 100 / message.total : 0;
          setState(id, T.downloading(Math.floor(scaled)), "");
          setBar(id, Math.round(scaled));
          break;
        }
        case "verifying":
          setState(id, T.verifying, "");
          setBar(id, null);
          break;
        case "installing":
          setState(id, T.installingApp, "");
          setBar(id, null);
          break;
        case "done":
          setState(id, T.done(text(message.version)), "ok");
          addOpenButton(id);
          break;
        case "failed":
          failures += 1;
          setState(id, `${T.failed}: ${text(message.message)}`, "error");
          break;
        default:
          break;
      }
    };

    try {
      await invoke("install", { ids, onEvent: channel });
    } catch {
      // The rows keep what the events showed; the summary reports the rest.
      failures += 1;
    }

    busy = false;
    status.textContent = failures > 0 ? T.someFailed : T.allDone;
    installButton.hidden = true;
    closeButton.disabled = false;
    closeButton.textContent = T.finish;
    closeButton.classList.add("primary");
  }

  document.documentElement.lang = lang;
  lead.textContent = T.lead;
  installButton.textContent = T.install;
  closeButton.textContent = T.close;
  installButton.addEventListener("click", install);
  closeButton.addEventListener("click", () => ignoreOutcome(currentWindow.close()));
  home.addEventListener("click", () => {
    ignoreOutcome(invoke("open_url", { url: `${HOME_PAGE_PREFIX}${lang === "ko" ? "ko/" : ""}products` }));
  });
  document.addEventListener("contextmenu", (event) => event.preventDefault());
  load();
})();
