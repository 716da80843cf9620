// The web console in a real browser on a phone-sized screen: Debian's chromium, driven by
// puppeteer-core, against the module hosted on the server simulator (console_harness).
//
//     HARNESS=<console_harness> SCREENSHOTS=<folder> node console.test.mjs
//
// Exits 77 (skipped) only when chromium cannot run at all.
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import readline from "node:readline";
import puppeteer from "puppeteer-core";

const SKIP = 77;
const harnessPath = process.env.HARNESS;
const screenshots = process.env.SCREENSHOTS || "screenshots";
const chromiumPath = process.env.CHROMIUM || "/usr/bin/chromium";
const PAGES = ["overview", "servers", "sessions", "console", "backups", "blueprints", "log", "about"];

let passed = 0;
let failed = 0;
function check(condition, what) {
  if (condition) {
    passed += 1;
    console.log("ok   " + what);
  } else {
    failed += 1;
    console.log("FAIL " + what);
  }
}

const scratch = mkdtempSync(path.join(tmpdir(), "orvane-browser-"));
let harness = null;
let browser = null;

async function cleanUp() {
  if (browser) await browser.close().catch(() => {});
  if (harness && harness.exitCode === null) {
    harness.stdin.end();
    const ended = new Promise((resolve) => harness.once("exit", resolve));
    const timer = setTimeout(() => harness.kill("SIGKILL"), 15000);
    await ended;
    clearTimeout(timer);
  }
  rmSync(scratch, { recursive: true, force: true });
}

async function launchBrowser() {
  if (!existsSync(chromiumPath)) return { skip: "chromium is not installed at " + chromiumPath };
  const args = [
    "--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
    "--disable-component-update", "--disable-sync", "--user-data-dir=" + path.join(scratch, "profile"),
  ];
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");  // root has no user namespace sandbox
  try {
    return { browser: await puppeteer.launch({ executablePath: chromiumPath, headless: true, args, timeout: 60000 }) };
  } catch (error) {
    return { skip: "chromium cannot run: " + error.message.split("\n")[0] };
  }
}

function startHarness() {
  return new Promise((resolve, reject) => {
    harness = spawn(harnessPath, [], { stdio: ["pipe", "pipe", "inherit"] });
    harness.once("error", reject);
    harness.once("exit", (code) => reject(new Error("the harness ended early with " + code)));
    const lines = readline.createInterface({ input: harness.stdout });
    lines.on("line", (line) => {
      if (line.startsWith("READY ")) resolve(JSON.parse(line.slice(6)));
    });
  });
}

async function textOf(page, selector) {
  return page.$eval(selector, (node) => node.textContent.trim());
}

async function waitForText(page, selector, wanted, timeout = 30000) {
  await page.waitForFunction(
    (sel, text) => { const node = document.querySelector(sel); return node && node.textContent.includes(text); },
    { timeout, polling: 200 }, selector, wanted);
}

async function openPage(page, name) {
  await page.click("#tab-" + name);
  await page.waitForFunction((n) => document.querySelector("#tab-" + n).classList.contains("active"), {}, name);
  const ready = {
    overview: "#hero", servers: ".server-card", backups: "#backup-list", blueprints: "#blueprint-list",
    log: "#log", about: "#update-button", sessions: "#token-card", console: "#console-output",
  }[name];
  await page.waitForSelector(ready, { timeout: 15000 });
  if (name === "overview") await page.waitForFunction(() => !document.querySelector("#chart-empty") || document.querySelector("#chart-empty").classList.contains("hidden"), { timeout: 20000 }).catch(() => {});
  await new Promise((resolve) => setTimeout(resolve, 300));  // the page's own transitions
}

// The whole page at phone width: the screen made as tall as the page, so that the tab bar sits
// at its foot, and without a passing toast.
async function shoot(page, name) {
  await page.evaluate(() => { const toast = document.getElementById("toast"); if (toast) toast.classList.remove("show"); });
  const height = await page.evaluate(() => Math.max(844, document.documentElement.scrollHeight));
  await page.setViewport({ width: 390, height, deviceScaleFactor: 2, isMobile: true, hasTouch: true });
  await new Promise((resolve) => setTimeout(resolve, 350));
  await page.screenshot({ path: path.join(screenshots, name) });
  await page.setViewport({ width: 390, height: 844, deviceScaleFactor: 2, isMobile: true, hasTouch: true });
}

