// The page script injected into CRM pages, run in a real browser on a CRM test page: what it
// reports, relays, fetches and bridges, driven by the page clock.
import assert from "node:assert/strict";
import { after, afterEach, before, describe, test } from "node:test";
import { launchBrowser, newPage, pageScript, readRepoFile } from "./harness.mjs";
import { startCrm } from "./server.mjs";

// The page clock starts paused at START; only the test moves it.
const START = Date.parse("2026-03-02T09:00:00Z");
let browser;
let crm;
before(async () => {
  browser = await launchBrowser();
  crm = await startCrm();
});
afterEach(async () => {
  await browser?.closePages();
});
after(async () => {
  await browser?.close();
  await crm?.close();
});

// Opens a CRM test page with the page script filled in for the tab and the clock under the test's hand.
async function openCrm({ tab = "main", answers = {}, path = "/crm.html", origin, platform, diag, bridge, init } = {}) {
  await browser.context.clearCookies();
  const page = await newPage(browser, { answers, bridge, viewport: { width: 800, height: 500 } });
  await page.clock.install({ time: START - 1000 });
  await page.clock.pauseAt(START);
  if (init) await page.addInitScript(init);
  await page.addInitScript({ content: pageScript({ origin: origin ?? crm.origin, tab, platform, diag }) });
  await page.goto(crm.origin + path);
  return page;
}

const callsOf = async (page, command) =>
  (await page.calls()).filter((c) => c.command === command).map((c) => c.args);
// Lets the page's pending promise callbacks run (the clock is paused, so no timer is used).
const settle = (page) =>
  page.evaluate(async () => {
    for (let i = 0; i < 20; i++) await Promise.resolve();
  });
const fire = (page, type, detail) =>
  page.evaluate(([t, d]) => window.dispatchEvent(new CustomEvent(t, { detail: d })), [type, detail]);

describe("placeholders and run guard", () => {
  test("each part holds each value the shell fills in exactly once, in the agreed form", () => {
    const common = [
      ['"__KELVO_ORIGIN__"', 1],
      ["__KELVO_ORIGIN__", 1],
      ['"__KELVO_PLATFORM__"', 1],
      ["__KELVO_PLATFORM__", 1],
      ['"__KELVO_TAB__"', 1],
      ["__KELVO_TAB__", 1],
    ];
    for (const [file, needles] of [
      ["src/page/page_script.js", [...common, ["__KELVO_DIAG__", 0]]],
      ["src/page/page_offer.js", [...common, ["= __KELVO_DIAG__;", 1], ["__KELVO_DIAG__", 1]]],
    ]) {
      const text = readRepoFile(file);
      for (const [needle, count] of needles) assert.equal(text.split(needle).length - 1, count, file + " " + needle);
    }
  });

  test("on another origin it runs nothing and defines nothing; a second run in one document does nothing", async () => {
    const other = await openCrm({ origin: "https://crm.kelvo.invalid" });
    await other.clock.runFor(10000);
    assert.deepEqual(
      await other.evaluate(() =>
        [
          "__kelvoDesktopProbe",
          "__kelvoErrors",
          "__kelvoDesktop",
          "__kelvoLastPaste",
          "__kelvoLastDrop",
          "__kelvoDropped",
        ].filter(
          (n) => n in window,
        ),
      ),
      [],
    );
    assert.deepEqual(await other.calls(), []);

    const page = await openCrm();
    await page.waitForCall("report_page_state");
    const errorsBefore = await page.evaluate(() => window.__kelvoErrors);
    await page.evaluate(pageScript({ origin: crm.origin, tab: "main" }));
    await page.clock.runFor(100);
    assert.equal((await callsOf(page, "report_page_state")).length, 1);
    assert.deepEqual(await page.evaluate(() => window.__kelvoErrors), errorsBefore);
    assert.deepEqual(await page.evaluate(() => [window.__kelvoDesktopProbe, window.__kelvoDesktop.tab, window.__kelvoDesktop.platform]), [
      true,
      "main",
      "windows",
    ]);
  });
});

