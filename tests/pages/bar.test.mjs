// The bar page in a real browser: what the shell pushes, what a person sees, and what each click
// and shortcut asks the shell to do.
import assert from "node:assert/strict";
import { after, afterEach, before, describe, test } from "node:test";
import { launchBrowser, newPage } from "./harness.mjs";
import { startLocalPages } from "./server.mjs";

const DARK = {
  source: "fallback",
  scheme: "dark",
  bg: "#101010",
  panel: "#2f2f2f",
  border: "#454545",
  text: "#f7f9fc",
  text_muted: "#c7d2e2",
  accent: "#f59f0b",
  accent_text: "#111111",
  danger: "#ee5a5a",
  success: "#40d67c",
  font_family: "'IBM Plex Sans', ui-sans-serif, system-ui, sans-serif",
  font_size_px: 13.0,
};
const IDLE = {
  phase: "idle",
  currentVersion: "0.9.1",
  newVersion: null,
  notes: null,
  selfInstallable: true,
  manualHint: null,
  error: null,
  installFailure: null,
};
const TABS = {
  tabs: [
    { id: "chat", title: "Sohbet", closable: false, icon: "chat", color: "#10b981", unread: 0 },
    { id: "mail", title: "E-posta", closable: false, icon: "mail", color: null, unread: 3 },
    { id: "crm", title: "Kelvo", closable: false, icon: null, color: null, unread: 0 },
    { id: "tab-1", title: "Raporlar", closable: true, icon: null, color: null, unread: 0 },
  ],
  active: "crm",
};
function boot(extra = {}) {
  return {
    theme: DARK,
    tabs: TABS,
    update: IDLE,
    platform: "windows",
    leftInset: 0.0,
    customControls: true,
    test: false,
    ...extra,
  };
}

let browser;
let local;
before(async () => {
  browser = await launchBrowser();
  local = await startLocalPages();
});
afterEach(async () => {
  await browser?.closePages();
});
after(async () => {
  await browser?.close();
  await local?.close();
});

// Opens the bar with the given boot answer and waits until the boot is applied.
async function openBar({ bootAnswer = boot(), answers = {}, path = "/bar.html" } = {}) {
  const page = await newPage(browser, {
    answers: { bar_ready: { value: bootAnswer }, win_is_maximized: { value: false }, ...answers },
  });
  await page.goto(local.origin + path);
  await page.waitForCall("win_is_maximized");
  return page;
}

const apply = (page, kind, payload) =>
  page.evaluate(([k, p]) => window.__kelvoApply(k, p), [kind, payload]);
const cssVar = (page, name) =>
  page.evaluate((n) => document.documentElement.style.getPropertyValue(n), name);
const attr = (page, selector, name) => page.locator(selector).first().getAttribute(name);