async function main() {
  if (!harnessPath) throw new Error("HARNESS is not set");
  const launched = await launchBrowser();
  if (launched.skip) {
    console.log("SKIP: " + launched.skip);
    return SKIP;
  }
  browser = launched.browser;
  const ready = await startHarness();
  const base = "http://127.0.0.1:" + ready.port + "/";
  mkdirSync(screenshots, { recursive: true });

  const page = await browser.newPage();
  await page.setViewport({ width: 390, height: 844, deviceScaleFactor: 2, isMobile: true, hasTouch: true });
  const pageErrors = [];
  page.on("pageerror", (error) => pageErrors.push(error.message));
  // Refused requests (a wrong password, the check after logging out) are answers, not script errors.
  page.on("console", (message) => {
    if (message.type() === "error" && !message.text().startsWith("Failed to load resource")) pageErrors.push(message.text());
  });
  await page.emulateMediaFeatures([{ name: "prefers-color-scheme", value: "light" }]);
  await page.evaluateOnNewDocument(() => localStorage.setItem("orvane.lang", "zh-CN"));

  // Log in.
  await page.goto(base, { waitUntil: "networkidle0" });
  await page.waitForSelector("#password");
  await shoot(page, "web-login-zh-light.png");
  await page.type("#password", "000000");
  await page.click("#login-button");
  await waitForText(page, "#login-error", "密码错误");
  check(true, "a wrong password is refused on the page");
  await page.click("#password", { clickCount: 3 });
  await page.type("#password", ready.password);
  await page.click("#login-button");
  await page.waitForSelector("#hero");
  check(true, "logged in on a 390×844 screen");

  // The overview against the simulator: stopped, then started from the page.
  await waitForText(page, "#server-state", "已停止");
  check(true, "the overview shows the stopped server");
  check(await page.$eval("#start-button", (b) => !b.disabled), "start is offered while stopped");
  await page.click("#start-button");
  await page.waitForSelector("#dialog-yes");
  await page.click("#dialog-yes");
  await waitForText(page, "#server-state", "运行中", 60000);
  check(true, "pressing Start shows the server running");
  await waitForText(page, "#players", "Pioneer_Ada", 30000);
  const overview = await textOf(page, "main");
  check(overview.includes("Phase 2 - 建造坞"), "the game phase comes from the server's API");
  check(overview.includes("T4"), "the tech tier comes from the server's API");
  check(overview.includes("Pioneer_Linus"), "players are listed by name");
  check(await page.$eval("#start-button", (b) => b.disabled), "start is disabled while running");

  // Save the game, find the save, and change an option, from the phone.
  await openPage(page, "sessions");
  await page.waitForSelector('[data-session="Orvane Sim World"]', { timeout: 20000 });
  await page.type("#save-name", "Phone_1");
  await page.click("#save-button");
  await page.waitForSelector('[data-save="Phone_1"]', { timeout: 20000 });
  check(true, "save now from the phone lists the new save");
  const saveLink = await page.$eval('[data-save="Phone_1"] a', (a) => a.getAttribute("href"));
  const saveFetched = await page.evaluate(async (href) => (await fetch(href)).status, saveLink);
  check(saveFetched === 200, "the save can be downloaded");
  await page.$eval("#option-autosave_minutes", (field) => { field.value = "10"; });
  await page.click("#options-apply");
  await waitForText(page, "#toast", "设置已应用");
  const readBack = await page.waitForFunction(() => document.querySelector("#option-autosave_minutes")?.value === "10" && !document.querySelector("#options-apply").disabled,
    { timeout: 15000, polling: 200 }).then(() => true, () => false);
  check(readBack, "the autosave interval is applied and read back");

  // A command on the remote console, and the history under the arrow keys.
  await openPage(page, "console");
  await page.type("#console-command", "stat fps");
  await page.keyboard.press("Enter");
  await waitForText(page, "#console-output", "FPS: 30.0");
  check(true, "a console command shows its output");
  await page.focus("#console-command");
  await page.keyboard.press("ArrowUp");
  check(await page.$eval("#console-command", (field) => field.value) === "stat fps", "the arrow key brings the last command back");

  // Upload a blueprint from the phone.
  await openPage(page, "blueprints");
  const blueprint = path.join(scratch, "Phone Factory.sbp");
  writeFileSync(blueprint, Buffer.alloc(2048, 7));
  const input = await page.$("#blueprint-file");
  await input.uploadFile(blueprint);
  await page.click("#upload-button");
  await waitForText(page, "#blueprint-list", "Phone Factory.sbp");
  check(readdirSync(ready.blueprints).includes("Phone Factory.sbp"), "the uploaded blueprint is in the server's blueprint folder");
  const download = await page.$eval('[data-name="Phone Factory.sbp"] a', (a) => a.getAttribute("href"));
  const fetched = await page.evaluate(async (href) => (await fetch(href)).status, download);
  check(fetched === 200, "the blueprint can be downloaded");

  // The update check, answered by the host.
  await openPage(page, "about");
  await page.click("#update-button");
  await waitForText(page, "#update-result", "v2.3.1");
  check(true, "the update check shows its answer");

  // Every page, in both languages and both appearances.
  for (const appearance of ["light", "dark"]) {
    await page.emulateMediaFeatures([{ name: "prefers-color-scheme", value: appearance }]);
    for (const lang of ["zh", "en"]) {
      const now = await textOf(page, "#lang-button");
      if ((lang === "en") !== (now === "中")) {
        await page.click("#lang-button");
        await page.waitForFunction((w) => document.querySelector("#lang-button").textContent === w, {}, lang === "en" ? "中" : "EN");
      }
      for (const name of PAGES) {
        await openPage(page, name);
        await shoot(page, `web-${name}-${lang}-${appearance}.png`);
      }
    }
  }
  await openPage(page, "overview");
  // The overview refreshes on its own beat: on a busy machine the first reading may still be on its way.
  const stateRead = await page.waitForFunction(
    () => ["Running", "运行中"].includes(document.querySelector("#server-state")?.textContent.trim()),
    { timeout: 15000, polling: 200 }).then(() => true, () => false);
  check(stateRead, "the state reads in the chosen language");

  // Log out: the session is gone on the console's side too.
  await page.click("#logout-button");
  await page.waitForSelector("#password");
  const after = await page.evaluate(async () => (await fetch("/api/status")).status);
  check(after === 401, "after logging out the console answers 401");
  await page.emulateMediaFeatures([{ name: "prefers-color-scheme", value: "dark" }]);
  await shoot(page, "web-login-en-dark.png");

  check(pageErrors.length === 0, "no script errors on the page" + (pageErrors.length ? ": " + pageErrors.join(" | ") : ""));
  console.log(`${passed} passed, ${failed} failed`);
  return failed === 0 ? 0 : 1;
}

let code = 1;
try {
  code = await main();
} catch (error) {
  console.log("FAIL " + (error && error.stack ? error.stack : error));
  console.log(`${passed} passed, ${failed + 1} failed`);
  code = 1;
} finally {
  await cleanUp();
}
process.exit(code);