describe("page report", () => {
  test("reports the page's colours, fonts, scheme and attributes once at start", async () => {
    const page = await openCrm();
    const report = (await page.waitForCall("report_page_state")).report;
    assert.deepEqual(report, {
      title: "Panel - CRM",
      url: crm.origin + "/crm.html",
      scheme: "dark",
      general_theme: "ocean",
      grid_palette: "soft",
      font_family: "Inter, sans-serif",
      font_size: "14px",
      colors: {
        bg: "#1e293b",
        panel: "#334155",
        border: "#475569",
        text: "rgb(226, 232, 240)",
        text_muted: "#94a3b8",
        accent: "#6366f1",
        success: "#22c55e",
        danger: "#ef4444",
      },
    });
  });

  test("a theme class change is reported 80 ms later, a burst once, and nothing when nothing changed", async () => {
    const page = await openCrm();
    await page.waitForCall("report_page_state");
    await page.clearCalls();
    await page.evaluate(() => {
      document.documentElement.classList.add("theme-light");
      document.documentElement.setAttribute("data-general-theme", "sun");
      document.documentElement.classList.add("opaque-body");
    });
    await page.clock.runFor(79);
    assert.equal((await callsOf(page, "report_page_state")).length, 0);
    await page.clock.runFor(1);
    const reports = await callsOf(page, "report_page_state");
    assert.equal(reports.length, 1);
    assert.equal(reports[0].report.scheme, "light");
    assert.equal(reports[0].report.general_theme, "sun");
    assert.equal(reports[0].report.colors.bg, "rgb(10, 20, 30)");
    assert.equal(reports[0].report.colors.accent, "#4f46e5");

    // The interval sends only a changed report: a new style sheet no observer sees.
    await page.clearCalls();
    await page.clock.runFor(5000);
    assert.equal((await callsOf(page, "report_page_state")).length, 0);
    await page.evaluate(() => {
      document.documentElement.style.cssText = "";
      const sheet = new CSSStyleSheet();
      sheet.replaceSync(":root { --color-accent: #ff00aa !important; }");
      document.adoptedStyleSheets = [sheet];
    });
    await page.clock.runFor(5000);
    const later = await callsOf(page, "report_page_state");
    assert.equal(later.length, 1);
    assert.equal(later[0].report.colors.accent, "#ff00aa");

    // A title change of a single-page navigation.
    await page.clearCalls();
    await page.evaluate(() => {
      document.title = "Müşteriler - CRM";
    });
    await page.clock.runFor(80);
    assert.deepEqual((await callsOf(page, "report_page_state")).map((a) => a.report.title), ["Müşteriler - CRM"]);
  });

  test("a page without theme variables and with a transparent body reports no bg and the dark scheme", async () => {
    const page = await openCrm({ path: "/plain.html" });
    const report = (await page.waitForCall("report_page_state")).report;
    assert.deepEqual(Object.keys(report.colors), ["text"]);
    assert.deepEqual([report.scheme, report.general_theme, report.font_family, report.font_size], ["dark", null, null, null]);
  });

  test("the style check runs while the page is active and rests while it is at rest or hidden", async () => {
    const page = await openCrm();
    await page.waitForCall("report_page_state");
    const adopt = (accent) =>
      page.evaluate((a) => {
        const sheet = new CSSStyleSheet();
        sheet.replaceSync(":root { --color-accent: " + a + " !important; }");
        document.adoptedStyleSheets = [sheet];
      }, accent);
    const accents = async () => (await callsOf(page, "report_page_state")).map((a) => a.report.colors.accent);
    const setHidden = (hidden) =>
      page.evaluate((h) => {
        if (h) Object.defineProperty(document, "visibilityState", { configurable: true, get: () => "hidden" });
        else delete document.visibilityState;
        document.dispatchEvent(new Event("visibilitychange"));
      }, hidden);

    // Half a minute after the start, a sheet no observer sees waits for the next sign of activity, then
    // is told by the next check; half a minute after that the checks rest again.
    for (const [accent, wake] of [
      ["#ff00aa", () => page.mouse.click(5, 5)],
      ["#00aa00", () => page.keyboard.press("a")],
    ]) {
      await page.clock.runFor(30000);
      await page.clearCalls();
      await adopt(accent);
      await page.clock.runFor(120000);
      assert.deepEqual(await accents(), [], accent);
      await wake();
      await page.clock.runFor(5000);
      assert.deepEqual(await accents(), [accent]);
    }

    // Hidden: no check, whatever comes; shown again: the change is told 80 ms later.
    await setHidden(true);
    await page.clearCalls();
    await adopt("#0000ff");
    await page.keyboard.press("a");
    await page.clock.runFor(60000);
    assert.deepEqual(await accents(), []);
    await setHidden(false);
    await page.clock.runFor(80);
    assert.deepEqual(await accents(), ["#0000ff"]);
  });
});