describe("start", () => {
  test("the boot answer sets theme, tabs, platform, test badge, inset, controls and pill", async () => {
    const page = await openBar({
      bootAnswer: boot({
        theme: { ...DARK, source: "crm", scheme: "light", bg: "#eef2f7", font_size_px: 14.0 },
        platform: "windows",
        leftInset: 12.5,
        customControls: false,
        test: true,
        update: { ...IDLE, phase: "available", newVersion: "0.9.2" },
      }),
      answers: { win_is_maximized: { value: true } },
    });
    assert.deepEqual((await page.commands()).slice(0, 2), ["bar_ready", "win_is_maximized"]);
    assert.equal(await cssVar(page, "--bar-bg"), "#eef2f7");
    assert.equal(await cssVar(page, "--bar-font-size"), "14px");
    assert.equal(await attr(page, "html", "data-scheme"), "light");
    assert.equal(await attr(page, "html", "data-theme-source"), "crm");
    assert.equal(await attr(page, "html", "data-platform"), "windows");
    assert.equal(await attr(page, "html", "data-env"), "test");
    assert.equal(await cssVar(page, "--bar-left-inset"), "12.5px");
    assert.ok(await page.locator("#env-badge").isVisible());
    assert.ok(!(await page.locator("#controls").isVisible()));
    assert.equal(await page.locator(".tab").count(), 4);
    assert.equal(await page.locator("#update-text").textContent(), "v0.9.2 — güncelle");
    const max = page.locator('[data-cmd="win_toggle_maximize"]');
    assert.equal(await max.getAttribute("title"), "Önceki boyut");
    assert.equal(await max.getAttribute("aria-label"), "Önceki boyut");
    assert.equal(await max.getAttribute("data-maximized"), "1");
    // Test mode paints the bar itself, out of reach of the theme.
    const bg = await page.locator("#bar").evaluate((el) => getComputedStyle(el).backgroundColor);
    assert.equal(bg, "rgb(124, 45, 18)");
  });

  test("a boot answer without leftInset gives 0px; outside test mode the badge stays hidden", async () => {
    const answer = boot();
    delete answer.leftInset;
    const page = await openBar({ bootAnswer: answer });
    assert.equal(await cssVar(page, "--bar-left-inset"), "0px");
    assert.equal(await attr(page, "html", "data-env"), null);
    assert.ok(!(await page.locator("#env-badge").isVisible()));
    assert.ok(await page.locator("#controls").isVisible());
    assert.equal(await attr(page, '[data-cmd="win_toggle_maximize"]', "title"), "Büyüt");
  });

  // The engine may run a push the shell sent after answering "bar_ready" before the answer's own
  // callbacks: the answer is then the older state and must not undo the push.
  test("pushes that arrive before the boot answer outlive it; kinds not pushed come from the answer", async () => {
    const page = await newPage(browser, { answers: { bar_ready: { hold: true }, win_is_maximized: { value: false } } });
    await page.goto(local.origin + "/bar.html");
    await page.waitForCall("bar_ready");
    const themed = { ...DARK, source: "crm", scheme: "light", bg: "#eef2f7", panel: "#14b8a6", font_size_px: 15.0 };
    await apply(page, "theme", themed);
    await apply(page, "tabs", { tabs: [TABS.tabs[2]], active: "crm" });
    // A push the page ignores says nothing about the shell's state.
    await apply(page, "update", null);
    await page.evaluate((answer) => window.__stub.release("bar_ready", { value: answer }), {
      ...boot({ test: true, leftInset: 8 }),
      update: { ...IDLE, phase: "available", newVersion: "0.9.2" },
    });
    await page.waitForCall("win_is_maximized");
    assert.equal(await cssVar(page, "--bar-bg"), "#eef2f7");
    assert.equal(await cssVar(page, "--bar-panel"), "#14b8a6");
    assert.equal(await cssVar(page, "--bar-font-size"), "15px");
    assert.equal(await attr(page, "html", "data-scheme"), "light");
    assert.equal(await attr(page, "html", "data-theme-source"), "crm");
    assert.equal(await page.locator(".tab").count(), 1);
    assert.equal(await page.locator("#update-text").textContent(), "v0.9.2 — güncelle");
    assert.equal(await attr(page, "html", "data-env"), "test");
    assert.equal(await cssVar(page, "--bar-left-inset"), "8px");
    // Later pushes still apply.
    await apply(page, "theme", DARK);
    assert.equal(await cssVar(page, "--bar-bg"), "#101010");
  });

  test("a refused boot is written to the console and the bar stays a static bar", async () => {
    const page = await newPage(browser, { answers: { bar_ready: { error: "bu komut yalnızca pencere barından çağrılabilir" } } });
    await page.goto(local.origin + "/bar.html");
    const message = await page.waitForConsole("[bar] açılış başarısız:");
    assert.equal(message.type, "error");
    assert.match(message.text, /pencere barından/);
    assert.equal(await page.locator(".tab").count(), 0);
    assert.ok(!(await page.locator("#update-pill").isVisible()));
  });

  test("without the command bridge every command rejects with \"IPC yok\"", async () => {
    const page = await newPage(browser, { bridge: false });
    await page.goto(local.origin + "/bar.html");
    const message = await page.waitForConsole("[bar] açılış başarısız:");
    assert.equal(message.type, "error");
    assert.match(message.text, /IPC yok/);
    assert.equal(await page.evaluate(() => typeof window.__kelvoApply), "function");
  });

  test("the page runs under the shell's policy, which blocks inline script; its only global is __kelvoApply", async () => {
    const html = (await (await fetch(local.origin + "/bar.html")).text()).replace(
      '<script src="bar.js">',
      '<script>window.__inlineRan = true;</script><script src="bar.js">',
    );
    local.pages["/csp-probe.html"] = html;
    const page = await openBar({ path: "/csp-probe.html" });
    const response = await fetch(local.origin + "/bar.html");
    const policy = response.headers.get("content-security-policy");
    const scriptSrc = policy.split("; ").find((d) => d.startsWith("script-src ")).split(" ");
    assert.equal(scriptSrc.length, 4);
    assert.deepEqual(scriptSrc.slice(0, 2), ["script-src", "'self'"]);
    assert.equal(await page.evaluate(() => window.__inlineRan), undefined);
    assert.ok(page.consoleMessages.some((m) => m.text.includes("Content Security Policy")));
    assert.equal(await page.locator(".tab").count(), 4);
    const added = await page.evaluate(() =>
      Object.getOwnPropertyNames(window).filter((n) => !window.__stubBaseline.includes(n) && n !== "__stubBaseline"),
    );
    assert.deepEqual(added, ["__kelvoApply"]);
  });
});

