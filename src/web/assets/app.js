// Orvane web console. Every text on the page is a Chinese catalogue key passed through t(),
// which the module answers with its English rows. Text from the server (names, log lines) is only
// ever set as text, never as markup.
"use strict";

const state = {
  lang: "zh-CN",
  english: {},
  csrf: "",
  login: "password",
  page: "overview",
  status: null,
  history: { cpu: [], mem: [] },
  log: { last: 0, lines: [] },
  follow: true,
  busy: new Set(),
  offline: false,
  update: null,
  timers: [],
  admin: null,          // the watched server's administration: target, token present
  sessions: null,       // its sessions and saves
  options: null,        // its options and those waiting for a load
  claim: null,          // whether it is claimed, asked when the token form opens
  consoleLines: [],     // what the remote console showed
  consoleHistory: [],   // the commands sent, oldest first
  consoleAt: -1,        // the command shown while walking the history; -1: the one being typed
};

const PAGES = ["overview", "servers", "sessions", "console", "backups", "blueprints", "log", "about"];

// ---------- texts ----------

function t(chinese, ...args) {
  let text = (state.lang === "en" && state.english[chinese]) || chinese;
  for (const arg of args) {
    text = text.replace("{}", String(arg));
  }
  return text;
}

// The tab bar's short words; the page titles are the program's own page names.
function tabLabel(page) {
  switch (page) {
    case "overview": return t("概览");
    case "servers": return t("服务器");
    case "sessions": return t("存档");
    case "console": return t("控制台");
    case "backups": return t("备份");
    case "blueprints": return t("蓝图");
    case "log": return t("日志");
    default: return t("关于");
  }
}

function pageTitle(page) {
  switch (page) {
    case "overview": return t("运行概览");
    case "servers": return t("监控服务器");
    case "sessions": return t("🎮 会话与存档");
    case "console": return t("⌨️ 远程控制台");
    case "backups": return t("备份管理");
    case "blueprints": return t("蓝图管理");
    case "log": return t("操作日志");
    default: return t("关于");
  }
}

// ---------- DOM ----------

function h(tag, props, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(props || {})) {
    if (value === undefined || value === null || value === false) continue;
    if (key === "class") node.className = value;
    else if (key === "text") node.textContent = value;
    else if (key.startsWith("on")) node.addEventListener(key.slice(2), value);
    else node.setAttribute(key, value === true ? "" : value);
  }
  for (const child of children.flat()) {
    if (child === null || child === undefined || child === false) continue;
    node.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
  return node;
}

const ICONS = {
  overview: "M4 13h6V4H4v9Zm0 7h6v-5H4v5Zm10 0h6v-9h-6v9Zm0-16v5h6V4h-6Z",
  servers: "M4 5h16v5H4zM4 14h16v5H4zM7.5 7.5h.01M7.5 16.5h.01",
  backups: "M4 7h16v13H4zM3 4h18v3H3zM9 11h6",
  blueprints: "m12 3 9 5-9 5-9-5 9-5Zm-9 9 9 5 9-5M3 16l9 5 9-5",
  log: "M5 6h14M5 10h14M5 14h9M5 18h6",
  about: "M12 21a9 9 0 1 0 0-18 9 9 0 0 0 0 18Zm0-12.5h.01M11 12h1v5h1",
  logout: "M15 4h3a2 2 0 0 1 2 2v12a2 2 0 0 1-2 2h-3M10 17l5-5-5-5M15 12H4",
  upload: "M12 16V4m0 0-4 4m4-4 4 4M5 16v3h14v-3",
  download: "M12 4v12m0 0-4-4m4 4 4-4M5 20h14",
  trash: "M4 7h16M10 11v6M14 11v6M6 7l1 13h10l1-13M9 7V4h6v3",
  sessions: "M5 4h11l3 3v13H5zM8 4v5h7V4M8 14h8M8 17h5",
  console: "M4 5h16v14H4zM7 9l3 3-3 3M12 15h5",
};

function icon(name) {
  const ns = "http://www.w3.org/2000/svg";
  const svg = document.createElementNS(ns, "svg");
  svg.setAttribute("viewBox", "0 0 24 24");
  svg.setAttribute("fill", "none");
  svg.setAttribute("stroke", "currentColor");
  svg.setAttribute("stroke-width", "1.8");
  svg.setAttribute("stroke-linecap", "round");
  svg.setAttribute("stroke-linejoin", "round");
  svg.setAttribute("aria-hidden", "true");
  const path = document.createElementNS(ns, "path");
  path.setAttribute("d", ICONS[name]);
  svg.append(path);
  return svg;
}

const app = () => document.getElementById("app");
const $ = (id) => document.getElementById(id);

function formatBytes(bytes) {
  if (bytes < 1024) return bytes + " B";
  const units = ["KB", "MB", "GB", "TB"];
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return value.toFixed(value < 10 ? 1 : 0) + " " + units[unit];
}

// ---------- talking to the console ----------

class Unauthorized extends Error {}

async function api(method, path, body) {
  const headers = { "X-Console-Language": state.lang };
  const options = { method, headers, credentials: "same-origin", cache: "no-store" };
  if (method === "POST") {
    headers["X-CSRF-Token"] = state.csrf;
    if (body instanceof FormData) {
      options.body = body;
    } else {
      headers["Content-Type"] = "application/json";
      options.body = JSON.stringify(body || {});
    }
  }
  let response;
  try {
    response = await fetch(path, options);
  } catch (error) {
    setOffline(true);
    throw error;
  }
  setOffline(false);
  let data = {};
  try {
    data = await response.json();
  } catch (error) {
    data = {};
  }
  if (response.status === 401 && path !== "/api/login") {
    showLogin();
    throw new Unauthorized();
  }
  return { ok: response.ok, status: response.status, data };
}

function setOffline(offline) {
  if (state.offline === offline) return;
  state.offline = offline;
  const banner = $("offline");
  if (banner) banner.classList.toggle("hidden", !offline);
}

async function loadTexts() {
  try {
    const response = await fetch("/api/texts", { cache: "no-store" });
    state.english = (await response.json()).en || {};
  } catch (error) {
    state.english = {};
  }
}

function chooseLanguage(lang) {
  state.lang = lang === "en" ? "en" : "zh-CN";
  try {
    localStorage.setItem("orvane.lang", state.lang);
  } catch (error) {
    // private mode: the choice lasts for this visit
  }
  document.documentElement.lang = state.lang;
}

// ---------- toast and dialog ----------

