// The offline page in a real browser: the host name and the retry button's states.
import assert from "node:assert/strict";
import { after, afterEach, before, describe, test } from "node:test";
import { launchBrowser, newPage } from "./harness.mjs";
import { startLocalPages } from "./server.mjs";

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

async function openOffline(answers) {
  const page = await newPage(browser, { answers, viewport: { width: 800, height: 500 } });
  await page.goto(local.origin + "/offline.html");
  await page.waitForCall("crm_target");
  return page;
}

const view = async (page) => ({
  host: await page.locator("#host").textContent(),
  status: await page.locator("#status").textContent(),
  disabled: await page.locator("#retry").isDisabled(),
});

describe("offline page", () => {
  test("names the host the shell answers, or keeps \"CRM\" on an empty answer or a refusal", async () => {
    for (const [answer, host] of [
      [{ value: "crm.kelvo.invalid" }, "crm.kelvo.invalid"],
      [{ value: "" }, "CRM"],
      [{ error: "state not managed" }, "CRM"],
    ]) {
      const page = await openOffline({ crm_target: answer });
      await page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
      assert.equal(await page.locator("#host").textContent(), host, JSON.stringify(answer));
      await page.close();
    }
  });

  test("a retry disables the button until the answer; still down shows the text and enables it again", async () => {
    const page = await openOffline({ crm_target: { value: "crm.kelvo.invalid" }, retry_connection: { hold: true } });
    assert.deepEqual(await view(page), { host: "crm.kelvo.invalid", status: "", disabled: false });
    await page.locator("#retry").click();
    assert.deepEqual(await view(page), { host: "crm.kelvo.invalid", status: "Bağlantı deneniyor…", disabled: true });
    // A second click meets the disabled button: one test only.
    await page.locator("#retry").click({ force: true });
    await page.locator("#retry").dispatchEvent("click");
    assert.equal(await page.evaluate(() => window.__stub.release("retry_connection", { value: false })), 1);
    await page.waitForFunction(() => !document.getElementById("retry").disabled);
    assert.deepEqual(await view(page), { host: "crm.kelvo.invalid", status: "Hâlâ ulaşılamıyor.", disabled: false });

    await page.locator("#retry").click();
    await page.evaluate(() => window.__stub.release("retry_connection", { error: "crm webview'ı bulunamadı" }));
    await page.waitForFunction(() => !document.getElementById("retry").disabled);
    assert.equal(await page.locator("#status").textContent(), "Hata: crm webview'ı bulunamadı");

    await page.locator("#retry").click();
    await page.evaluate(() => window.__stub.release("retry_connection", { value: true }));
    await page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
    // Reachable: the shell navigates this webview; the page waits for it.
    assert.deepEqual(await view(page), { host: "crm.kelvo.invalid", status: "Bağlantı deneniyor…", disabled: true });
    assert.deepEqual(await page.commands(), ["crm_target", "retry_connection", "retry_connection", "retry_connection"]);
  });

  test("without the command bridge a retry reports the missing bridge", async () => {
    const page = await newPage(browser, { bridge: false });
    await page.goto(local.origin + "/offline.html");
    await page.locator("#retry").click();
    await page.waitForFunction(() => !document.getElementById("retry").disabled);
    assert.equal(await page.locator("#status").textContent(), "Hata: IPC yok");
  });

  test("runs under the shell's policy, which blocks inline script", async () => {
    const response = await fetch(local.origin + "/offline.html");
    assert.equal(response.headers.get("content-security-policy"), local.policy);
    local.pages["/offline-probe.html"] = (await response.text()).replace(
      '<script src="offline.js">',
      '<script>window.__inlineRan = true;</script><script src="offline.js">',
    );
    const page = await newPage(browser, { answers: { crm_target: { value: "crm.kelvo.invalid" } } });
    await page.goto(local.origin + "/offline-probe.html");
    await page.waitForCall("crm_target");
    assert.equal(await page.evaluate(() => window.__inlineRan), undefined);
    assert.equal(await page.evaluate(() => document.title), "Bağlantı yok");
  });
});
