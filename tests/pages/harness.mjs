// Shared set-up of the page tests: Debian's Chromium driven headless through playwright-core, a
// fresh profile per browser, and a stub command bridge that records every invoke and answers as
// the test says.
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { REPO } from "./server.mjs";

export const CHROMIUM = "/usr/bin/chromium";
// The name under which the desktop host defines the bridge's invoke function (see bar/bar.js).
export const BRIDGE_INVOKE = "__kelvoInvoke";

async function loadPlaywright() {
  if (!existsSync(CHROMIUM)) {
    throw new Error("Chromium not found at " + CHROMIUM + ": run scripts/setup (Debian package chromium)");
  }
  try {
    return await import("playwright-core");
  } catch (err) {
    throw new Error("playwright-core is not installed (node_modules missing): run scripts/setup\n" + err.message);
  }
}

// Starts one headless browser with a fresh profile; close() ends it and removes the profile.
export async function launchBrowser({ deviceScaleFactor = 1 } = {}) {
  const { chromium } = await loadPlaywright();
  const profile = mkdtempSync(join(tmpdir(), "kelvo-pages-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    viewport: { width: 1100, height: 36 },
    deviceScaleFactor,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
  context.setDefaultTimeout(10000);
  return {
    context,
    // Closes every page the test opened (the profile stays for the next test).
    async closePages() {
      await Promise.all(context.pages().map((p) => p.close()));
    },
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// Runs in the page before any of its scripts. answers: command -> {value} | {error} | {hold: true}.
// A held call waits until the test calls __stub.release(command, answer). Commands without an
// answer resolve with null.
function stubBridge(config) {
  const calls = [];
  const held = {};
  const answers = Object.assign({}, config.answers || {});
  const notify = typeof window.__stubCalled === "function" ? window.__stubCalled : null;
  window.__stub = {
    calls,
    setAnswer(command, answer) {
      answers[command] = answer;
    },
    release(command, answer) {
      const waiting = held[command] || [];
      held[command] = [];
      for (const p of waiting) {
        if ("error" in answer) p.reject(answer.error);
        else p.resolve(answer.value);
      }
      return waiting.length;
    },
  };
  window[config.name] = function (command, args) {
    calls.push({ command, args: args === undefined ? undefined : JSON.parse(JSON.stringify(args)) });
    if (notify) notify(command, args === undefined ? null : JSON.parse(JSON.stringify(args)));
    const answer = answers[command];
    if (!answer) return Promise.resolve(null);
    if (answer.hold) {
      return new Promise((resolve, reject) => {
        (held[command] = held[command] || []).push({ resolve, reject });
      });
    }
    if ("error" in answer) return Promise.reject(answer.error);
    return Promise.resolve(answer.value);
  };
  window.__stubBaseline = Object.getOwnPropertyNames(window);
}

// A new page with the stub bridge (unless bridge is false), console messages collected, and
// waitForCall(command) resolving when the page invokes that command.
export async function newPage(browser, { answers = {}, bridge = true, viewport } = {}) {
  const page = await browser.context.newPage();
  if (viewport) await page.setViewportSize(viewport);
  const consoleMessages = [];
  page.on("console", (msg) => consoleMessages.push({ type: msg.type(), text: msg.text() }));
  const waiters = [];
  const seen = [];
  if (bridge) {
    await page.exposeFunction("__stubCalled", (command, args) => {
      seen.push({ command, args });
      for (const w of waiters.slice()) {
        if (w.command === command && (!w.when || w.when(args))) {
          waiters.splice(waiters.indexOf(w), 1);
          w.resolve(args);
        }
      }
    });
    await page.addInitScript(stubBridge, { answers, name: BRIDGE_INVOKE });
  }
  page.consoleMessages = consoleMessages;
  // Resolves with the first console message (already written or still to come) starting with prefix.
  page.waitForConsole = (prefix) => {
    const done = consoleMessages.find((m) => m.text.startsWith(prefix));
    if (done) return Promise.resolve(done);
    return page
      .waitForEvent("console", (msg) => msg.text().startsWith(prefix))
      .then((msg) => ({ type: msg.type(), text: msg.text() }));
  };
  // Resolves with the arguments of the first matching call (also one already made).
  page.waitForCall = (command, when) => {
    const done = seen.find((c) => c.command === command && (!when || when(c.args)));
    if (done) return Promise.resolve(done.args);
    return new Promise((resolve) => waiters.push({ command, when, resolve }));
  };
  page.calls = () => page.evaluate(() => window.__stub.calls);
  page.commands = async () => (await page.calls()).map((c) => c.command);
  page.clearCalls = () =>
    page.evaluate(() => {
      window.__stub.calls.length = 0;
    });
  return page;
}

export function readRepoFile(path) {
  return readFileSync(join(REPO, path), "utf8");
}

// The page script with its values filled in as the shell fills them: the origin as the content of
// a JSON string, the diagnostic flag as a bare word. The shell runs its two parts in two script worlds
// that share the page's DOM and speak through events on the window; here both run in the page's own.
export function pageScript({ origin, tab = "main", platform = "windows", diag = false }) {
  const inString = (value) => JSON.stringify(value).slice(1, -1);
  const fill = (text) =>
    text
      .replaceAll("__KELVO_ORIGIN__", inString(origin))
      .replaceAll("__KELVO_DIAG__", diag ? "true" : "false")
      .replaceAll("__KELVO_PLATFORM__", inString(platform))
      .replaceAll("__KELVO_TAB__", inString(tab));
  return fill(readRepoFile("src/page/page_offer.js")) + "\n" + fill(readRepoFile("src/page/page_script.js"));
}