let toastTimer = 0;
function toast(text, bad) {
  let node = $("toast");
  if (!node) {
    node = h("div", { id: "toast", class: "toast", role: "status", "aria-live": "polite" });
    document.body.append(node);
  }
  node.textContent = text;
  node.classList.toggle("bad", !!bad);
  node.classList.add("show");
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => node.classList.remove("show"), 3200);
}

function confirmDialog(title, message, confirmText, danger) {
  return new Promise((resolve) => {
    const close = (answer) => {
      scrim.remove();
      document.removeEventListener("keydown", onKey);
      resolve(answer);
    };
    const onKey = (event) => {
      if (event.key === "Escape") close(false);
    };
    const yes = h("button", { class: "btn " + (danger ? "danger" : "primary"), id: "dialog-yes", onclick: () => close(true) }, confirmText);
    const scrim = h("div", { class: "scrim", onclick: (event) => event.target === scrim && close(false) },
      h("div", { class: "dialog", role: "dialog", "aria-modal": "true" },
        h("h3", { text: title }),
        h("p", { text: message }),
        h("div", { class: "buttons" },
          h("button", { class: "btn", id: "dialog-no", onclick: () => close(false) }, t("取消")),
          yes)));
    document.addEventListener("keydown", onKey);
    document.body.append(scrim);
    yes.focus();
  });
}

async function withBusy(key, work) {
  if (state.busy.has(key)) return;
  state.busy.add(key);
  render();
  try {
    await work();
  } catch (error) {
    if (!(error instanceof Unauthorized)) toast(t("连接已断开，正在重试…"), true);
  } finally {
    state.busy.delete(key);
    render();
  }
}

// ---------- login ----------

async function start() {
  try {
    const stored = localStorage.getItem("orvane.lang");
    if (stored) state.lang = stored;
  } catch (error) {
    // no storage: the program's language
  }
  await loadTexts();
  let session;
  try {
    session = (await (await fetch("/api/session", { cache: "no-store" })).json());
  } catch (error) {
    app().className = "booting";
    app().replaceChildren(h("p", { class: "muted", text: t("连接已断开，正在重试…") }));
    setTimeout(start, 3000);
    return;
  }
  let storedLang = null;
  try {
    storedLang = localStorage.getItem("orvane.lang");
  } catch (error) {
    storedLang = null;
  }
  chooseLanguage(storedLang || session.language);
  state.login = session.login;
  if (session.authenticated) {
    state.csrf = session.csrf;
    showShell();
  } else if (session.login === "none") {
    await logIn("");
  } else {
    showLogin();
  }
}

function languageSwitch(onChange) {
  return h("div", { class: "segmented", role: "group" },
    h("button", { class: state.lang === "zh-CN" ? "on" : "", onclick: () => onChange("zh-CN") }, "简体中文"),
    h("button", { class: state.lang === "en" ? "on" : "", onclick: () => onChange("en") }, "English"));
}

function showLogin(message) {
  stopPolling();
  state.csrf = "";
  document.title = "Orvane";
  const root = app();
  root.className = "";
  if (state.login === "password_missing") {
    root.replaceChildren(h("div", { class: "login" },
      h("div", { class: "card" },
        h("img", { src: "/assets/icon.png", alt: "" }),
        h("h1", { text: t("需要先设置登录密码") }),
        h("p", { text: t("这个 Web 控制端还没有登录密码。为了安全，没有密码时只允许本机访问。请在程序的「服务器配置 → 🌐 Web 控制端」设置密码后再打开本页。") }),
        h("button", { class: "btn primary block", onclick: () => location.reload() }, t("🔄 刷新")),
        h("div", { class: "lang" }, languageSwitch((lang) => { chooseLanguage(lang); showLogin(); })))));
    return;
  }
  const field = h("input", {
    class: "field", id: "password", type: "password", autocomplete: "current-password",
    placeholder: t("登录密码"), "aria-label": t("登录密码"),
  });
  const error = h("div", { class: "form-error", id: "login-error", role: "alert", text: message || "" });
  const submit = h("button", { class: "btn primary block", id: "login-button", type: "submit" }, t("登录"));
  const form = h("form", {
    onsubmit: async (event) => {
      event.preventDefault();
      submit.disabled = true;
      const failure = await logIn(field.value);
      submit.disabled = false;
      if (failure) {
        error.textContent = failure;
        field.select();
      }
    },
  }, field, submit, error);
  root.replaceChildren(h("div", { class: "login" },
    h("div", { class: "card" },
      h("img", { src: "/assets/icon.png", alt: "" }),
      h("h1", { text: t("Orvane Web 控制端") }),
      h("p", { text: t("请输入登录密码") }),
      form,
      h("div", { class: "lang" }, languageSwitch((lang) => { chooseLanguage(lang); showLogin(error.textContent); })))));
  field.focus();
}

async function logIn(password) {
  let result;
  try {
    result = await api("POST", "/api/login", { password });
  } catch (error) {
    return t("连接已断开，正在重试…");
  }
  if (!result.ok) {
    if (result.status === 403 && state.login !== "password") {
      state.login = "password_missing";
      showLogin();
      return "";
    }
    return result.data.error || t("登录失败");
  }
  state.csrf = result.data.csrf;
  showShell();
  return "";
}

async function logOut() {
  try {
    await api("POST", "/api/logout");
  } catch (error) {
    // the session ends on the console's side anyway when it idles
  }
  state.status = null;
  if (state.login === "none") {
    location.reload();
  } else {
    showLogin();
  }
}

// ---------- shell ----------

function showShell() {
  const hash = location.hash.replace("#", "");
  state.page = PAGES.includes(hash) ? hash : "overview";
  const root = app();
  root.className = "";
  root.replaceChildren(h("div", { class: "shell" },
    h("header", { class: "topbar" },
      h("img", { class: "logo", src: "/assets/icon.png", alt: "" }),
      h("div", { class: "brand" }, h("b", { text: "Orvane" }), h("span", { id: "subtitle" })),
      h("button", {
        class: "icon-btn", id: "lang-button", title: t("切换语言"), "aria-label": t("切换语言"),
        onclick: () => { chooseLanguage(state.lang === "en" ? "zh-CN" : "en"); showShell(); },
      }, state.lang === "en" ? "中" : "EN"),
      state.login === "none" ? null : h("button", {
        class: "icon-btn", id: "logout-button", title: t("退出登录"), "aria-label": t("退出登录"), onclick: logOut,
      }, icon("logout"))),
    h("div", { id: "offline", class: "banner hidden", text: t("连接已断开，正在重试…") }),
    h("nav", { class: "tabs", "aria-label": t("页面") },
      PAGES.map((page) => h("button", {
        class: "tab" + (page === state.page ? " active" : ""), id: "tab-" + page, "data-page": page,
        onclick: () => go(page),
        title: pageTitle(page),
      }, icon(page), h("span", { text: tabLabel(page) })))),
    h("main", { id: "main" })));
  render();
  startPolling();
  refreshPage();
}