describe("unread counts and login", () => {
  test("main tab: valid counts are floored and sent once per change; login changes are relayed", async () => {
    const page = await openCrm();
    for (const detail of [{ count: 3.7 }, { count: 3 }, { count: -1 }, { count: "5" }, { count: NaN }, {}, null, { count: 0 }]) {
      await fire(page, "kelvo:unread", detail);
    }
    await fire(page, "kelvo:auth", { authenticated: "true" });
    await fire(page, "kelvo:auth", {});
    await fire(page, "kelvo:auth", { authenticated: false });
    assert.deepEqual(await callsOf(page, "report_live_status"), [{ unread: 3 }, { unread: 0 }]);
    assert.deepEqual(await callsOf(page, "report_auth_change"), [{ authenticated: false }]);
  });

  test("main tab: a count changing in a loop is told ten times at once, then as it stands each quarter second", async () => {
    const page = await openCrm();
    await page.evaluate(() => {
      for (let i = 0; i < 31; i++) window.dispatchEvent(new CustomEvent("kelvo:unread", { detail: { count: 1 + (i % 2) } }));
    });
    assert.deepEqual(await callsOf(page, "report_live_status"), [1, 2, 1, 2, 1, 2, 1, 2, 1, 2].map((unread) => ({ unread })));
    await page.clock.runFor(249);
    assert.equal((await callsOf(page, "report_live_status")).length, 10);
    await page.clock.runFor(1);
    assert.deepEqual((await callsOf(page, "report_live_status")).slice(10), [{ unread: 1 }]);
    // A change back to the count last told within the quarter second is no call at all.
    await fire(page, "kelvo:unread", { count: 5 });
    await fire(page, "kelvo:unread", { count: 1 });
    await page.clock.runFor(250);
    assert.equal((await callsOf(page, "report_live_status")).length, 11);
    // Once the budget has refilled, a change is told at once again.
    await page.clock.runFor(2500);
    await fire(page, "kelvo:unread", { count: 9 });
    assert.deepEqual((await callsOf(page, "report_live_status")).slice(11), [{ unread: 9 }]);
  });

  test("chat tab: counts go to report_tab_unread; an extra tab relays nothing", async () => {
    const chat = await openCrm({ tab: "chat" });
    for (const count of [2, 2, 7.9, -3]) await fire(chat, "kelvo:unread", { count });
    await fire(chat, "kelvo:auth", { authenticated: true });
    assert.deepEqual(await callsOf(chat, "report_tab_unread"), [{ count: 2 }, { count: 7 }]);
    assert.deepEqual(await callsOf(chat, "report_live_status"), []);
    assert.deepEqual(await callsOf(chat, "report_auth_change"), []);

    const extra = await openCrm({ tab: "extra" });
    await fire(extra, "kelvo:unread", { count: 4 });
    await fire(extra, "kelvo:auth", { authenticated: true });
    await extra.clock.runFor(70000);
    const commands = new Set(await extra.commands());
    assert.deepEqual([...commands], ["report_page_state"]);
    assert.equal(await extra.evaluate(() => window.received.requestUnread), 0);
  });

  test("asks the page for its count once, 1,500 ms after it ran", async () => {
    const page = await openCrm({ tab: "mail" });
    await page.clock.runFor(1499);
    assert.equal(await page.evaluate(() => window.received.requestUnread), 0);
    await page.clock.runFor(1);
    assert.equal(await page.evaluate(() => window.received.requestUnread), 1);
    await page.clock.runFor(20000);
    assert.equal(await page.evaluate(() => window.received.requestUnread), 1);
  });
});