describe("tabs push", () => {
  test("rebuilds the strip: badges, icon tabs, pinned tabs, close buttons and the active tab", async () => {
    const page = await openBar();
    const view = {
      tabs: [
        { id: "chat", title: "Sohbet", closable: false, icon: "chat", color: "#EF4444", unread: 100 },
        { id: "mail", title: "E-posta", closable: false, icon: "mail", color: "red", unread: 99 },
        { id: "crm", title: "Kelvo", closable: false, icon: null, color: null, unread: 0 },
        { id: "tab-1", title: "Raporlar", closable: true, icon: null, color: null, unread: -1 },
        { id: "tab-2", title: "Yeni sekme", closable: true, icon: "calendar", color: null },
      ],
      active: "tab-1",
    };
    await apply(page, "tabs", view);
    const tabs = await page.$$eval(".tab", (els) =>
      els.map((el) => ({
        id: el.dataset.tabId,
        cls: el.className,
        selected: el.getAttribute("aria-selected"),
        title: el.title,
        label: el.getAttribute("aria-label"),
        badge: el.querySelector(".tab__badge")?.textContent ?? null,
        text: el.querySelector(".tab__title")?.textContent ?? null,
        svg: !!el.querySelector(":scope > svg"),
        tabColor: el.style.getPropertyValue("--tab-color"),
        close: el.querySelector(".tab__close")?.dataset.closeTab ?? null,
        closeLabel: el.querySelector(".tab__close")?.getAttribute("aria-label") ?? null,
        drag: el.getAttribute("data-drag-area"),
      })),
    );
    assert.deepEqual(tabs, [
      { id: "chat", cls: "tab tab--pinned tab--icon", selected: "false", title: "Sohbet — renk için sağ tıklayın",
        label: "Sohbet, 100 okunmamış", badge: "99+", text: null, svg: true, tabColor: "#EF4444", close: null,
        closeLabel: null, drag: "false" },
      { id: "mail", cls: "tab tab--pinned tab--icon", selected: "false", title: "E-posta — renk için sağ tıklayın",
        label: "E-posta, 99 okunmamış", badge: "99", text: null, svg: true, tabColor: "", close: null,
        closeLabel: null, drag: "false" },
      { id: "crm", cls: "tab tab--pinned", selected: "false", title: "Kelvo", label: null, badge: null,
        text: "Kelvo", svg: false, tabColor: "", close: null, closeLabel: null, drag: "false" },
      { id: "tab-1", cls: "tab", selected: "true", title: "Raporlar", label: null, badge: null, text: "Raporlar",
        svg: false, tabColor: "", close: "tab-1", closeLabel: "Raporlar sekmesini kapat", drag: "false" },
      { id: "tab-2", cls: "tab", selected: "false", title: "Yeni sekme", label: null, badge: null,
        text: "Yeni sekme", svg: false, tabColor: "", close: "tab-2", closeLabel: "Yeni sekme sekmesini kapat",
        drag: "false" },
    ]);
    // The icon tab is drawn in its own colour.
    const color = await page.locator('[data-tab-id="chat"]').evaluate((el) => getComputedStyle(el).color);
    assert.equal(color, "rgb(239, 68, 68)");
  });

  test("a title holding markup is shown as text, never as markup", async () => {
    const page = await openBar();
    const title = '<img src=x onerror="window.__pwned=1"><b>Kalın</b>';
    await apply(page, "tabs", {
      tabs: [
        { id: "tab-1", title, closable: true, icon: null, color: null, unread: 2 },
        { id: "chat", title, closable: false, icon: "chat", color: null, unread: 0 },
      ],
      active: "tab-1",
    });
    assert.equal(await page.locator(".tab__title").textContent(), title);
    assert.equal(await page.locator("#tabs img, #tabs b").count(), 0);
    assert.equal(await page.locator('[data-tab-id="chat"]').getAttribute("aria-label"), title);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
  });

  test("a tab of another site shows the site ahead of its title, whole in the tooltip; a long one keeps its end", async () => {
    const page = await openBar();
    const long = "crm.kelvo.test.hesap-dogrulama-merkezi.example";
    const view = (site) => ({
      tabs: [
        ...TABS.tabs.slice(2),
        { id: "tab-2", title: "Kelvo", closable: true, icon: null, color: null, unread: 0, site,
          address: "https://" + site + "/giris?oturum=1" },
        { id: "tab-3", title: "Kelvo", closable: true, icon: null, color: null, unread: 0, site: long,
          address: "https://" + long + "/" },
      ],
      active: "tab-2",
    });
    await apply(page, "tabs", view("foreign.kelvo.test"));
    const read = (id) =>
      page.locator(`[data-tab-id="${id}"]`).evaluate((el) => ({
        site: el.querySelector(".tab__site")?.textContent ?? null,
        title: el.title,
        label: el.getAttribute("aria-label"),
        closeLabel: el.querySelector(".tab__close")?.getAttribute("aria-label") ?? null,
        first: el.firstElementChild.className,
      }));
    assert.deepEqual(await read("tab-2"), {
      site: "foreign.kelvo.test",
      title: "https://foreign.kelvo.test/giris?oturum=1\nKelvo",
      label: "foreign.kelvo.test — Kelvo",
      closeLabel: "foreign.kelvo.test — Kelvo sekmesini kapat",
      first: "tab__site",
    });
    // The CRM's own tabs carry no site.
    assert.equal(await page.locator('[data-tab-id="crm"] .tab__site, [data-tab-id="tab-1"] .tab__site').count(), 0);
    // Each site is shown before the title; a short one whole, a long one without its start.
    const shown = (id) =>
      page.locator(`[data-tab-id="${id}"] .tab__site`).evaluate((el) => {
        const box = el.getBoundingClientRect();
        const text = el.firstElementChild.getBoundingClientRect();
        const title = el.parentElement.querySelector(".tab__title").getBoundingClientRect();
        return { before: box.right <= title.left, whole: text.left >= box.left - 0.5 && text.right <= box.right + 0.5,
                 endShown: text.right <= box.right + 0.5 };
      });
    assert.deepEqual(await shown("tab-2"), { before: true, whole: true, endShown: true });
    assert.deepEqual(await shown("tab-3"), { before: true, whole: false, endShown: true });
    // A push that changes only the site builds the tab again.
    await apply(page, "tabs", view("baska.kelvo.test"));
    assert.equal(await page.locator('[data-tab-id="tab-2"] .tab__site').textContent(), "baska.kelvo.test");
  });

  test("a push without a tab list, and pushes of unknown kinds, leave the strip as it was", async () => {
    const page = await openBar();
    const before = await page.locator("#tabs").innerHTML();
    await apply(page, "tabs", { active: "crm" });
    await apply(page, "tabs", null);
    await apply(page, "tabs", { tabs: "crm", active: "crm" });
    await apply(page, "nonsense", { tabs: [] });
    assert.equal(await page.locator("#tabs").innerHTML(), before);
  });

  test("a push that changes only counts sets the badges in the strip as it stands, as a rebuild would", async () => {
    const page = await openBar();
    const counts = (values) => ({
      tabs: TABS.tabs.map((tab, i) => ({ ...tab, unread: values[i] })),
      active: TABS.active,
    });
    await apply(page, "tabs", counts([0, 3, 0, 7]));
    await page.locator('[data-tab-id="tab-1"] .tab__close').focus();
    await page.evaluate(() => (window.__shown = [...document.querySelectorAll(".tab")]));
    const strip = () => page.locator("#tabs").innerHTML();
    const kept = () =>
      page.evaluate(() => {
        const now = [...document.querySelectorAll(".tab")];
        return now.length === window.__shown.length && now.every((el, i) => el === window.__shown[i]);
      });

    // Badges come, go and change; the elements and the keyboard focus stay.
    for (const values of [[5, 0, 120, 7], [0, 9999, 1, 0]]) {
      await apply(page, "tabs", counts(values));
      assert.equal(await kept(), true, values.join());
      assert.equal(await page.evaluate(() => document.activeElement.dataset.closeTab), "tab-1");
      const inPlace = await strip();
      // The same view pushed after another layout is built afresh, and reads the same.
      await apply(page, "tabs", { ...counts(values), active: "chat" });
      await apply(page, "tabs", counts(values));
      assert.equal(await kept(), false);
      assert.equal(await strip(), inPlace, values.join());
      await page.evaluate(() => (window.__shown = [...document.querySelectorAll(".tab")]));
      await page.locator('[data-tab-id="tab-1"] .tab__close').focus();
    }
  });
});