function go(page) {
  state.page = page;
  history.replaceState(null, "", "#" + page);
  for (const tab of document.querySelectorAll(".tab")) {
    tab.classList.toggle("active", tab.dataset.page === page);
  }
  window.scrollTo(0, 0);
  render();
  refreshPage();
}

window.addEventListener("hashchange", () => {
  const hash = location.hash.replace("#", "");
  if (PAGES.includes(hash) && hash !== state.page && $("main")) go(hash);
});

// ---------- polling ----------

function stopPolling() {
  for (const timer of state.timers) clearInterval(timer);
  state.timers = [];
}

function every(ms, work) {
  state.timers.push(setInterval(() => {
    if (document.visibilityState === "visible") work().catch(() => {});
  }, ms));
}

function startPolling() {
  stopPolling();
  every(2000, refreshStatus);
  every(6000, async () => { if (state.page === "overview") await refreshHistory(); });
  every(1500, async () => { if (state.page === "log") await refreshLog(); });
  every(2000, async () => { if (state.update && state.update.checking) await refreshUpdate(); });
  every(10000, async () => {
    if (state.page === "backups") await refreshBackups();
    if (state.page === "blueprints") await refreshBlueprints();
  });
}

document.addEventListener("visibilitychange", () => {
  if (document.visibilityState === "visible" && state.csrf) {
    refreshStatus().catch(() => {});
    refreshPage();
  }
});

async function refreshStatus() {
  const result = await api("GET", "/api/status");
  if (result.ok) {
    state.status = result.data;
    renderLive();
  }
}

async function refreshHistory() {
  const result = await api("GET", "/api/history");
  if (result.ok) {
    state.history = result.data;
    drawChart();
  }
}

async function refreshLog() {
  const result = await api("GET", "/api/log?after=" + state.log.last);
  if (!result.ok) return;
  const fresh = result.data.lines || [];
  if (result.data.last < state.log.last) state.log.lines = [];  // the program started anew
  state.log.last = result.data.last;
  if (fresh.length) {
    state.log.lines = state.log.lines.concat(fresh).slice(-1000);
    appendLog(fresh);
  }
}

async function refreshServers() {
  const result = await api("GET", "/api/servers");
  if (result.ok) {
    state.servers = result.data;
    if (state.page === "servers") render();
  }
}

async function refreshBackups() {
  const result = await api("GET", "/api/backups");
  if (result.ok) {
    state.backups = result.data;
    if (state.page === "backups") render();
  }
}

async function refreshBlueprints() {
  const result = await api("GET", "/api/blueprints");
  if (result.ok) {
    state.blueprints = result.data;
    if (state.page === "blueprints") render();
  }
}

async function refreshUpdate() {
  const result = await api("GET", "/api/update");
  if (result.ok) {
    state.update = result.data;
    if (state.page === "about") render();
  }
}

function refreshPage() {
  const work = {
    overview: async () => { await refreshStatus(); await refreshHistory(); },
    servers: async () => { await refreshStatus(); await refreshServers(); },
    backups: refreshBackups,
    blueprints: refreshBlueprints,
    log: refreshLog,
    about: refreshUpdate,
    sessions: refreshSessions,
    console: refreshAdmin,
  }[state.page];
  work().catch(() => {});
}

// ---------- rendering ----------

function render() {
  const main = $("main");
  if (!main) return;
  const builders = {
    overview: renderOverview,
    servers: renderServers,
    backups: renderBackups,
    blueprints: renderBlueprints,
    log: renderLog,
    about: renderAbout,
    sessions: renderSessions,
    console: renderConsole,
  };
  document.title = pageTitle(state.page) + " · Orvane";
  main.replaceChildren(h("h1", { class: "page-title", text: pageTitle(state.page) }), builders[state.page]());
  if (state.page === "overview") drawChart();
  if (state.page === "log") scrollLog();
  if (state.page === "console") scrollConsole();
}

// The parts that change with every status answer, without rebuilding the page.
function renderLive() {
  const status = state.status;
  const subtitle = $("subtitle");
  if (subtitle && status) {
    subtitle.textContent = status.monitored ? status.monitored.name + " · " + status.monitored.host + ":" + status.monitored.port : "";
  }
  if (state.page === "overview" || state.page === "servers") render();
}

function serverState(status) {
  if (!status) return { text: t("检测中..."), tone: "" };
  if (status.answering) return { text: t("运行中"), tone: "ok" };
  // The server says on its query port that it loads a save: its HTTPS API is silent meanwhile.
  if (status.query_state === "loading") return { text: t("加载中"), tone: "warn" };
  if (status.running) return { text: t("进程运行中，API 未响应"), tone: "warn" };
  return { text: t("已停止"), tone: "bad" };
}

function playersText(status) {
  if (!status) return t("暂无数据");
  if (status.players.names.length) return null;
  if (status.players.count > 0) return t("{} 名玩家在线（API未返回名称）", status.players.count);
  return status.answering ? t("暂无在线玩家") : t("暂无数据");
}

async function serverAction(kind) {
  const prompts = {
    start: [t("启动服务器"), t("确定要启动服务器吗？"), t("▶ 启动")],
    stop: [t("停止服务器"), t("确定要停止服务器吗？在线玩家将断开连接。"), t("⏹ 停止")],
    restart: [t("重启服务器"), t("确定要重启服务器吗？在线玩家将断开连接。"), t("🔄 重启")],
  }[kind];
  if (!(await confirmDialog(prompts[0], prompts[1], prompts[2], kind !== "start"))) return;
  await withBusy("server", async () => {
    const result = await api("POST", "/api/server/" + kind);
    toast(result.data.message || result.data.error || "", !result.ok);
    await refreshStatus();
  });
}

function tile(label, value, extra) {
  const long = String(value).length > 12;
  return h("div", { class: "tile" },
    h("div", { class: "label", text: label }),
    h("div", { class: "value" + (long ? " long" : ""), text: value }),
    extra || null);
}

function meter(kind, percent) {
  const bar = h("i");
  bar.style.width = Math.max(0, Math.min(100, percent)) + "%";
  return h("div", { class: "meter " + kind }, bar);
}