describe("device token", () => {
  async function tokenRun({ cookie, status = { value: true }, answer, tab = "main" }) {
    crm.tokenRequests.length = 0;
    if (answer) crm.tokenAnswer = answer;
    const page = await openCrm({ tab, answers: { device_token_status: status } });
    if (cookie) await page.evaluate((c) => c.forEach((one) => (document.cookie = one)), [].concat(cookie));
    await page.clock.runFor(2999);
    assert.deepEqual(await callsOf(page, "device_token_status"), []);
    return page;
  }
  const good = { status: 200, body: { success: true, data: { token: "tok-1", token_meta: { id: 42 } } } };

  test("asks the shell at 3 s, posts to the token endpoint with the XSRF cookie, and hands the token over", async () => {
    const page = await tokenRun({ cookie: ["XSRF-TOKEN=abc%3D%3D; path=/", "session=s1; path=/"], answer: good });
    await page.clock.runFor(1);
    const stored = await page.waitForCall("store_device_token");
    assert.deepEqual(stored, { token: "tok-1", id: 42 });
    assert.equal(crm.tokenRequests.length, 1);
    const req = crm.tokenRequests[0];
    assert.equal(req.method, "POST");
    assert.equal(req.body, '{"name":"Masaüstü"}');
    assert.equal(req.headers["content-type"], "application/json");
    assert.equal(req.headers["accept"], "application/json");
    assert.equal(req.headers["x-requested-with"], "XMLHttpRequest");
    assert.equal(req.headers["x-xsrf-token"], "abc==");
    assert.match(req.headers["cookie"], /session=s1/);
    // Then again every 60 s.
    await page.clock.runFor(60000);
    assert.equal((await callsOf(page, "device_token_status")).length, 2);
  });

  test("no request when the shell wants none, without the cookie, or with the cookie twice", async () => {
    for (const run of [
      { status: { value: false }, cookie: "XSRF-TOKEN=abc" },
      { status: { error: "yalnızca crm webview'ı sorabilir" }, cookie: "XSRF-TOKEN=abc" },
      { cookie: "OTHER-XSRF-TOKEN=abc" },
      { cookie: ["XSRF-TOKEN=a; path=/", "XSRF-TOKEN=b; path=/crm.html"] },
    ]) {
      const page = await tokenRun(run);
      await page.clock.runFor(1);
      await page.waitForCall("device_token_status");
      await settle(page);
      assert.equal(crm.tokenRequests.length, 0, JSON.stringify(run));
      await page.close();
    }
  });

  test("a refused login (419), an unsuccessful answer or broken JSON stores nothing; a text id is stored as null", async () => {
    for (const [answer, stored] of [
      [{ status: 419, body: { message: "CSRF token mismatch." } }, null],
      [{ status: 200, body: { success: false, data: { token: "x" } } }, null],
      [{ status: 200, body: { success: true, data: {} } }, null],
      [{ status: 200, body: "{not json" }, null],
      [{ status: 201, body: { success: true, data: { token: "tok-2", token_meta: { id: "42" } } } }, { token: "tok-2", id: null }],
    ]) {
      const page = await tokenRun({ cookie: "XSRF-TOKEN=abc", answer });
      const answered = page.waitForResponse((r) => r.url().endsWith("/api/user/security/tokens"));
      await page.clock.runFor(1);
      await (await answered).finished();
      // The next attempt, a minute later, gets a good answer; by its store the first has ended.
      crm.tokenAnswer = { status: 200, body: { success: true, data: { token: "tok-next", token_meta: { id: 7 } } } };
      await page.clock.runFor(60000);
      await page.waitForCall("store_device_token", (args) => args.token === "tok-next");
      const calls = await callsOf(page, "store_device_token");
      assert.deepEqual(calls, [...(stored ? [stored] : []), { token: "tok-next", id: 7 }], JSON.stringify(answer));
      await page.close();
    }
    crm.tokenAnswer = good;
  });

  test("only the main tab asks for a token", async () => {
    const page = await tokenRun({ tab: "chat", cookie: "XSRF-TOKEN=abc" });
    await page.clock.runFor(120000);
    assert.deepEqual(await callsOf(page, "device_token_status"), []);
  });
});

