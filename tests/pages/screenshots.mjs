// Renders the screenshots under docs/screenshots/ from the real pages (run by hand:
// node tests/pages/screenshots.mjs). Not a test; the page tests are the *.test.mjs files.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { launchBrowser, newPage } from "./harness.mjs";
import { REPO, startLocalPages } from "./server.mjs";

const OUT = join(REPO, "docs", "screenshots");
const DARK = {
  source: "fallback", scheme: "dark", bg: "#101010", panel: "#2f2f2f", border: "#454545", text: "#f7f9fc",
  text_muted: "#c7d2e2", accent: "#f59f0b", accent_text: "#111111", danger: "#ee5a5a", success: "#40d67c",
  font_family: "'IBM Plex Sans', ui-sans-serif, system-ui, sans-serif", font_size_px: 13.0,
};
const LIGHT_CRM = {
  source: "crm", scheme: "light", bg: "#f8fafc", panel: "#ffffff", border: "#cbd5e1", text: "#0f172a",
  text_muted: "#475569", accent: "#4f46e5", accent_text: "#ffffff", danger: "#dc2626", success: "#16a34a",
  font_family: "Inter, ui-sans-serif, system-ui, sans-serif", font_size_px: 13.0,
};
const status = (extra) => ({
  phase: "idle", currentVersion: "0.9.1", newVersion: null, notes: null, selfInstallable: true,
  manualHint: null, error: null, ...extra,
});
const tab = (id, title, extra = {}) => ({ id, title, closable: false, icon: null, color: null, unread: 0, ...extra });
const scenes = [
  {
    file: "bar-dark.png",
    boot: {
      theme: DARK, test: false,
      tabs: { active: "crm", tabs: [tab("crm", "Kelvo"), tab("tab-1", "Müşteri listesi", { closable: true }),
        tab("tab-2", "Teklif #2041 — Anadolu Lojistik A.Ş.", { closable: true, unread: 3 })] },
      update: status({ phase: "available", newVersion: "0.9.2" }),
    },
  },
  {
    file: "bar-light.png",
    boot: {
      theme: LIGHT_CRM, test: false,
      tabs: { active: "tab-1", tabs: [tab("crm", "Kelvo", { unread: 12 }), tab("tab-1", "Raporlar", { closable: true })] },
      update: status({ phase: "downloading", newVersion: "0.9.2" }),
    },
  },
  {
    file: "bar-test.png",
    boot: {
      theme: DARK, test: true,
      tabs: { active: "crm", tabs: [tab("chat", "Sohbet", { icon: "chat", color: "#10b981", unread: 120 }),
        tab("mail", "E-posta", { icon: "mail", color: "#3b82f6", unread: 4 }), tab("crm", "Kelvo"),
        tab("tab-1", "Yeni sekme", { closable: true })] },
      update: status(),
    },
  },
];

mkdirSync(OUT, { recursive: true });
const browser = await launchBrowser({ deviceScaleFactor: 2 });
const local = await startLocalPages();
try {
  for (const scene of scenes) {
    const boot = { platform: "windows", leftInset: 0.0, customControls: true, ...scene.boot };
    const page = await newPage(browser, {
      answers: { bar_ready: { value: boot }, win_is_maximized: { value: false } },
      viewport: { width: 1000, height: 36 },
    });
    await page.goto(local.origin + "/bar.html");
    await page.waitForCall("win_is_maximized");
    await page.screenshot({ path: join(OUT, scene.file) });
    console.log("wrote", scene.file);
  }
  const offline = await newPage(browser, {
    answers: { crm_target: { value: "crm.kelvo.invalid" }, retry_connection: { value: false } },
    viewport: { width: 800, height: 480 },
  });
  await offline.goto(local.origin + "/offline.html");
  await offline.waitForCall("crm_target");
  await offline.locator("#retry").click();
  await offline.waitForFunction(() => document.getElementById("status").textContent !== "Bağlantı deneniyor…");
  await offline.mouse.move(0, 0);
  await offline.screenshot({ path: join(OUT, "offline.png") });
  console.log("wrote offline.png");
} finally {
  await browser.close();
  await local.close();
}
