#!/usr/bin/python3
"""End-to-end scenarios of the desktop program on the real path: the test build against its CRM at the
compiled-in test address, over HTTPS on loopback inside the harness's namespace (see harness.py).
Screenshots go to the folder given with --screenshots."""

import json
import os
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import BAR_HEIGHT, CRM_BG, OFFLINE_BG, TEST_BAR_BG, check, near, wait_for  # noqa: E402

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
    # The page is offered __kelvoDesktop; the bridge is in the program's own script world, out of its reach.
    check(page.info["desktop"] and not page.info["bridge"], "the CRM page's world: %r" % page.info)
    _, _, width, height = app.geometry()
    check((width, height) == (1280, 820), "window size %dx%d, expected 1280x820" % (width, height))
    # The bar takes its test-mode colours only from the answer to its bar_ready call.
    app.wait_drawn("the bar and the CRM page", bar_and_tab(TEST_BAR_BG, CRM_BG))
    app.screenshot("online")

    # A link with a target opens a new window: a new active extra tab holding the opened page.
    seen = desk.server.hello_count()
    app.click(40, BAR_HEIGHT + 212)
    popup = app.page("/popup", new_since=seen)
    check(popup.info["desktop"] and not popup.info["bridge"], "the opened page's world: %r" % popup.info)
    app.wait_drawn("the new tab", bar_and_tab(TEST_BAR_BG, POPUP_BG))
    app.screenshot("new-tab")

    # Closing as the window manager would ends the program in test mode, and the window state is kept.
    app.close()
    with open(os.path.join(app.config_dir, ".window-state.json"), encoding="utf-8") as f:
        state = json.load(f)
    main = state.get("main")
    check(main and main["width"] == 1280 and main["height"] == 820 and main["visible"] is True,
          "unexpected window state: %r" % state)


def program_web_processes():
    """The engine web processes that the program (kelvo-desktop) in this scenario's own network namespace
    has started and that run now (other scenarios' programs may run beside it), each as (pid, start), the
    start in seconds since boot."""
    here = os.readlink("/proc/self/ns/net")
    ticks = os.sysconf("SC_CLK_TCK")

    def ours(pid):
        try:
            return os.readlink("/proc/%s/ns/net" % pid) == here
        except OSError:
            return False

    def stat(pid):
        try:
            with open("/proc/%s/stat" % pid) as f:
                text = f.read()
        except OSError:
            return None, None, None
        fields = text[text.rindex(")") + 2:].split()
        return text[text.index("(") + 1:text.rindex(")")], fields[1], int(fields[19]) / ticks

    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            name, parent, start = stat(entry)
            if (name and name.startswith("WebKitWebProces") and (stat(parent)[0] or "").startswith("kelvo-desk")
                    and ours(parent)):
                found.append((int(entry), start))
    return sorted(found, key=lambda process: process[1])


@harness.scenario("bar-after-page")
def bar_after_page(desk):
    # The bar's web process starts once the CRM page has begun loading, not beside the CRM page's own
    # (two starting at once share the machine and the page comes later). The page's load begins in the
    # engine a moment before its request reaches the server, and on a busy machine the bar's process may
    # start inside that moment; what cannot happen is that it starts with the page's own, long before the
    # page's request. So the bar's process must start nearer to the page's request than to the page's
    # process's own start (before: both started within a few hundredths of a second).
    asked_at = []
    page = harness.crm_page()

    def first(request):
        if not asked_at:
            asked_at.append(time.clock_gettime(time.CLOCK_BOOTTIME))
        return (200, "text/html; charset=utf-8", page)

    desk.server.route("/", first)
    app = desk.start_ready(args=("--url", harness.CRM_ORIGIN + "/"))
    app.page("/")
    harness.wait_for("the bar's web process too", desk.deadline, lambda: len(program_web_processes()) >= 2)
    (_, page_start), (_, bar_start) = program_web_processes()[:2]
    asked = asked_at[0]
    check(bar_start - page_start > (asked - page_start) / 2,
          "the bar's web process started %.2f s after the CRM page's, which asked for its page %.2f s after "
          "its start (the bar's should start once the page has begun loading)"
          % (bar_start - page_start, asked - page_start))

    def close_button_drawn(shot):
        background = shot.pixel(640, 4)
        return any(not near(shot.pixel(1260 + dx, 18 + dy), background) for dx in range(-3, 4) for dy in range(-3, 4))

    app.wait_drawn("the bar's window buttons", close_button_drawn)
    app.screenshot("bar-after-page")


@harness.scenario("offline")
def offline(desk):
    desk.server.close()  # nothing listens on the CRM port
    desk.server = None
    app = desk.start_ready(inspect=True)
    check("CRM'e ulaşılamadı, çevrimdışı sayfası açılıyor" in app.log(), "no offline line in the log")
    app.wait_drawn("the bar and the offline page", bar_and_tab(TEST_BAR_BG, OFFLINE_BG))
    # The page names the CRM host its call was answered with (the tab's bridge is out of the page's world).
    page = harness.Inspector(app.inspector_port, "kelvo://localhost/offline.html", desk.deadline.within(30))
    named = lambda: page.eval('return document.getElementById("host").textContent;') == harness.CRM_HOST
    harness.wait_for("the offline page to name the CRM host", desk.deadline.within(30), lambda: named() or None)
    page.close()
    app.screenshot("offline")
    app.close()


@harness.scenario("load-error")
def load_error(desk):
    # The CRM host takes connections (so it counts as reachable) and closes each at once: the page's load
    # fails, and the tab shows the offline page's card, its text readable and its retry button there.
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.2", 443))
    listener.listen(16)

    def refuse():
        while True:
            try:
                connection, _ = listener.accept()
            except OSError:
                return
            connection.close()

    threading.Thread(target=refuse, daemon=True).start()
    text = (0xF7, 0xF9, 0xFC)

    def message_drawn(shot):
        middle = (shot.width // 4, BAR_HEIGHT, shot.width // 2, shot.height - BAR_HEIGHT)
        return shot.count(text, middle, tolerance=40) > 50 and shot.count((0xF5, 0x9F, 0x0B), middle, 10) > 500

    try:
        app = desk.start_ready(args=("--test", "--url", "https://%s/" % harness.REFUSED_HOST))
        app.wait_drawn("the load error's card", message_drawn)
        app.screenshot("load-error")
        app.close()
    finally:  # the address refuses connections again for the scenarios after this one
        listener.shutdown(socket.SHUT_RDWR)
        listener.close()


@harness.scenario("no-display")
def no_display(desk):
    # No display to open: the log file holds the start line and why the program could not start.
    app = desk.start(env={"DISPLAY": ""})
    wait_for("the program to end", desk.deadline.within(60), lambda: app.process.poll() is not None)
    check(app.process.returncode == 1, "the exit code without a display: %r" % app.process.returncode)
    log = app.log()
    check("Kelvo Desktop başlıyor" in log, "no start line in the log: %r" % log)
    failure = next((line for line in log.splitlines() if "uygulama başlatılamadı" in line), "")
    check("display" in failure, "the failure in the log: %r" % log)
    check("uygulama başlatılamadı" in app.program_output(), "standard error: %r" % app.program_output())


if __name__ == "__main__":
    sys.exit(harness.main())
