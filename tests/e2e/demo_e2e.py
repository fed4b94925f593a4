#!/usr/bin/python3
"""The demo as a newcomer walks through it: the demo build (build/demo/kelvo-desktop, outside test mode)
against the demo CRM (demo_site.py) opens at the login page; any name and password log in; the bar
follows the theme the start page is switched to; the start page's notification reaches the desktop's
notification service, its report download lands in the downloads folder, and its button opens a tab;
and nothing in its log is a warning or an error (see harness.py)."""

import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import demo_site  # noqa: E402
import harness  # noqa: E402
from harness import BAR_HEIGHT, check  # noqa: E402


def bar_wears(colour):
    """A probe: the bar shows the theme's panel colour (its active tab)."""
    rgb = harness.hex_rgb(colour)
    return lambda shot: shot.count(rgb, (0, 0, shot.width, BAR_HEIGHT)) > 200


def click_element(app, page, element_id):
    """A real click (the user's) in the middle of the page's element."""
    box = page.eval("var r = document.getElementById(%s).getBoundingClientRect();"
                    "return [r.left + r.width / 2, r.top + r.height / 2];" % json.dumps(element_id))
    app.click(int(box[0]), BAR_HEIGHT + int(box[1]))


@harness.scenario("walkthrough", budget=240.0)
def walkthrough(desk):
    service = desk.notification_service()
    demo_site.DemoSite(desk.server, agent=True)
    app = desk.start(args=())
    app.find_window()

    # The first page is the login page, offered __kelvoDesktop: it is the program's CRM (the bridge itself is
    # in the program's own script world, out of the page's).
    login = app.page("/giris")
    check(login.info["desktop"] and not login.info["bridge"], "the login page's world: %r" % login.info)
    wrong = desk.server.hello_count()
    login.eval('setTimeout(function () { document.querySelector("form").submit(); }, 500); return null;')
    refused = app.page("/giris", new_since=wrong)
    check(refused.eval('return document.querySelector(".error").textContent;') == "Kullanıcı adı ve parola gerekli.",
          "an empty password was not refused")
    seen = desk.server.hello_count()
    refused.eval('document.getElementById("parola").value = "gizli";'
                 'setTimeout(function () { document.querySelector("form").submit(); }, 500); return null;')
    start = app.page("/", new_since=seen)
    check(start.info["title"] == "Kelvo CRM", "the start page after the login: %r" % start.info)

    # The bar follows the page's theme, and again when the page changes it.
    app.wait_drawn("the bar in the light theme", bar_wears(demo_site.THEMES["acik"][1]["panel"]))
    for name in ("deniz", "koyu"):
        click_element(app, start, "tema-" + name)
        app.wait_drawn("the bar in the %s theme" % name, bar_wears(demo_site.THEMES[name][1]["panel"]))
    app.screenshot("demo-start")

    # The notification (asked for on the user's click) reaches the desktop, the unread count the program.
    click_element(app, start, "notify")
    note = service.wait_notified(desk.deadline, "Yeni mesaj")
    check("Teklifi" in note["body"], "the notification: %r" % note)
    check(start.eval('return document.getElementById("unread").textContent;') == "1", "the unread count")

    # The report lands in the downloads folder, and a toast says so.
    click_element(app, start, "download")
    done = service.wait_notified(desk.deadline, "İndirme tamamlandı")
    saved = os.path.join(app.home, "Downloads", demo_site.REPORT_NAME)
    with open(saved, "rb") as f:
        check(f.read() == demo_site.REPORT, "the saved report's bytes")
    check(demo_site.REPORT_NAME in done["body"], "the download toast: %r" % done)

    # The page's button opens the customer list in a tab of its own, signed in and offered __kelvoDesktop.
    seen = desk.server.hello_count()
    click_element(app, start, "open-tab")
    customers = app.page("/musteriler", new_since=seen)
    check(customers.info["desktop"] and not customers.info["bridge"] and
          customers.info["title"] == "Müşteriler · Kelvo CRM",
          "the opened tab: %r" % customers.info)
    app.wait_drawn("the tab in the dark theme", bar_wears(demo_site.THEMES["koyu"][1]["panel"]))
    app.screenshot("demo-tab")

    # A demo run is quiet: on a desktop without a tray and with the build's placeholder update server, its
    # log holds no warning and no error.
    app.wait_log("bu derlemenin güncelleme sunucusu yok")
    app.wait_log("masaüstünde tepsi alanı yok")
    loud = [line for line in app.log().splitlines() if " WARN " in line or " ERROR " in line]
    check(not loud, "the demo's log: %r" % loud)


if __name__ == "__main__":
    raise SystemExit(harness.main())