describe("paste and drop bridges", () => {
  const PNG_1PX =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==";
  // The user pastes (Ctrl+V) into the editor with the given clipboard content: a text, an image (which
  // this browser hands the page itself), or an empty text, whose paste comes without types, as an image
  // the engine does not hand over.
  const paste = async (page, content) => {
    await browser.context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: crm.origin });
    await page.evaluate(
      async ([c, png]) => {
        if (c !== "image") return navigator.clipboard.writeText(c === "text" ? "merhaba" : "");
        const bytes = Uint8Array.from(atob(png), (ch) => ch.charCodeAt(0));
        await navigator.clipboard.write([new ClipboardItem({ "image/png": new Blob([bytes], { type: "image/png" }) })]);
      },
      [content, PNG_1PX],
    );
    await page.focus("#editor");
    await page.keyboard.press("Control+V");
  };
  // A paste event a script of the page makes itself, with nothing in it.
  const dispatchPaste = (page, kind) =>
    page.evaluate((k) => {
      const ev =
        k === "clipboard"
          ? new ClipboardEvent("paste", { bubbles: true, cancelable: true, clipboardData: new DataTransfer() })
          : new Event("paste", { bubbles: true });
      document.body.dispatchEvent(ev);
    }, kind);

  test("a paste the engine delivered (text or image) is left alone; an empty one is filled from the shell", async () => {
    const page = await openCrm({ answers: { clipboard_image: { value: PNG_1PX } } });
    await page.evaluate(() =>
      window.addEventListener("paste", (ev) => {
        if (ev.isTrusted) window.userPasteCancelled = ev.defaultPrevented;
      }),
    );
    await paste(page, "text");
    await paste(page, "image");
    await page.waitForFunction(() => window.received.pastes.length === 2);
    assert.deepEqual(await callsOf(page, "clipboard_image"), []);
    assert.deepEqual(await page.evaluate(() => window.__kelvoLastPaste.types), ["Files"]);

    await paste(page, "empty");
    await page.waitForCall("clipboard_image");
    await page.waitForFunction(() => window.received.pastes.length === 4);
    assert.equal(await page.evaluate(() => window.userPasteCancelled), false);
    // The bridged paste may reach the editor before the user's own (empty) one does.
    const bridged = (await page.evaluate(() => window.received.pastes)).slice(2).map((p) => p.files);
    assert.deepEqual(bridged.sort((a, b) => a.length - b.length), [
      [],
      [{ name: "pano-" + START + ".png", type: "image/png", size: 70 }],
    ]);
    const record = await page.evaluate(() => window.__kelvoLastPaste);
    assert.deepEqual([record.synthetic, record.files, record.target], [true, 1, "TEXTAREA"]);
  });

  test("a paste a script of the page dispatches fetches nothing; the user's next paste does", async () => {
    const page = await openCrm({ answers: { clipboard_image: { value: PNG_1PX } } });
    await dispatchPaste(page, "plain");
    await dispatchPaste(page, "clipboard");
    await settle(page);
    assert.deepEqual(await callsOf(page, "clipboard_image"), []);
    assert.equal(await page.evaluate(() => window.received.pastes.length), 0);
    await paste(page, "empty");
    await page.waitForCall("clipboard_image");
    await page.waitForFunction(() => window.received.pastes.length === 2);
  });

  test("an empty clipboard answer does nothing; a refusal is recorded", async () => {
    const page = await openCrm({ answers: { clipboard_image: { value: null } } });
    await paste(page, "empty");
    await page.waitForCall("clipboard_image");
    await settle(page);
    assert.equal(await page.evaluate(() => window.received.pastes.length), 1);
    await page.evaluate(() => window.__stub.setAnswer("clipboard_image", { error: "pano okunamadı" }));
    await paste(page, "empty");
    await page.waitForFunction(() => "error" in window.__kelvoLastPaste);
    assert.deepEqual(await page.evaluate(() => window.__kelvoLastPaste), { error: "clipboard_image: pano okunamadı" });
  });

  // A drop event on the drop zone as the page's own scripts can make one; returns whether the page's
  // default handling may go on.
  const drop = (page, content) =>
    page.evaluate((c) => {
      const data = new DataTransfer();
      if (c === "text") data.setData("text/plain", "kart-12");
      if (c === "uri") data.setData("text/uri-list", "file:///home/ayse/teklif.txt");
      if (c === "web-uri") data.setData("text/uri-list", "https://example.invalid/x");
      if (c === "file") data.items.add(new File(["x"], "var.txt", { type: "text/plain" }));
      const zone = document.getElementById("dropzone");
      const box = zone.getBoundingClientRect();
      const ev = new DragEvent("drop", {
        bubbles: true,
        cancelable: true,
        dataTransfer: data,
        clientX: Math.round(box.left + 5),
        clientY: Math.round(box.top + 5),
      });
      return zone.dispatchEvent(ev);
    }, content);
  const zonePoint = (page) =>
    page.evaluate(() => {
      const box = document.getElementById("dropzone").getBoundingClientRect();
      return [Math.round(box.left + 7), Math.round(box.top + 9)];
    });
  // The shell's word of a drop it took from the engine: its number and the point it was let go at.
  const shellDropped = (page, number, [x, y]) =>
    page.evaluate(([n, px, py]) => window.__kelvoDropped(n, px, py), [number, x, y]);

  test("no drop event asks for files; the shell's word of a drop asks for that drop and hands its files where it was let go", async () => {
    const files = [
      { name: "teklif.txt", mime: "text/plain", data: Buffer.from("fiyat teklifi").toString("base64") },
      { name: "bos.bin", mime: "application/octet-stream", data: "" },
    ];
    const page = await openCrm({ answers: { dropped_files: { value: files } } });
    for (const content of ["text", "uri", "web-uri", "file"]) assert.equal(await drop(page, content), true, content);
    assert.deepEqual(await callsOf(page, "dropped_files"), []);
    await page.evaluate(() => (window.received.drags.length = 0));

    const [x, y] = await zonePoint(page);
    await shellDropped(page, 7, [x, y]);
    await page.waitForFunction(() => window.received.drags.length === 3 && window.received.drags[2].files.length === 1);
    assert.deepEqual(await callsOf(page, "dropped_files"), [{ drop: 7 }]);
    const drags = await page.evaluate(() => window.received.drags);
    assert.deepEqual(
      drags.map((d) => [d.type, d.x, d.y]),
      [
        ["dragenter", x, y],
        ["dragover", x, y],
        ["drop", x, y],
      ],
    );
    assert.deepEqual(drags[2].files, [{ name: "teklif.txt", type: "text/plain", text: "fiyat teklifi" }]);
    const record = await page.evaluate(() => window.__kelvoLastDrop);
    assert.deepEqual(
      { ...record, at: 0 },
      { at: 0, type: "bridge", drop: 7, delivered: 1, names: ["teklif.txt (text/plain)"] },
    );

    // Let go beside the zone: the files go to what is there, not to the zone.
    await page.evaluate(() => (window.received.drags.length = 0));
    await shellDropped(page, 8, [x, 2]);
    await page.waitForFunction(() => window.__kelvoLastDrop.drop === 8);
    assert.deepEqual(await page.evaluate(() => window.received.drags), []);
  });

  test("a drop with nothing to deliver dispatches nothing; a refusal is recorded", async () => {
    const page = await openCrm({ answers: { dropped_files: { value: [] } } });
    await shellDropped(page, 3, await zonePoint(page));
    await page.waitForFunction(() => window.__kelvoLastDrop && window.__kelvoLastDrop.type === "bridge");
    assert.deepEqual(await page.evaluate(() => window.received.drags), []);
    assert.deepEqual(
      { ...(await page.evaluate(() => window.__kelvoLastDrop)), at: 0 },
      { at: 0, type: "bridge", drop: 3, delivered: 0, names: [] },
    );
    await page.evaluate(() => window.__stub.setAnswer("dropped_files", { error: "yetkisiz" }));
    await shellDropped(page, 4, await zonePoint(page));
    await page.waitForFunction(() => window.__kelvoLastDrop && "error" in window.__kelvoLastDrop);
    assert.deepEqual(await page.evaluate(() => window.__kelvoLastDrop), { error: "dropped_files: yetkisiz" });
  });
});