describe("layout", () => {
  const box = (locator) => locator.boundingBox();
  // Within half a pixel: the strip's parts sit at fractional positions.
  const inside = (inner, outer) =>
    inner.x >= outer.x - 0.5 && inner.y >= outer.y - 0.5 && inner.x + inner.width <= outer.x + outer.width + 0.5 &&
    inner.y + inner.height <= outer.y + outer.height + 0.5;
  const overlap = (a, b) =>
    a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;

  test("unread badges stay whole inside the strip and clear of close buttons", async () => {
    const tabs = {
      tabs: [
        { id: "crm", title: "Kelvo", closable: false, icon: null, color: null, unread: 0 },
        { id: "tab-1", title: "Raporlar", closable: true, icon: null, color: null, unread: 7 },
        { id: "mail", title: "E-posta", closable: false, icon: "mail", color: null, unread: 42 },
      ],
      active: "crm",
    };
    const page = await openBar({ bootAnswer: boot({ tabs }) });
    const strip = await box(page.locator("#tabs"));
    for (const id of ["tab-1", "mail"]) {
      const badge = await box(page.locator(`[data-tab-id="${id}"] .tab__badge`));
      assert.ok(inside(badge, strip), `${id}: badge ${JSON.stringify(badge)} outside ${JSON.stringify(strip)}`);
    }
    // The last tab's two digits are both drawn, not cut by the strip.
    const last = page.locator('[data-tab-id="mail"] .tab__badge');
    assert.equal(await last.textContent(), "42");
    const clipped = await last.evaluate((el) => el.scrollWidth > el.clientWidth);
    assert.equal(clipped, false);
    const badge = await box(page.locator('[data-tab-id="tab-1"] .tab__badge'));
    const close = await box(page.locator('[data-tab-id="tab-1"] .tab__close'));
    assert.ok(!overlap(badge, close), `badge ${JSON.stringify(badge)} covers ${JSON.stringify(close)}`);
    // A click on the close button reaches it, not the badge.
    await page.locator('[data-tab-id="tab-1"] .tab__close').click();
    assert.ok((await page.commands()).includes("tab_close"));
  });

  test("a long version, long titles and the largest font leave the window buttons whole in view", async () => {
    const long = "9.0.0-" + "a".repeat(200000);
    const tabs = {
      tabs: [{ id: "crm", title: "K".repeat(5000), closable: false, icon: null, color: null, unread: 0 }],
      active: "crm",
    };
    const page = await openBar({ bootAnswer: boot({ tabs, test: true }) });
    await apply(page, "theme", { font_size_px: 100000 });
    await apply(page, "update", { ...IDLE, phase: "available", newVersion: long });
    assert.ok(await page.locator("#update-pill").isVisible());
    const view = page.viewportSize();
    for (const cmd of ["win_minimize", "win_toggle_maximize", "win_close"]) {
      const b = await box(page.locator(`[data-cmd="${cmd}"]`));
      assert.equal(b.width, 40, cmd);
      assert.ok(b.x >= 0 && b.x + b.width <= view.width, `${cmd} at ${JSON.stringify(b)}`);
    }
    const pill = await box(page.locator("#update-pill"));
    assert.ok(pill.x + pill.width <= view.width, `pill ${JSON.stringify(pill)}`);
  });

  test("an unread badge sits beside the title, never over it, on pinned and closable tabs", async () => {
    const tabs = {
      tabs: [
        { id: "crm", title: "Kelvo", closable: false, icon: null, color: null, unread: 120 },
        { id: "tab-1", title: "Raporlar ve teklifler", closable: true, icon: null, color: null, unread: 100 },
      ],
      active: "crm",
    };
    const page = await openBar({ bootAnswer: boot({ tabs }) });
    const strip = await box(page.locator("#tabs"));
    for (const id of ["crm", "tab-1"]) {
      const title = page.locator(`[data-tab-id="${id}"] .tab__title`);
      const badge = await box(page.locator(`[data-tab-id="${id}"] .tab__badge`));
      assert.equal(await page.locator(`[data-tab-id="${id}"] .tab__badge`).textContent(), "99+");
      assert.ok(!overlap(await box(title), badge), `${id}: the badge covers the title`);
      assert.ok(inside(badge, strip), `${id}: badge outside the strip`);
    }
    // The pinned tab's short title is drawn whole.
    assert.equal(await page.locator('[data-tab-id="crm"] .tab__title').evaluate((el) => el.scrollWidth > el.clientWidth), false);
  });

  test("with many tabs the pinned ones stay in sight, tabs stay readable and the strip scrolls", async () => {
    const extra = Array.from({ length: 13 }, (_, i) => (
      { id: `tab-${i + 1}`, title: `Teklif ${i + 1}`, closable: true, icon: null, color: null, unread: 0 }));
    const view = { tabs: [...TABS.tabs.slice(0, 3), ...extra], active: "tab-13" };
    const page = await openBar({ bootAnswer: boot({ tabs: view }) });
    // Wholly in sight (inside the strip, and inside its scrolling part for a tab there) and the one a
    // click at its centre reaches.
    const visible = async (selector) => {
      const b = await box(page.locator(selector));
      const strip = await box(page.locator("#tabs"));
      const scroller = await box(page.locator("#tabs-scroll"));
      const hit = await page.evaluate(([x, y, s]) => !!document.elementFromPoint(x, y)?.closest(s),
        [b.x + b.width / 2, b.y + b.height / 2, selector]);
      const scrolls = await page.locator(selector).evaluate((el) => !!el.closest("#tabs-scroll"));
      const within = selector.includes("data-tab-id") ? strip : await box(page.locator("#bar"));
      return inside(b, within) && (!scrolls || inside(b, scroller)) && hit;
    };
    for (const id of ["chat", "mail", "crm", "tab-13"]) assert.ok(await visible(`[data-tab-id="${id}"]`), id);
    assert.ok(await visible('[data-cmd="tab_new"]'), "new-tab button");
    assert.ok(await visible('[data-cmd="win_close"]'), "close button");
    for (const b of await page.$$eval("#tabs-scroll .tab", (els) => els.map((el) => el.getBoundingClientRect().width)))
      assert.ok(b >= 110, `a tab shrank to ${b} px`);
    // Nothing outside the strip scrolls: the bar and its tab area keep their own content inside them.
    for (const selector of ["#bar", ".bar__tabs", "#tabs"]) {
      const wide = await page.locator(selector).evaluate((el) => el.scrollWidth > el.clientWidth || el.scrollLeft !== 0);
      assert.equal(wide, false, selector);
    }
    await page.clearCalls();
    await page.locator('[data-tab-id="crm"]').click();
    assert.deepEqual(await page.calls(), [{ command: "tab_activate", args: { id: "crm" } }]);

    // A push that changes only a title leaves the scroll where it is; the wheel scrolls back to the start.
    const scrollLeft = () => page.locator("#tabs-scroll").evaluate((el) => el.scrollLeft);
    const end = await scrollLeft();
    assert.ok(end > 0);
    await apply(page, "tabs", { ...view, tabs: view.tabs.map((t) => (t.id === "tab-13" ? { ...t, title: "Yeni" } : t)) });
    assert.equal(await scrollLeft(), end);
    const scroller = await box(page.locator("#tabs-scroll"));
    await page.mouse.move(scroller.x + scroller.width / 2, scroller.y + scroller.height / 2);
    await page.mouse.wheel(0, -5000);
    await page.waitForFunction(() => document.getElementById("tabs-scroll").scrollLeft === 0);
    assert.ok(await visible('[data-tab-id="tab-1"]'), "the first extra tab after the wheel");
    // Making another tab active brings it into view.
    await apply(page, "tabs", { ...view, active: "tab-12" });
    assert.ok(await visible('[data-tab-id="tab-12"]'), "the newly active tab");
    // A narrower window, and so strip, keeps the active tab in sight.
    const before = await box(page.locator('[data-tab-id="tab-12"]'));
    await page.setViewportSize({ width: Math.round(before.x + before.width / 2), height: 36 });
    await page.waitForFunction(() => {
      const tab = document.querySelector('[data-tab-id="tab-12"]').getBoundingClientRect();
      const area = document.getElementById("tabs-scroll").getBoundingClientRect();
      return tab.left >= area.left - 0.5 && tab.right <= area.right + 0.5;
    });
    assert.ok(await visible('[data-tab-id="tab-12"]'), "the active tab in the narrower strip");
  });

  test("the window buttons are 40 x 26 px, centred in the bar", async () => {
    const page = await openBar();
    const bar = await box(page.locator("#bar"));
    for (const cmd of ["win_minimize", "win_toggle_maximize", "win_close"]) {
      const b = await box(page.locator(`[data-cmd="${cmd}"]`));
      assert.equal(b.width, 40, cmd);
      assert.equal(b.height, 26, cmd);
      assert.ok(Math.abs(b.y + b.height / 2 - (bar.y + (bar.height - 1) / 2)) <= 1, cmd);
    }
  });
});

