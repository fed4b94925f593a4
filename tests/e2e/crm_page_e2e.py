#!/usr/bin/python3
"""The CRM page's commands through the real engine, at the compiled-in test CRM origin: its theme
report recolours the bar, unread counts reach the tab's badge, openTab opens a tab or the default
browser, pop-up tabs run the page script as extra tabs, a same-tab link to an unreachable host goes to
the default browser, and a drop on the bar leaves the bar in place (see harness.py)."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import BAR_HEIGHT, CRM_BG, CRM_HOST, TEST_BAR_BG, check, near  # noqa: E402

BADGE_RED = (0xE1, 0x1D, 0x48)  # the bar's unread badge
THEMED_PANEL = "#14b8a6"  # the tab background the CRM page's theme gives the bar


def bar_box(shot):
    return (0, 0, shot.width, BAR_HEIGHT)


def tab_area(colour):
    return lambda shot: near(shot.pixel(shot.width - 20, shot.height - 20), colour)


@harness.scenario("theme")
def theme(desk):
    style = "<style>:root{--color-panel:%s;--color-accent:#2563eb;--color-text:#ffffff}</style>" % THEMED_PANEL
    desk.server.route("/", harness.crm_page(head=style))
    app = desk.start_ready(log_filter="debug")
    app.page("/")
    app.wait_log("tema güncellendi")
    panel = harness.hex_rgb(THEMED_PANEL)
    # The active tab wears the page's panel colour; the test-mode bar keeps its own background.
    shot = app.wait_drawn("the bar in the page's colours",
                          lambda s: s.count(panel, bar_box(s)) > 200 and near(s.pixel(s.width // 2, 18), TEST_BAR_BG))
    app.screenshot("theme")
    with open(os.path.join(app.config_dir, "test", "theme-cache.json"), encoding="utf-8") as f:
        cached = f.read()
    check('"panel":"%s"' % THEMED_PANEL in cached and '"source":"crm"' in cached, "theme cache: " + cached)
    check(shot.count(panel, bar_box(shot)) > 200, "panel colour missing")
    app.close()


BAR_PANEL = 'return document.documentElement.style.getPropertyValue("--bar-panel");'


@harness.scenario("theme-during-boot")
def theme_during_boot(desk):
    # The bar's boot answer and a theme push sent after it reach a busy bar page together; the engine
    # then runs the push before the answer's callbacks. The bar runs its script once more (as a new
    # document would: it asks for its boot answer) and stays busy while the CRM page changes its theme.
    style = "<style>:root{--color-panel:%s;--color-accent:#2563eb;--color-text:#ffffff}</style>" % THEMED_PANEL
    desk.server.route("/", harness.crm_page(head=style))
    app = desk.start(log_filter="debug", inspect=True)
    app.wait_log(harness.SETUP_LINE)
    app.find_window()
    page = app.page("/")
    app.wait_log("tema güncellendi")
    harness.wait_for("the bar in the page's colours", desk.deadline, lambda: app.bar_eval(BAR_PANEL) == THEMED_PANEL)
    changed = "#7c3aed"
    page.eval('setTimeout(function () { document.documentElement.style.setProperty("--color-panel", "%s"); }, 2000);'
              % changed)
    app.bar_eval('new MutationObserver(function (m, o) { o.disconnect(); var end = Date.now() + 8000; while (Date.now() < end) {} })'
                 '.observe(document.getElementById("palette-swatches"), {childList: true});'
                 'var s = document.createElement("script"); s.src = "bar.js"; document.body.appendChild(s);', timeout=30)
    app.wait_log("tema güncellendi", count=2)
    # Watched on the screen only: a look into the bar page would run a script there too.
    shot = app.wait_drawn("the bar in the page's new colours",
                          lambda s: s.count(harness.hex_rgb(changed), bar_box(s)) > 200, deadline=desk.deadline.within(40))
    app.screenshot("theme-during-boot")
    check(shot.count(harness.hex_rgb(THEMED_PANEL), bar_box(shot)) == 0, "the old panel colour is still drawn")
    check(app.bar_eval(BAR_PANEL, timeout=30) == changed, "the bar's panel colour")
    app.close()


@harness.scenario("unread")
def unread(desk):
    app = desk.start_ready()
    chat = app.page("/chat")
    before = app.screenshot()
    check(before.count(BADGE_RED, bar_box(before)) == 0, "a badge before any count")
    chat.eval('window.dispatchEvent(new CustomEvent("kelvo:unread", {detail: {count: 42}}));')
    app.wait_drawn("the chat tab's badge", lambda s: s.count(BADGE_RED, bar_box(s)) > 40)
    app.screenshot("unread")
    app.close()


@harness.scenario("open-tab")
def open_tab(desk):
    desk.server.route("/opened", harness.crm_page(title="Opened", background="#dcfce7"))
    app = desk.start_ready()
    page = app.page("/")
    seen = desk.server.hello_count()
    check(page.eval('await window.__kelvoDesktop.openTab({url: "/opened", title: "Opened"}); return "ok";') == "ok",
          "openTab was refused")
    opened = app.page("/opened", new_since=seen)
    check(opened.info["desktop"] and not opened.info["bridge"], "the opened tab's world: %r" % opened.info)
    app.wait_drawn("the opened tab", tab_area((0xDC, 0xFC, 0xE7)))
    app.screenshot("open-tab")
    # Another origin goes to the default browser.
    page.eval('await window.__kelvoDesktop.openTab({url: "https://example.invalid/elsewhere"});')
    harness.wait_for("the default browser", desk.deadline,
                     lambda: "https://example.invalid/elsewhere" in app.opened())
    app.close()


# The page script asks the main, chat and mail tabs for their unread count ("kelvo:request-unread"
# about 1.5 s after the page starts); an extra tab is never asked.
ASKED_PROBE = """<script>
window.__asked = false;
window.addEventListener("kelvo:request-unread", function () { window.__asked = true; });
</script>"""


@harness.scenario("popup-kind")
def popup_kind(desk):
    # The engine opens a window only for a user's gesture: the test clicks a link that asks for one.
    desk.server.route("/", harness.crm_page(
        head=ASKED_PROBE,
        body='<a id="pop" href="/popup" target="_blank" style="position:absolute;left:24px;top:200px;'
             'font-size:24px">Açılır pencere</a>'))
    desk.server.route("/popup", harness.crm_page(head=ASKED_PROBE, title="Popup", background="#fef3c7"))
    app = desk.start_ready()
    page = app.page("/")
    app.wait_drawn("the CRM page", tab_area(CRM_BG))
    seen = desk.server.hello_count()
    app.click(40, BAR_HEIGHT + 212)
    popup = app.page("/popup", new_since=seen)
    harness.wait_for("the main tab to be asked for its count", desk.deadline,
                     lambda: page.eval("return window.__asked;"))
    harness.wait_for("the pop-up to be past its start", desk.deadline,
                     lambda: popup.eval("return performance.now() > 3000;"), step=0.5)
    check(popup.eval("return window.__asked;") is False, "the pop-up tab ran the page script as the main tab")
    app.close()


@harness.scenario("unreachable-link")
def unreachable_link(desk):
    desk.server.route("/", harness.crm_page(
        body='<input id="typed" value="kept text" style="margin:24px">'
             '<a id="away" href="https://%s/somewhere" style="position:absolute;left:24px;top:200px;'
             'font-size:24px">Uzak bağlantı</a>' % harness.UNKNOWN_HOST))
    app = desk.start_ready()
    page = app.page("/")
    app.wait_drawn("the CRM page", tab_area(CRM_BG))
    app.click(40, BAR_HEIGHT + 212)
    target = "https://%s/somewhere" % harness.UNKNOWN_HOST
    harness.wait_for("the default browser", desk.deadline, lambda: target in app.opened())
    # The CRM page is still the document shown, with what the user typed.
    check(page.eval('return location.href + "|" + document.getElementById("typed").value;', timeout=10) ==
          "https://%s/|kept text" % CRM_HOST, "the CRM page was replaced")
    app.wait_drawn("the CRM page still shown", tab_area(CRM_BG))
    app.close()


@harness.scenario("bar-drop")
def bar_drop(desk):
    desk.server.route("/", harness.crm_page(
        body='<a id="drag" href="https://%s/dropped" style="position:absolute;left:24px;top:200px;'
             'font-size:24px">Sürüklenen bağlantı</a>' % CRM_HOST))
    desk.server.route("/dropped", harness.crm_page(title="Dropped", background="#fecaca"))
    app = desk.start_ready()
    app.page("/")
    app.wait_drawn("the bar and the CRM page", tab_area(CRM_BG))
    # The bar's page draws after the CRM page's: a drop onto a bar that has not drawn yet proves nothing.
    app.wait_drawn("the bar's page", lambda shot: near(shot.pixel(shot.width // 2, BAR_HEIGHT // 2), TEST_BAR_BG))
    x11 = desk.display.x11
    wx, wy, _, _ = app.geometry()
    # Press on the link, drag it in small steps up to the bar's middle, release there.
    x11.move(wx + 60, wy + BAR_HEIGHT + 212)
    x11.button(True)
    for step in range(1, 31):
        x11.move(wx + 60 + step * 15, wy + BAR_HEIGHT + 212 - step * 7)
        harness.time.sleep(0.03)
    x11.move(wx + 640, wy + BAR_HEIGHT // 2)
    harness.time.sleep(0.3)
    x11.button(False)
    harness.time.sleep(2.0)
    shot = app.screenshot("bar-drop")
    check(near(shot.pixel(shot.width // 2, BAR_HEIGHT // 2), TEST_BAR_BG) and
          not desk.server.requested("/dropped"), "the bar view left its page for the dropped link")
    app.close()


if __name__ == "__main__":
    sys.exit(harness.main())