function renderOverview() {
  const status = state.status;
  const live = serverState(status);
  const busy = state.busy.has("server");
  const running = !!(status && (status.running || status.answering));
  const players = status ? status.players : { count: 0, max: 0, names: [] };
  const hero = h("section", { class: "card hero wide", id: "hero" },
    h("div", { class: "hero-top" },
      h("span", { class: "pill " + live.tone, id: "server-state", text: live.text }),
      status && status.monitored ? h("span", { class: "where mono", text: status.monitored.host + ":" + status.monitored.port }) : null),
    h("div", { class: "hero-name", id: "hero-name", text: (status && (status.server_name || (status.monitored && status.monitored.name))) || "--" }),
    h("div", { class: "hero-meta" },
      h("span", { text: t("存档名称") + ": " + (status ? status.save_name : "--") })),
    h("div", { class: "actions" },
      h("button", { class: "btn success", id: "start-button", disabled: busy || running, onclick: () => serverAction("start") }, t("▶ 启动")),
      h("button", { class: "btn", id: "stop-button", disabled: busy, onclick: () => serverAction("stop") }, t("⏹ 停止")),
      h("button", { class: "btn", id: "restart-button", disabled: busy || !running, onclick: () => serverAction("restart") }, t("🔄 重启"))));

  const tiles = h("div", { class: "tiles wide" },
    tile(t("在线玩家"), players.count + " / " + players.max),
    tile(t("游戏阶段"), status ? status.phase : "--"),
    tile(t("科技等级"), status ? status.tier : "--"),
    tile(t("当前里程碑"), status ? status.milestone : "--"),
    tile("CPU", status ? status.cpu.toFixed(1) + "%" : "--", meter("cpu", status ? status.cpu : 0)),
    tile(t("内存"), status ? status.mem.toFixed(1) + "%" : "--", meter("mem", status ? status.mem : 0)),
    tile(t("下次备份"), status && status.next_backup ? status.next_backup : t("未计划")),
    tile(t("游戏时长"), status ? status.duration : "--"));

  const chart = h("section", { class: "card" },
    h("h2", { text: t("📈 CPU / 内存占用趋势") }),
    h("div", { class: "legend" },
      h("span", { class: "cpu" }, h("i"), "CPU"),
      h("span", { class: "mem" }, h("i"), t("内存"))),
    h("div", { class: "chart" }, h("canvas", { id: "chart" }), h("div", { class: "empty hidden", id: "chart-empty", text: t("暂无监控数据，启动服务器后自动记录") })));

  const nobody = playersText(status);
  const list = h("div", { class: "list", id: "players" },
    nobody ? h("div", { class: "empty-line", text: nobody }) :
      players.names.map((name) => h("div", { class: "row" },
        h("div", { class: "avatar", text: Array.from(name)[0].toUpperCase() }),
        h("div", { class: "main" }, h("div", { class: "title", text: name })))));
  const people = h("section", { class: "card" },
    h("h2", {}, t("👥 在线玩家"), h("span", { class: "count", text: players.count + " / " + players.max })),
    list);
  return h("div", { class: "overview" }, hero, tiles, chart, people);
}

function drawChart() {
  const canvas = $("chart");
  if (!canvas) return;
  const box = canvas.getBoundingClientRect();
  const width = Math.round(box.width);
  const height = Math.round(box.height);
  if (width < 60 || height < 60) return;
  const ratio = window.devicePixelRatio || 1;
  canvas.width = width * ratio;
  canvas.height = height * ratio;
  const ctx = canvas.getContext("2d");
  ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
  ctx.clearRect(0, 0, width, height);
  const style = getComputedStyle(document.documentElement);
  const color = (name) => style.getPropertyValue(name).trim();
  const left = 36;
  const right = 8;
  const top = 8;
  const bottom = 8;
  const plotWidth = width - left - right;
  const plotHeight = height - top - bottom;
  ctx.font = "11px system-ui, sans-serif";
  ctx.textAlign = "right";
  ctx.textBaseline = "middle";
  ctx.lineWidth = 1;
  for (const percent of [0, 25, 50, 75, 100]) {
    const y = Math.round(top + plotHeight * (1 - percent / 100)) + 0.5;
    ctx.strokeStyle = color("--chart-grid");
    ctx.beginPath();
    ctx.moveTo(left, y);
    ctx.lineTo(width - right, y);
    ctx.stroke();
    ctx.fillStyle = color("--chart-text");
    ctx.fillText(percent + "%", left - 6, y);
  }
  const series = [[state.history.cpu || [], color("--chart-cpu")], [state.history.mem || [], color("--chart-mem")]];
  let drawn = false;
  for (const [values, stroke] of series) {
    if (values.length < 2) continue;
    drawn = true;
    const points = values.map((value, i) => [
      left + (plotWidth * i) / (values.length - 1),
      top + plotHeight * (1 - Math.max(0, Math.min(100, value)) / 100),
    ]);
    const gradient = ctx.createLinearGradient(0, top, 0, top + plotHeight);
    gradient.addColorStop(0, stroke + "33");
    gradient.addColorStop(1, stroke + "00");
    const trace = () => {
      ctx.moveTo(points[0][0], points[0][1]);
      for (let i = 1; i < points.length - 1; i += 1) {
        const midX = (points[i][0] + points[i + 1][0]) / 2;
        const midY = (points[i][1] + points[i + 1][1]) / 2;
        ctx.quadraticCurveTo(points[i][0], points[i][1], midX, midY);
      }
      ctx.lineTo(points[points.length - 1][0], points[points.length - 1][1]);
    };
    ctx.beginPath();
    trace();
    ctx.lineTo(points[points.length - 1][0], top + plotHeight);
    ctx.lineTo(points[0][0], top + plotHeight);
    ctx.closePath();
    ctx.fillStyle = gradient;
    ctx.fill();
    ctx.beginPath();
    trace();
    ctx.strokeStyle = stroke;
    ctx.lineWidth = 2;
    ctx.lineJoin = "round";
    ctx.stroke();
  }
  const empty = $("chart-empty");
  if (empty) empty.classList.toggle("hidden", drawn);
}

window.addEventListener("resize", () => drawChart());