describe("theme push", () => {
  test("takes #rrggbb colours only, rounds the font size, and reads the scheme strictly", async () => {
    const page = await openBar();
    const rows = [
      // [payload, variable, expected after the push]
      [{ bg: "rgb(16, 16, 16)" }, "--bar-bg", "#101010"],
      [{ bg: "#fff" }, "--bar-bg", "#101010"],
      [{ bg: "#ABCDEF" }, "--bar-bg", "#ABCDEF"],
      [{ bg: "#12345g" }, "--bar-bg", "#ABCDEF"],
      [{ bg: " #123456" }, "--bar-bg", "#ABCDEF"],
      [{ text_muted: "#010203" }, "--bar-text-muted", "#010203"],
      [{ textMuted: "#040506" }, "--bar-text-muted", "#040506"],
      [{ accent_text: "#0a0b0c" }, "--bar-accent-text", "#0a0b0c"],
      [{ danger: "#ff0000" }, "--bar-danger", ""],
      [{ font_size_px: 13.5 }, "--bar-font-size", "14px"],
      [{ font_size_px: 12.4 }, "--bar-font-size", "12px"],
      [{ font_size_px: 100000 }, "--bar-font-size", "16px"],
      [{ font_size_px: 2 }, "--bar-font-size", "10px"],
      [{ font_size_px: 12.4 }, "--bar-font-size", "12px"],
      [{ font_size_px: null }, "--bar-font-size", "12px"],
      [{ font_size_px: "15" }, "--bar-font-size", "12px"],
      [{ font_family: "Inter, sans-serif" }, "--bar-font", "Inter, sans-serif"],
      [{ font_family: 42 }, "--bar-font", "Inter, sans-serif"],
      [{ font_family: "" }, "--bar-font", "Inter, sans-serif"],
    ];
    // The boot theme set every variable; start from it.
    await apply(page, "theme", { bg: "#101010" });
    for (const [payload, name, expected] of rows) {
      await apply(page, "theme", payload);
      assert.equal(await cssVar(page, name), expected, JSON.stringify(payload));
    }
    for (const [scheme, expected] of [["light", "light"], ["Light", "dark"], [undefined, "dark"], ["dark", "dark"]]) {
      await apply(page, "theme", scheme === undefined ? { bg: "#101010" } : { scheme });
      assert.equal(await attr(page, "html", "data-scheme"), expected, String(scheme));
    }
    // The bar really is painted with the pushed colour.
    await apply(page, "theme", { bg: "#eef2f7" });
    const painted = await page.locator("#bar").evaluate((el) => getComputedStyle(el).backgroundColor);
    assert.equal(painted, "rgb(238, 242, 247)");
  });
});