describe("shortcuts, openTab and errors", () => {
  test("carries the bar's shortcuts but leaves the page its own keys", async () => {
    const page = await openCrm();
    const rows = [
      [{ key: "ArrowLeft", altKey: true }, "nav_back"],
      [{ key: "ArrowRight", altKey: true }, "nav_forward"],
      [{ key: "ArrowLeft", altKey: true, ctrlKey: true }, null],
      [{ key: "ArrowRight", altKey: true, metaKey: true }, null],
      [{ key: "F5" }, "nav_reload"],
      [{ key: "F5", shiftKey: true }, "nav_reload"],
      [{ key: "F5", ctrlKey: true }, null],
      [{ key: "F5", altKey: true }, null],
      [{ key: "r", ctrlKey: true }, "nav_reload"],
      [{ key: "R", metaKey: true }, "nav_reload"],
      [{ key: "R", ctrlKey: true, shiftKey: true }, null],
      [{ key: "F6", ctrlKey: true }, "focus_next_webview"],
      [{ key: "F12" }, null],
      [{ key: "r" }, null],
    ];
    for (const [init, command] of rows) {
      const sent = await page.evaluate((i) => {
        window.__stub.calls.length = 0;
        const passed = document
          .getElementById("editor")
          .dispatchEvent(new KeyboardEvent("keydown", { ...i, bubbles: true, cancelable: true }));
        return { passed, commands: window.__stub.calls.map((c) => c.command) };
      }, init);
      assert.deepEqual(sent, { passed: command === null, commands: command ? [command] : [] }, JSON.stringify(init));
    }
  });

  test("openTab checks its options and returns the shell's answer", async () => {
    const page = await openCrm({ answers: { open_tab: { error: "yalnızca CRM sekmeleri sekme açabilir" } } });
    const results = await page.evaluate(async () => {
      const settle = (p) => p.then((v) => ["ok", v], (e) => ["err", e instanceof Error ? e.message : e]);
      return [
        await settle(window.__kelvoDesktop.openTab({})),
        await settle(window.__kelvoDesktop.openTab({ url: "" })),
        await settle(window.__kelvoDesktop.openTab()),
        await settle(window.__kelvoDesktop.openTab({ url: "/rapor/1", title: "Rapor" })),
      ];
    });
    assert.deepEqual(results, [
      ["err", "openTab: url gerekli"],
      ["err", "openTab: url gerekli"],
      ["err", "openTab: url gerekli"],
      ["err", "yalnızca CRM sekmeleri sekme açabilir"],
    ]);
    await page.evaluate(() => window.__stub.setAnswer("open_tab", { value: null }));
    assert.equal(await page.evaluate(() => window.__kelvoDesktop.openTab({ url: "https://x.invalid/", title: 5 })), null);
    assert.deepEqual(await callsOf(page, "open_tab"), [
      { url: "/rapor/1", title: "Rapor" },
      { url: "https://x.invalid/", title: null },
    ]);
  });

  test("without the command bridge it stays silent and the page keeps its keys", async () => {
    const page = await openCrm({ bridge: false });
    await page.clock.runFor(70000);
    const state = await page.evaluate(async () => {
      const key = document
        .getElementById("editor")
        .dispatchEvent(new KeyboardEvent("keydown", { key: "F5", bubbles: true, cancelable: true }));
      const open = await window.__kelvoDesktop.openTab({ url: "/x" }).then(
        () => "ok",
        (e) => e.message,
      );
      return { key, open, errors: window.__kelvoErrors, probe: window.__kelvoDesktopProbe };
    });
    assert.deepEqual(state, { key: true, open: "openTab: IPC yok", errors: [], probe: true });
  });

  test("page errors are kept, at most 50, each cut to 300 characters of detail", async () => {
    const page = await openCrm();
    await page.evaluate(() => {
      const long = "x".repeat(400);
      window.dispatchEvent(new ErrorEvent("error", { message: "boom", filename: "https://crm/app.js", lineno: 12 }));
      window.dispatchEvent(new ErrorEvent("error", { message: "nofile" }));
      window.dispatchEvent(new ErrorEvent("error", { message: long, filename: "f.js", lineno: 1 }));
      window.dispatchEvent(
        new PromiseRejectionEvent("unhandledrejection", { promise: Promise.resolve(), reason: { message: "reddedildi" } }),
      );
      window.dispatchEvent(new PromiseRejectionEvent("unhandledrejection", { promise: Promise.resolve(), reason: "düz" }));
      for (let i = 0; i < 60; i++) window.dispatchEvent(new ErrorEvent("error", { message: "e" + i }));
    });
    const errors = await page.evaluate(() => window.__kelvoErrors);
    assert.equal(errors.length, 50);
    assert.deepEqual(errors.slice(0, 2), ["error: boom @ https://crm/app.js:12", "error: nofile @ :0"]);
    assert.equal(errors[2], "error: " + "x".repeat(300));
    assert.deepEqual(errors.slice(3, 5), ["reject: reddedildi", "reject: düz"]);
  });
});