function renderServers() {
  const data = state.servers;
  if (!data) return h("div", { class: "empty-line", text: t("加载中...") });
  const status = state.status;
  return h("div", { class: "servers" }, data.servers.map((server) => {
    const live = server.active ? serverState(status) : null;
    return h("section", { class: "card server-card" + (server.active ? " active" : ""), "data-index": server.index },
      h("div", { class: "head" },
        h("div", { class: "avatar", text: "#" + (server.index + 1) }),
        h("div", { class: "name", text: server.name || "#" + (server.index + 1) }),
        server.active ? h("span", { class: "badge", text: t("当前监控") }) : null),
      h("div", { class: "where mono", text: server.host + ":" + server.port }),
      live ? h("div", { class: "hero-top" },
        h("span", { class: "pill " + live.tone, text: live.text }),
        h("span", { class: "muted small", text: t("在线玩家") + ": " + status.players.count + " / " + status.players.max })) : null,
      live && status.answering ? h("dl", { class: "kv" },
        h("dt", { text: t("游戏阶段") }), h("dd", { text: status.phase }),
        h("dt", { text: t("科技等级") }), h("dd", { text: status.tier }),
        h("dt", { text: t("存档名称") }), h("dd", { text: status.save_name })) : null,
      server.active ? null : h("button", {
        class: "btn small", disabled: state.busy.has("select"),
        onclick: () => withBusy("select", async () => {
          const result = await api("POST", "/api/servers/select", { index: server.index });
          toast(result.data.message || result.data.error || "", !result.ok);
          state.history = { cpu: [], mem: [] };
          await refreshServers();
          await refreshStatus();
        }),
      }, t("监控此服务器")));
  }));
}

function renderBackups() {
  const data = state.backups;
  if (!data) return h("div", { class: "empty-line", text: t("加载中...") });
  const busy = state.busy.has("backup");
  const policy = h("section", { class: "card" },
    h("h2", { text: t("⏰ 自动备份") }),
    h("dl", { class: "kv" },
      h("dt", { text: t("自动备份") }),
      h("dd", { text: data.auto_enabled ? t("已开启，每 {} 分钟", data.interval) : t("未开启") }),
      h("dt", { text: t("下次备份:") }),
      h("dd", { id: "next-backup", text: data.next_backup || t("未计划") }),
      h("dt", { text: t("每个位置保留") }),
      h("dd", { text: t("{} 份", data.retain) })),
    h("button", {
      class: "btn primary block", id: "backup-button", disabled: busy,
      onclick: () => withBusy("backup", async () => {
        const result = await api("POST", "/api/backups/run");
        toast(result.data.message || result.data.error || "", !result.ok);
        await refreshBackups();
      }),
    }, busy ? t("正在备份...") : t("💾 立即备份")));
  const list = h("section", { class: "card" },
    h("h2", {}, t("📦 本地备份"), h("span", { class: "count", text: String(data.entries.length) })),
    h("div", { class: "list", id: "backup-list" },
      data.entries.length ? data.entries.map((entry) => h("div", { class: "row" },
        h("div", { class: "main" },
          h("div", { class: "title", text: entry.time }),
          h("div", { class: "sub mono", text: entry.location })),
        h("div", { class: "side muted small", text: formatBytes(entry.bytes) })))
        : h("div", { class: "empty-line", text: t("暂无备份") })));
  return h("div", {}, policy, list);
}

async function uploadBlueprints(input) {
  const files = Array.from(input.files || []);
  if (!files.length) {
    toast(t("请选择要上传的蓝图文件"), true);
    return;
  }
  await withBusy("upload", async () => {
    const form = new FormData();
    for (const file of files) form.append("file", file, file.name);
    const result = await api("POST", "/api/blueprints/upload", form);
    const lines = (result.data.files || []).map((file) => file.ok ? t("蓝图已上传: {}", file.saved_as) : file.name + ": " + file.error);
    toast(lines.join("\n") || result.data.error || "", !result.ok);
    input.value = "";
    await refreshBlueprints();
  });
}

function renderBlueprints() {
  const data = state.blueprints;
  if (!data) return h("div", { class: "empty-line", text: t("加载中...") });
  const parts = [];
  if (data.upload_enabled && data.folder_exists) {
    const input = h("input", { type: "file", id: "blueprint-file", accept: ".sbp,.sbpcfg", multiple: true });
    const chosen = h("div", { class: "chosen", id: "chosen-files" });
    input.addEventListener("change", () => {
      chosen.textContent = Array.from(input.files).map((file) => file.name).join(", ");
    });
    const drop = h("label", { class: "drop", for: "blueprint-file" },
      icon("upload"), h("b", { text: t("选择蓝图文件") }), h("span", { class: "muted small", text: t("一个蓝图包含 .sbp 和 .sbpcfg 两个文件，可一起选择") }), input);
    drop.addEventListener("dragover", (event) => { event.preventDefault(); drop.classList.add("over"); });
    drop.addEventListener("dragleave", () => drop.classList.remove("over"));
    drop.addEventListener("drop", (event) => {
      event.preventDefault();
      drop.classList.remove("over");
      input.files = event.dataTransfer.files;
      input.dispatchEvent(new Event("change"));
    });
    parts.push(h("section", { class: "card" },
      h("h2", { text: t("📤 上传蓝图") }),
      drop, chosen,
      h("button", { class: "btn primary block", id: "upload-button", disabled: state.busy.has("upload"), onclick: () => uploadBlueprints(input) },
        state.busy.has("upload") ? t("正在上传...") : t("📤 上传蓝图"))));
  } else if (!data.upload_enabled) {
    parts.push(h("div", { class: "note card", text: t("Web 端蓝图上传已关闭，可在程序的蓝图管理页开启") }));
  }
  const rows = data.files.map((file) => h("div", { class: "row file", "data-name": file.name },
    h("div", { class: "main" },
      h("div", { class: "title", text: file.name }),
      h("div", { class: "sub", text: (file.bytes / 1024).toFixed(1) + " KB · " + file.modified })),
    h("div", { class: "side" },
      h("a", {
        class: "btn small square", href: "/api/blueprints/file?name=" + encodeURIComponent(file.name), download: file.name,
        title: t("下载"), "aria-label": t("下载"),
      }, icon("download")),
      h("button", {
        class: "btn small square danger", title: t("删除"), "aria-label": t("删除"),
        onclick: async () => {
          if (!(await confirmDialog(t("确认删除"), t("确定要删除蓝图 \"{}\" 吗？", file.name), t("删除"), true))) return;
          await withBusy("delete", async () => {
            const result = await api("POST", "/api/blueprints/delete", { name: file.name });
            toast(result.ok ? t("蓝图已删除: {}", file.name) : result.data.error || "", !result.ok);
            await refreshBlueprints();
          });
        },
      }, icon("trash")))));
  parts.push(h("section", { class: "card" },
    h("h2", {}, t("📐 蓝图文件"), h("span", { class: "count", text: String(data.files.length) })),
    data.folder ? h("div", { class: "where mono", text: data.folder }) : null,
    h("div", { class: "list", id: "blueprint-list" },
      !data.folder_exists ? h("div", { class: "empty-line", text: t("未设置安装路径或蓝图目录不存在") }) :
        rows.length ? rows : h("div", { class: "empty-line", text: t("暂无蓝图文件") }))));
  return h("div", {}, parts);
}