describe("update pill", () => {
  const status = (extra) => ({ ...IDLE, ...extra });

  test("each phase shows, labels and enables the pill as it should", async () => {
    const page = await openBar();
    const rows = [
      [status({ phase: "idle" }), { visible: false }],
      [status({ phase: "checking" }), { visible: false }],
      [status({ phase: "error", error: "zaman aşımı" }), { visible: false }],
      [status({ phase: "available", newVersion: "0.9.2" }),
        { visible: true, text: "v0.9.2 — güncelle", disabled: false, manual: null,
          title: "Tıklayın: indirilip kurulacak ve uygulama yeniden başlayacak" }],
      [status({ phase: "available" }),
        { visible: true, text: "Yeni sürüm — güncelle", disabled: false, manual: null,
          title: "Tıklayın: indirilip kurulacak ve uygulama yeniden başlayacak" }],
      [status({ phase: "available", newVersion: "1.1.0", error: "Paket yükleyici bulunamadı; güncelleme paketi şurada: /h/k.deb" }),
        { visible: true, text: "v1.1.0 — kurulamadı", disabled: false, manual: null,
          title: "Paket yükleyici bulunamadı; güncelleme paketi şurada: /h/k.deb — Tıklayın: yeniden denenecek" }],
      [status({ phase: "available", newVersion: "1.1.0", installFailure: "not-authorized",
                error: "Güncellemenin kurulmasına izin verilmedi; paket şurada: /h/k.deb" }),
        { visible: true, text: "v1.1.0 — kurulum izni verilmedi", disabled: false, manual: null,
          title: "Güncellemenin kurulmasına izin verilmedi; paket şurada: /h/k.deb — Tıklayın: yeniden denenecek" }],
      // A retry would fail the same way: no click is offered.
      [status({ phase: "available", newVersion: "1.1.0", installFailure: "dependencies",
                error: "Güncelleme paketinin bağımlılıkları karşılanamadı; paket şurada: /h/k.deb" }),
        { visible: true, text: "v1.1.0 — bağımlılıklar eksik", disabled: true, manual: null,
          title: "Güncelleme paketinin bağımlılıkları karşılanamadı; paket şurada: /h/k.deb" }],
      [status({ phase: "available", newVersion: "1.1.0", installFailure: "unverified",
                error: "Güncelleme paketi doğrulanamadı: imzası tutmuyor, paket kurulmadı" }),
        { visible: true, text: "v1.1.0 — doğrulanamadı", disabled: true, manual: null,
          title: "Güncelleme paketi doğrulanamadı: imzası tutmuyor, paket kurulmadı" }],
      [status({ phase: "available", newVersion: "1.1.0", installFailure: "toString", error: "başka" }),
        { visible: true, text: "v1.1.0 — kurulamadı", disabled: false, manual: null,
          title: "başka — Tıklayın: yeniden denenecek" }],
      [status({ phase: "available", newVersion: "1.0.0", selfInstallable: false }),
        { visible: true, text: "v1.0.0 hazır", disabled: true, manual: "1",
          title: "Güncellemek için: paket yöneticinizi kullanın" }],
      [status({ phase: "available", newVersion: "1.0.0", selfInstallable: false, manualHint: "apt upgrade" }),
        { visible: true, text: "v1.0.0 hazır", disabled: true, manual: "1", title: "Güncellemek için: apt upgrade" }],
      [status({ phase: "downloading", newVersion: "1.0.0" }),
        { visible: true, text: "İndiriliyor…", disabled: true, manual: null, title: null }],
      [status({ phase: "installing", newVersion: "1.0.0" }),
        { visible: true, text: "Kuruluyor…", disabled: true, manual: null,
          title: "Güncelleme kuruluyor; sistem parola isteyebilir" }],
      [status({ phase: "ready", newVersion: "1.0.0" }),
        { visible: true, text: "Yeniden başlatılıyor…", disabled: true, manual: null, title: null }],
      [status({ phase: "idle" }), { visible: false }],
    ];
    for (const [payload, want] of rows) {
      await apply(page, "update", payload);
      const pill = page.locator("#update-pill");
      const got = { visible: await pill.isVisible() };
      if (want.visible) {
        got.text = await page.locator("#update-text").textContent();
        got.disabled = await pill.isDisabled();
        got.manual = await pill.getAttribute("data-manual");
        if ("title" in want) got.title = await pill.getAttribute("title");
      }
      assert.deepEqual(got, want, JSON.stringify(payload));
    }
    // An empty status changes nothing.
    await apply(page, "update", status({ phase: "available", newVersion: "2.0.0" }));
    await apply(page, "update", null);
    assert.equal(await page.locator("#update-text").textContent(), "v2.0.0 — güncelle");
  });

  test("the enabled pill starts update_install; the manual pill never does", async () => {
    const page = await openBar();
    await apply(page, "update", status({ phase: "available", newVersion: "1.0.0", selfInstallable: false }));
    await page.clearCalls();
    const pill = page.locator("#update-pill");
    await pill.click({ force: true });
    await page.locator("#update-text").dispatchEvent("click");
    await page.locator("#update-pill svg").dispatchEvent("click");
    assert.deepEqual(await page.commands(), []);

    await apply(page, "update", status({ phase: "available", newVersion: "1.0.0" }));
    await pill.click();
    await page.waitForCall("update_install");
    assert.deepEqual(await page.calls(), [{ command: "update_install", args: {} }]);
  });
});