describe("other platforms and the diagnostic branch", () => {
  test("with the values the shell fills in, neither branch runs", async () => {
    const page = await openCrm();
    await page.clock.runFor(7000);
    assert.deepEqual(
      await page.evaluate(() => [typeof window.__kelvoNotification, typeof window.__kelvoDiagCreatedAt]),
      ["undefined", "undefined"],
    );
  });

  test("a page without notifications on macOS forwards them to the shell", async () => {
    const page = await openCrm({ platform: "macos", init: () => delete window.Notification });
    const clicked = await page.evaluate(() => {
      const n = new Notification("Yeni mesaj", { body: "Ayşe yazdı" });
      const m = new Notification("İkinci");
      let got = [];
      n.onclick = () => got.push("click");
      n.onclose = () => got.push("close");
      window.__kelvoNotification(1, "click");
      window.__kelvoNotification(1, "close");
      window.__kelvoNotification(1, "click");
      return [got, m.id, Notification.permission];
    });
    assert.deepEqual(clicked, [["click", "close"], 2, "granted"]);
    assert.deepEqual(await callsOf(page, "page_notification"), [
      { id: 1, title: "Yeni mesaj", body: "Ayşe yazdı" },
      { id: 2, title: "İkinci", body: "" },
    ]);
  });

  test("the diagnostic branch shows a test notification 6 s after the script ran", async () => {
    const page = await openCrm({
      diag: true,
      init: () => {
        window.__madeNotifications = [];
        window.Notification = class {
          static permission = "granted";
          constructor(title, options) {
            window.__madeNotifications.push([title, options.body]);
          }
        };
      },
    });
    await page.clock.runFor(5999);
    assert.deepEqual(await page.evaluate(() => window.__madeNotifications), []);
    await page.clock.runFor(1);
    assert.deepEqual(await page.evaluate(() => [window.__madeNotifications, window.__kelvoDiagPermission]), [
      [["Kelvo masaüstü testi", "Bu bildirim sayfanın Notification API'sinden geldi."]],
      "granted",
    ]);
  });
});