function logTone(line) {
  if (/❌|失败|错误|failed|error/i.test(line)) return "err";
  if (/⚠️|🚫|warning/i.test(line)) return "warn";
  if (/✅/.test(line)) return "good";
  return "";
}

function logLine(line) {
  return h("div", { class: logTone(line), text: line });
}

function appendLog(lines) {
  const box = $("log");
  if (!box) return;
  const empty = $("log-empty");
  if (empty) empty.remove();
  for (const line of lines) box.append(logLine(line));
  while (box.childElementCount > 1000) box.firstElementChild.remove();
  scrollLog();
}

function scrollLog() {
  const box = $("log");
  if (box && state.follow) box.scrollTop = box.scrollHeight;
}

function renderLog() {
  const follow = h("input", { type: "checkbox", id: "follow" });
  follow.checked = state.follow;
  follow.addEventListener("change", () => {
    state.follow = follow.checked;
    scrollLog();
  });
  const box = h("div", { class: "log mono", id: "log", role: "log", "aria-live": "off" },
    state.log.lines.length ? state.log.lines.map(logLine) : h("div", { class: "muted", id: "log-empty", text: t("暂无日志") }));
  box.addEventListener("scroll", () => {
    const atEnd = box.scrollHeight - box.scrollTop - box.clientHeight < 24;
    if (atEnd !== state.follow) {
      state.follow = atEnd;
      follow.checked = atEnd;
    }
  });
  return h("section", { class: "card" },
    h("div", { class: "toolbar" },
      h("h2", { class: "grow", text: t("📋 实时日志") }),
      h("label", { class: "switch" }, follow, t("跟随最新"))),
    box);
}

function renderAbout() {
  const update = state.update;
  const checking = update && update.checking;
  let outcome = null;
  if (update && update.result && !checking) {
    const r = update.result;
    if (!r.reached) outcome = h("div", { class: "note", id: "update-result", text: t("无法连接到更新服务器，请检查网络连接") });
    else if (r.has_update) outcome = h("div", { class: "note", id: "update-result", text: t("发现新版本 {}（当前 {}），请在程序中更新", r.remote_version, r.local_version) });
    else outcome = h("div", { class: "note", id: "update-result", text: t("已是最新版本 {}（{}）", r.local_version, r.channel) });
  }
  const updateCard = h("section", { class: "card" },
    h("h2", { text: t("🔄 程序更新") }),
    outcome,
    h("button", {
      class: "btn block", id: "update-button", disabled: checking,
      onclick: async () => {
        try {
          const result = await api("POST", "/api/update/check");
          state.update = result.data;
          render();
        } catch (error) {
          // shown by the banner
        }
      },
    }, checking ? t("检查中...") : t("🔍 检查更新")));
  const languageCard = h("section", { class: "card" },
    h("h2", { text: t("🌐 语言") }),
    languageSwitch((lang) => { chooseLanguage(lang); showShell(); }),
    h("p", { class: "muted small", text: t("外观跟随本设备的浅色或深色设置。") }));
  const accountCard = state.login === "none" ? null : h("section", { class: "card" },
    h("h2", { text: t("🔐 登录") }),
    h("p", { class: "muted small", text: t("闲置 30 分钟后需要重新登录。") }),
    h("button", { class: "btn danger block", id: "logout-about", onclick: logOut }, t("退出登录")));
  return h("div", {},
    h("section", { class: "card" },
      h("div", { class: "hero-top" },
        h("img", { class: "logo", src: "/assets/icon.png", alt: "", width: 44, height: 44 }),
        h("div", {}, h("div", { class: "hero-name", text: "Orvane" }), h("div", { class: "muted small", text: t("Satisfactory 专用服务器管理器 · Web 控制端") })))),
    updateCard, languageCard, accountCard);
}

// ---------- the watched server's administration ----------

async function refreshAdmin() {
  const result = await api("GET", "/api/admin");
  if (result.ok) {
    state.admin = result.data;
    if (state.page === "sessions" || state.page === "console") render();
  }
}

async function refreshSessions() {
  await refreshAdmin();
  if (!state.admin || !state.admin.has_token) return;
  const [sessions, options] = await Promise.all([api("GET", "/api/admin/sessions"), api("GET", "/api/admin/options")]);
  state.sessions = sessions.ok ? sessions.data : { error: sessions.data.error || "" };
  state.options = options.ok ? options.data : { error: options.data.error || "" };
  if (state.page === "sessions") render();
}

// An action on the watched server; `after` reads the page again.
async function adminAction(key, path, body, after) {
  await withBusy(key, async () => {
    const result = await api("POST", path, body);
    toast(result.data.message || result.data.error || "", !result.ok);
    if (after) await after(result);
  });
}

function targetLine() {
  const admin = state.admin;
  return h("div", { class: "where mono", id: "admin-target", text: admin ? t("服务器: {}", admin.target) : "" });
}

function tokenCard() {
  const admin = state.admin;
  const claim = state.claim;
  const parts = [h("h2", { text: t("🔑 API Token") }), targetLine(),
    h("p", { class: "muted small", id: "token-state", text: admin && admin.has_token ? t("已保存 API Token。需要新的 Token 时可以再次获取。") : t("还没有 API Token：没有它就看不到玩家与游戏阶段，也无法存档与管理。") })];
  if (!claim) {
    parts.push(h("button", {
      class: "btn block", id: "token-button", disabled: state.busy.has("token"),
      onclick: () => withBusy("token", async () => {
        const result = await api("GET", "/api/admin/claim");
        if (!result.ok) {
          toast(result.data.error || "", true);
          return;
        }
        state.claim = result.data;
      }),
    }, t("🔑 获取 Token")));
    return h("section", { class: "card", id: "token-card" }, parts);
  }
  const name = h("input", { class: "field left", id: "claim-name", placeholder: t("服务器名称"), "aria-label": t("服务器名称") });
  const password = h("input", { class: "field left", id: "admin-password", type: "password", autocomplete: "off", placeholder: t("管理员密码"), "aria-label": t("管理员密码") });
  const repeat = h("input", { class: "field left", id: "admin-password-again", type: "password", autocomplete: "off", placeholder: t("再次输入管理员密码"), "aria-label": t("再次输入管理员密码") });
  parts.push(h("p", { class: "small", text: claim.claimed ? t("请输入服务器的管理员密码:") : t("这台服务器还没有认领。请给它起个名字并设置管理员密码（请牢记：本程序不会保存它）。") }));
  const form = h("div", { class: "upload" });
  if (!claim.claimed) form.append(name);
  form.append(password);
  if (!claim.claimed) form.append(repeat);
  parts.push(form);
  parts.push(h("div", { class: "actions two gap" },
    h("button", { class: "btn", onclick: () => { state.claim = null; render(); } }, t("取消")),
    h("button", {
      class: "btn primary", id: "token-submit", disabled: state.busy.has("token"),
      onclick: () => adminAction("token", "/api/admin/token",
        { server_name: name.value, password: password.value, repeat: claim.claimed ? password.value : repeat.value },
        async (result) => {
          if (result.ok) state.claim = null;
          await refreshSessions();
        }),
    }, claim.claimed ? t("登录并获取 Token") : t("认领并获取 Token"))));
  return h("section", { class: "card", id: "token-card" }, parts);
}