describe("colour strip", () => {
  const view = {
    tabs: [
      { id: "chat", title: "Sohbet", closable: false, icon: "chat", color: null, unread: 0 },
      { id: "mail", title: "E-posta", closable: false, icon: "mail", color: "#3B82F6", unread: 0 },
      { id: "crm", title: "Kelvo", closable: false, icon: null, color: null, unread: 0 },
    ],
    active: "crm",
  };
  const state = (page) =>
    page.evaluate(() => ({
      open: !document.getElementById("palette").hidden,
      editing: document.querySelector(".bar__tabs").classList.contains("is-editing"),
      label: document.getElementById("palette").getAttribute("aria-label"),
      input: document.getElementById("palette-input").value,
      pressed: [...document.querySelectorAll(".swatch[aria-pressed=true]")].map((s) => s.dataset.color),
      focused: document.activeElement?.dataset?.color ?? null,
      preview: document.getElementById("palette-preview").style.color,
    }));

  test("a right click on an icon tab opens it at the tab's colour; Escape closes it and runs nothing", async () => {
    const page = await openBar({ bootAnswer: boot({ tabs: view }) });
    await page.clearCalls();

    await page.locator('[data-tab-id="chat"]').click({ button: "right" });
    assert.deepEqual(await state(page), {
      open: true, editing: true, label: "Sohbet sekmesinin rengi", input: "#ffffff", pressed: [],
      focused: "#10b981", preview: "rgb(255, 255, 255)",
    });
    assert.ok(!(await page.locator("#tabs").isVisible()));
    assert.ok(!(await page.locator(".btn--new-tab").isVisible()));
    await page.keyboard.press("Escape");
    assert.equal((await state(page)).open, false);
    assert.equal((await state(page)).editing, false);

    await page.locator('[data-tab-id="mail"]').click({ button: "right" });
    const s = await state(page);
    assert.deepEqual([s.input, s.pressed, s.focused], ["#3b82f6", ["#3b82f6"], "#3b82f6"]);
    await page.keyboard.press("Escape");

    // A text tab has no colour; Escape with the strip closed does nothing.
    await page.locator('[data-tab-id="crm"]').click({ button: "right" });
    assert.equal((await state(page)).open, false);
    await page.keyboard.press("Escape");
    assert.deepEqual(await page.commands(), []);
  });

  test("a swatch, the default button and a custom colour save the tab's colour", async () => {
    const page = await openBar({ bootAnswer: boot({ tabs: view }) });
    const pick = async (act) => {
      await page.locator('[data-tab-id="mail"]').click({ button: "right" });
      await page.clearCalls();
      await act();
      await page.waitForCall("tab_set_color");
      assert.equal((await state(page)).open, false);
      return (await page.calls()).map((c) => [c.command, c.args]);
    };
    assert.deepEqual(await pick(() => page.locator('.swatch[data-color="#8b5cf6"]').click()), [
      ["tab_set_color", { id: "mail", color: "#8b5cf6" }],
    ]);
    assert.deepEqual(await pick(() => page.locator('[data-palette="reset"]').click()), [
      ["tab_set_color", { id: "mail", color: null }],
    ]);
    assert.deepEqual(
      await pick(() =>
        page.locator("#palette-input").evaluate((input) => {
          input.value = "#AABBCC";
          input.dispatchEvent(new Event("input", { bubbles: true }));
          input.dispatchEvent(new Event("change", { bubbles: true }));
        }),
      ),
      [["tab_set_color", { id: "mail", color: "#aabbcc" }]],
    );
  });

  test("the close button closes it; a click outside closes it and still does its own work", async () => {
    const page = await openBar({
      bootAnswer: boot({ tabs: view }),
      answers: { tab_set_color: { error: "renk geçersiz" } },
    });
    await page.locator('[data-tab-id="chat"]').click({ button: "right" });
    await page.clearCalls();
    await page.locator("#palette .palette__label").click();
    assert.equal((await state(page)).open, true);
    await page.locator('[data-palette="close"]').click();
    assert.equal((await state(page)).open, false);
    assert.deepEqual(await page.commands(), []);

    await page.locator('[data-tab-id="chat"]').click({ button: "right" });
    await page.locator('[data-cmd="nav_home"]').click();
    await page.waitForCall("nav_home");
    assert.equal((await state(page)).open, false);
    assert.deepEqual(await page.commands(), ["nav_home"]);

    // A refused colour is only a console warning.
    await page.locator('[data-tab-id="chat"]').click({ button: "right" });
    await page.locator('.swatch[data-color="#ef4444"]').click();
    assert.equal((await page.waitForConsole("[bar] sekme rengi kaydedilemedi:")).type, "warning");
  });
});

