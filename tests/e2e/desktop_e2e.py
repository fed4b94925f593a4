#!/usr/bin/python3
"""End-to-end scenarios of the desktop program on the real path: the test build against its CRM at the
compiled-in test address, over HTTPS on loopback inside the harness's namespace (see harness.py).
Screenshots go to the folder given with --screenshots."""

import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import BAR_HEIGHT, CRM_BG, OFFLINE_BG, TEST_BAR_BG, check, near  # noqa: E402

POPUP_BG = (0xFE, 0xF3, 0xC7)


def bar_and_tab(bar, tab):
    """A screenshot probe: the bar's middle and the tab area's lower right corner have these colours."""

    def probe(shot):
        return (near(shot.pixel(shot.width // 2, BAR_HEIGHT // 2), bar) and
                near(shot.pixel(shot.width - 20, shot.height - 20), tab))

    return probe


@harness.scenario("online")
def online(desk):
    desk.server.route("/popup", harness.crm_page(title="Popup", background="#fef3c7"))
    desk.server.route("/", harness.crm_page(
        body='<a id="pop" href="/popup" target="_blank" '
             'style="position:absolute;left:24px;top:200px;font-size:24px">Yeni pencere</a>'))
    app = desk.start_ready()
    page = app.page("/")
    check(page.info["bridge"], "the invoke function was missing in the CRM page")
    _, _, width, height = app.geometry()
    check((width, height) == (1280, 820), "window size %dx%d, expected 1280x820" % (width, height))
    # The bar takes its test-mode colours only from the answer to its bar_ready call.
    app.wait_drawn("the bar and the CRM page", bar_and_tab(TEST_BAR_BG, CRM_BG))
    app.screenshot("online")

    # A link with a target opens a new window: a new active extra tab holding the opened page.
    seen = desk.server.hello_count()
    app.click(40, BAR_HEIGHT + 212)
    popup = app.page("/popup", new_since=seen)
    check(popup.info["bridge"], "the invoke function was missing in the opened page")
    app.wait_drawn("the new tab", bar_and_tab(TEST_BAR_BG, POPUP_BG))
    app.screenshot("new-tab")

    # Closing as the window manager would ends the program in test mode, and the window state is kept.
    app.close()
    with open(os.path.join(app.config_dir, ".window-state.json"), encoding="utf-8") as f:
        state = json.load(f)
    main = state.get("main")
    check(main and main["width"] == 1280 and main["height"] == 820 and main["visible"] is True,
          "unexpected window state: %r" % state)


@harness.scenario("offline")
def offline(desk):
    desk.server.close()  # nothing listens on the CRM port
    desk.server = None
    app = desk.start_ready()
    check("CRM'e ulaşılamadı, çevrimdışı sayfası açılıyor" in app.log(), "no offline line in the log")
    app.wait_drawn("the bar and the offline page", bar_and_tab(TEST_BAR_BG, OFFLINE_BG))
    app.screenshot("offline")
    app.close()


if __name__ == "__main__":
    sys.exit(harness.main())