function saveRow(save) {
  const busy = state.busy.has("saves");
  return h("div", { class: "row file", "data-save": save.name },
    h("div", { class: "main" },
      h("div", { class: "title", text: save.name }),
      h("div", { class: "sub", text: save.duration + " · " + save.time })),
    h("div", { class: "side" },
      h("a", {
        class: "btn small square", href: "/api/admin/download?save=" + encodeURIComponent(save.name), download: save.name + ".sav",
        title: t("下载"), "aria-label": t("下载"),
      }, icon("download")),
      h("button", {
        class: "btn small", "data-action": "load", disabled: busy,
        onclick: async () => {
          if (!(await confirmDialog(t("加载存档"), t("确定让服务器加载存档「{}」吗？\n当前进度若未保存将会丢失，加载期间玩家会断开连接。", save.name), t("📂 加载存档"), true))) return;
          await adminAction("saves", "/api/admin/load", { save: save.name });
        },
      }, t("加载")),
      h("button", {
        class: "btn small square danger", "data-action": "delete", title: t("删除"), "aria-label": t("删除"), disabled: busy,
        onclick: async () => {
          if (!(await confirmDialog(t("确认删除"), t("确定从服务器上删除存档「{}」吗？此操作无法撤销。", save.name), t("删除"), true))) return;
          await adminAction("saves", "/api/admin/delete", { save: save.name }, refreshSessions);
        },
      }, icon("trash"))));
}

function savesCard() {
  const data = state.sessions;
  const busy = state.busy.has("saves");
  const name = h("input", { class: "field left", id: "save-name", placeholder: t("存档名称（留空则按时间命名）"), "aria-label": t("存档名称") });
  const saveNow = h("div", { class: "inline" }, name,
    h("button", {
      class: "btn primary", id: "save-button", disabled: busy,
      onclick: () => adminAction("saves", "/api/admin/save", { name: name.value }, refreshSessions),
    }, t("💾 立即存档")));
  let list;
  if (!data) list = h("div", { class: "empty-line", text: t("加载中...") });
  else if (data.error !== undefined) list = h("div", { class: "note", text: data.error });
  else {
    list = h("div", { class: "list", id: "save-list" }, data.sessions.flatMap((session) => [
      h("div", { class: "row session", "data-session": session.name },
        h("div", { class: "main" },
          h("div", { class: "title", text: "🗂 " + session.name }),
          h("div", { class: "sub", text: [session.current ? t("（当前）") : "", session.auto_load ? t("⭐ 启动时加载") : ""].join(" ").trim() || t("{} 个存档", session.saves.length) })),
        session.auto_load ? null : h("div", { class: "side" }, h("button", {
          class: "btn small", "data-action": "autoload", disabled: busy,
          onclick: () => adminAction("saves", "/api/admin/autoload", { session: session.name }, refreshSessions),
        }, t("⭐ 设为自动加载")))),
      ...session.saves.map(saveRow),
    ]));
  }
  const file = h("input", { type: "file", id: "save-file", accept: ".sav" });
  const chosen = h("div", { class: "chosen", id: "chosen-save" });
  file.addEventListener("change", () => { chosen.textContent = file.files.length ? file.files[0].name : ""; });
  const uploadName = h("input", { class: "field left", id: "upload-name", placeholder: t("服务器上的存档名称（留空则用文件名）"), "aria-label": t("存档名称") });
  const load = h("input", { type: "checkbox", id: "upload-load" });
  const upload = h("div", { class: "upload" },
    h("label", { class: "drop", for: "save-file" }, icon("upload"), h("b", { text: t("选择存档文件") }), file),
    chosen,
    uploadName,
    h("label", { class: "switch" }, load, t("上传后立即加载")),
    h("button", {
      class: "btn block", id: "upload-save-button", disabled: busy,
      onclick: () => {
        if (!file.files.length) {
          toast(t("请选择要上传的存档文件"), true);
          return undefined;
        }
        const form = new FormData();
        form.append("file", file.files[0], file.files[0].name);
        form.append("name", uploadName.value);
        form.append("load", load.checked ? "true" : "false");
        return adminAction("saves", "/api/admin/upload", form, refreshSessions);
      },
    }, busy ? t("处理中...") : t("⬆️ 上传存档")));
  return h("section", { class: "card" },
    h("h2", {}, t("🎮 会话与存档"), h("button", { class: "btn small push", id: "sessions-refresh", disabled: busy, onclick: () => withBusy("saves", refreshSessions) }, t("🔄 刷新"))),
    saveNow, list, upload);
}

// The options the page edits: the server's key, the field's name, its label.
const OPTION_FIELDS = [
  ["FG.AutosaveInterval", "autosave_minutes", "自动存档间隔（分钟）"],
  ["FG.DSAutoPause", "auto_pause", "没有玩家时暂停游戏"],
  ["FG.DSAutoSaveOnDisconnect", "save_on_disconnect", "玩家离开时存档"],
  ["FG.NetworkQuality", "network_quality", "网络质量"],
  ["FG.ServerRestartTimeSlot", "restart_minutes", "每日重启时间（分钟，自 0:00 起）"],
];
const QUALITIES = ["低", "普通", "高", "极高"];

function optionValue(key, text) {
  const number = Number(text);
  if (key === "FG.AutosaveInterval") return Math.round(number / 60);
  if (key === "FG.ServerRestartTimeSlot" || key === "FG.NetworkQuality") return Math.round(number);
  return String(text).toLowerCase() === "true";
}