describe("clicks", () => {
  test("a tab activates, its close button closes only, buttons send their command", async () => {
    const page = await openBar({ answers: { win_toggle_maximize: { value: true }, nav_home: { error: "etkin sekme bulunamadı" }, tab_close: { error: "sekme bulunamadı" } } });
    await page.clearCalls();
    await page.locator('[data-tab-id="tab-1"]').click();
    await page.locator('[data-close-tab="tab-1"]').click();
    for (const cmd of ["nav_back", "nav_forward", "nav_reload", "tab_new", "win_minimize", "win_close"]) {
      await page.locator(`[data-cmd="${cmd}"]`).click();
    }
    await page.locator('[data-cmd="win_toggle_maximize"]').click();
    await page.waitForCall("win_is_maximized");
    assert.deepEqual(await page.calls(), [
      { command: "tab_activate", args: { id: "tab-1" } },
      { command: "tab_close", args: { id: "tab-1" } },
      { command: "nav_back", args: {} },
      { command: "nav_forward", args: {} },
      { command: "nav_reload", args: {} },
      { command: "tab_new", args: {} },
      { command: "win_minimize", args: {} },
      { command: "win_close", args: {} },
      { command: "win_toggle_maximize", args: {} },
      { command: "win_is_maximized", args: {} },
    ]);
    await page.locator('[data-cmd="nav_home"]').click();
    assert.equal((await page.waitForConsole("[bar] komut başarısız: nav_home")).type, "warning");
    assert.equal((await page.waitForConsole("[bar] sekme kapatılamadı:")).type, "warning");
  });

  test("a resize asks the shell again whether the window is maximized", async () => {
    const page = await openBar();
    await page.clearCalls();
    await page.evaluate(() => window.__stub.setAnswer("win_is_maximized", { value: true }));
    await page.setViewportSize({ width: 900, height: 36 });
    await page.waitForCall("win_is_maximized", () => true);
    await page.waitForFunction(
      () => document.querySelector('[data-cmd="win_toggle_maximize"]').dataset.maximized === "1",
    );
    // Maximized, the button shows the restore drawing and not the single square.
    const shown = (selector) => page.locator(`[data-cmd="win_toggle_maximize"] ${selector}`).isVisible();
    assert.equal(await shown(".ico--restore"), true);
    assert.equal(await shown(".ico--maximize"), false);
  });
});

describe("keyboard", () => {
  test("the bar's shortcuts send their command and cancel the default; other keys pass", async () => {
    const page = await openBar();
    const rows = [
      [{ key: "ArrowLeft", altKey: true }, "nav_back"],
      [{ key: "ArrowRight", altKey: true }, "nav_forward"],
      [{ key: "F5" }, "nav_reload"],
      [{ key: "F5", ctrlKey: true }, "nav_reload"],
      [{ key: "r", ctrlKey: true }, "nav_reload"],
      [{ key: "R", ctrlKey: true, shiftKey: true }, "nav_reload"],
      [{ key: "r", metaKey: true }, "nav_reload"],
      [{ key: "F6", ctrlKey: true }, "focus_next_webview"],
      [{ key: "F12" }, "open_devtools"],
      [{ key: "ArrowLeft" }, null],
      [{ key: "F6" }, null],
      [{ key: "r" }, null],
      [{ key: "Escape" }, null],
    ];
    for (const [init, command] of rows) {
      await page.clearCalls();
      const passed = await page.evaluate(
        (i) => window.dispatchEvent(new KeyboardEvent("keydown", { ...i, bubbles: true, cancelable: true })),
        init,
      );
      const sent = await page.commands();
      assert.deepEqual([sent, passed], [command ? [command] : [], command === null], JSON.stringify(init));
    }
    // And with real key presses.
    await page.clearCalls();
    await page.keyboard.press("Alt+ArrowLeft");
    await page.keyboard.press("Control+F6");
    assert.deepEqual(await page.commands(), ["nav_back", "focus_next_webview"]);
  });

  test("Tab reaches every tab, Enter and Space choose it, and a rebuilt strip keeps the focus", async () => {
    const page = await openBar();
    const focused = () =>
      page.evaluate(() => {
        const el = document.activeElement;
        return el.getAttribute("data-close-tab") ? "close " + el.getAttribute("data-close-tab")
          : el.getAttribute("data-tab-id") || el.getAttribute("data-cmd");
      });
    const order = [];
    for (let i = 0; i < 10; i++) {
      await page.keyboard.press("Tab");
      order.push(await focused());
    }
    assert.deepEqual(order, ["nav_back", "nav_forward", "nav_reload", "nav_home", "chat", "mail", "crm", "tab-1",
      "close tab-1", "tab_new"]);
    await page.clearCalls();
    await page.keyboard.press("Shift+Tab");
    await page.keyboard.press("Enter"); // on the close button: closes, does not also choose
    await page.keyboard.press("Shift+Tab");
    await page.keyboard.press(" ");
    await page.keyboard.press("Shift+Tab");
    await page.keyboard.press("Enter");
    assert.deepEqual(await page.calls(), [
      { command: "tab_close", args: { id: "tab-1" } },
      { command: "tab_activate", args: { id: "tab-1" } },
      { command: "tab_activate", args: { id: "crm" } },
    ]);
    // The shell's push after the choice rebuilds the strip; the focus stays where it was.
    await page.evaluate((view) => window.__kelvoApply("tabs", view), TABS);
    assert.equal(await focused(), "crm");
    // The focused tab closed: the focus goes to the active tab.
    await page.locator('[data-close-tab="tab-1"]').focus();
    await page.evaluate((view) => window.__kelvoApply("tabs", { ...view, tabs: view.tabs.slice(0, 3) }), TABS);
    assert.equal(await focused(), "crm");
  });
});