function shownOption(key, text) {
  const value = optionValue(key, text);
  if (key === "FG.AutosaveInterval") return t("{} 分钟", value);
  if (key === "FG.NetworkQuality") return QUALITIES[value] ? t(QUALITIES[value]) : String(text);
  if (key === "FG.ServerRestartTimeSlot") return String(Math.floor(value / 60)).padStart(2, "0") + ":" + String(value % 60).padStart(2, "0");
  return value ? t("开") : t("关");
}

function optionsCard() {
  const data = state.options;
  const busy = state.busy.has("options");
  const title = h("h2", { text: t("⚙️ 服务器设置") });
  if (!data) return h("section", { class: "card" }, title, h("div", { class: "empty-line", text: t("加载中...") }));
  if (data.error !== undefined) return h("section", { class: "card" }, title, h("div", { class: "note", text: data.error }));
  const fields = {};
  const rows = OPTION_FIELDS.map(([key, name, label]) => {
    const value = optionValue(key, data.options[key]);
    let field;
    if (typeof value === "boolean") {
      field = h("input", { type: "checkbox", id: "option-" + name });
      field.checked = value;
    } else if (name === "network_quality") {
      field = h("select", { id: "option-" + name, class: "field left" },
        QUALITIES.map((text, index) => h("option", { value: String(index), text: t(text) })));
      field.value = String(value);
    } else {
      field = h("input", { type: "number", id: "option-" + name, class: "field left", min: name === "autosave_minutes" ? "1" : "0", max: "1440" });
      field.value = String(value);
    }
    fields[name] = [field, value];
    const waiting = data.pending[key];
    return h("div", { class: "option", "data-option": key },
      h("label", { class: "small", for: "option-" + name, text: t(label) }), field,
      waiting === undefined ? null : h("div", { class: "pending small", text: t("⏳ 待生效: {}（下次加载存档或重启后）", shownOption(key, waiting)) }));
  });
  const password = h("input", { class: "field left", id: "client-password", type: "password", autocomplete: "off", placeholder: t("留空则取消密码"), "aria-label": t("客户端密码") });
  return h("section", { class: "card", id: "options-card" },
    title,
    rows,
    h("button", {
      class: "btn primary block", id: "options-apply", disabled: busy,
      onclick: () => {
        const changed = {};
        for (const [name, [field, before]] of Object.entries(fields)) {
          const now = field.type === "checkbox" ? field.checked : Number(field.value);
          if (now !== before) changed[name] = now;
        }
        if (!Object.keys(changed).length) {
          toast(t("设置没有改动"));
          return undefined;
        }
        return adminAction("options", "/api/admin/options", { options: changed }, refreshSessions);
      },
    }, t("✅ 应用设置")),
    h("h2", { class: "gap", text: t("🔒 客户端密码") }),
    h("div", { class: "inline" }, password, h("button", {
      class: "btn", id: "client-password-button", disabled: busy,
      onclick: async () => {
        if (!password.value && !(await confirmDialog(t("客户端密码"), t("取消客户端密码后，任何人都可以加入这台服务器。继续吗？"), t("确定"), true))) return;
        await adminAction("options", "/api/admin/client-password", { password: password.value });
      },
    }, t("设置"))));
}

function renderSessions() {
  const admin = state.admin;
  if (!admin) return h("div", { class: "empty-line", text: t("加载中...") });
  if (!admin.supported) return h("div", { class: "note card", text: t("此程序不能管理服务器") });
  if (!admin.has_token) return h("div", {}, tokenCard());
  return h("div", {}, tokenCard(), savesCard(), optionsCard());
}

function consoleLine(line) {
  return h("div", { class: line.startsWith("> ") ? "command" : line.startsWith("❌") ? "err" : "", text: line });
}

function scrollConsole() {
  const box = $("console-output");
  if (box) box.scrollTop = box.scrollHeight;
}

async function runCommand(input) {
  const command = input.value.trim();
  if (!command || state.busy.has("command")) return;
  if (state.consoleHistory[state.consoleHistory.length - 1] !== command) state.consoleHistory.push(command);
  state.consoleHistory = state.consoleHistory.slice(-100);
  state.consoleAt = -1;
  await withBusy("command", async () => {
    const result = await api("POST", "/api/admin/command", { command });
    state.consoleLines.push("> " + command);
    state.consoleLines.push(result.ok ? (result.data.output || t("（命令已执行，没有输出）")) : "❌ " + (result.data.error || ""));
    state.consoleLines = state.consoleLines.slice(-1000);
  });
  const again = $("console-command");
  if (again) again.focus();
}

function renderConsole() {
  const admin = state.admin;
  if (!admin) return h("div", { class: "empty-line", text: t("加载中...") });
  if (!admin.supported) return h("div", { class: "note card", text: t("此程序不能管理服务器") });
  const box = h("div", { class: "log mono console", id: "console-output", role: "log" },
    state.consoleLines.length ? state.consoleLines.map(consoleLine) : h("div", { class: "muted", text: t("命令的输出显示在这里。命令通过服务器的 API 执行，需要管理员权限的 API Token。") }));
  const input = h("input", { class: "field left mono", id: "console-command", autocomplete: "off", autocapitalize: "off", spellcheck: "false", placeholder: t("输入控制台命令后按回车（↑/↓ 查看历史）"), "aria-label": t("控制台命令") });
  input.addEventListener("keydown", (event) => {
    const history = state.consoleHistory;
    if (event.key === "Enter") {
      event.preventDefault();
      runCommand(input);
    } else if ((event.key === "ArrowUp" || event.key === "ArrowDown") && history.length) {
      event.preventDefault();
      if (event.key === "ArrowUp") state.consoleAt = state.consoleAt < 0 ? history.length - 1 : Math.max(0, state.consoleAt - 1);
      else if (state.consoleAt >= 0) state.consoleAt = state.consoleAt + 1 < history.length ? state.consoleAt + 1 : -1;
      input.value = state.consoleAt < 0 ? "" : history[state.consoleAt];
    }
  });
  return h("section", { class: "card" },
    targetLine(),
    admin.has_token ? null : h("div", { class: "note", text: t("没有 API Token：请先在「存档」页点击「🔑 获取 Token」") }),
    box,
    h("div", { class: "inline" }, input,
      h("button", { class: "btn primary", id: "console-run", disabled: state.busy.has("command") || !admin.has_token, onclick: () => runCommand(input) },
        state.busy.has("command") ? t("执行中...") : t("▶ 执行"))));
}

document.addEventListener("DOMContentLoaded", start);

