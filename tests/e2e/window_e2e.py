#!/usr/bin/python3
"""The frameless window as a user handles it all day, under a window manager (openbox), the CRM being the
harness's HTTPS test server (see harness.py).

Edges: each edge and corner shows its resize cursor, and a drag there resizes the window, the window
manager's own resize started by the program; the minimum size holds; a maximized window has no edges of its own, so a press there reaches
the page.

Many tabs: with 13 extra tabs in an 1100 px wide window and the newest tab active, the CRM tab and the
active tab are in sight and the tabs keep a readable width; when the strip gets narrower the active tab
is kept in sight, and a click on the CRM tab makes it the active tab. Behind the other tabs the CRM page is
hidden to its own scripts; shown again after longer than the engine keeps a hidden view's image, it is
drawn as it was, not loaded again and with its state kept.

Plain page: in a dark theme, a page that sets no background of its own reads as in a browser (dark text
on a light background), in a blank pop-up the page writes into and in a tab the page opens; until its
first page comes a tab shows the theme's colour, and the bar keeps it."""

import ctypes
import json
import os
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import xdotool, wm_geometry as geometry, wait_geometry  # noqa: E402
from harness import BAR_HEIGHT, CRM_BG, SETUP_LINE, check, near, wait_for  # noqa: E402

PLACE = (120, 80, 1000, 700)
MINIMUM = (900, 600)


def start_placed(desk, **kwargs):
    """A test-mode start, set-up done, the CRM page drawn and the window at PLACE."""
    return harness.start_placed(desk, PLACE, "the CRM page",
                                lambda shot: near(shot.pixel(shot.width - 20, shot.height - 20), CRM_BG), **kwargs)


# --- Edges ------------------------------------------------------------------------------------------------------


def drag(desk, window, start, by, expected):
    """Presses the primary button at start (screen coordinates) and moves the pointer by `by` until the window
    has the expected geometry. The window manager takes the pointer some time after the press: the pointer is
    moved again (a pixel off and back) until the resize follows it."""
    target = (start[0] + by[0], start[1] + by[1])
    xdotool(desk, "mousemove", *start)
    xdotool(desk, "mousedown", 1)
    try:
        def follows():
            xdotool(desk, "mousemove", target[0] + 1, target[1] + 1)
            xdotool(desk, "mousemove", *target)
            return geometry(desk, window) == expected

        wait_for("the drag from %s by %s to give %s (it gives %s)" % (start, by, expected, geometry(desk, window)),
                 desk.deadline.within(30), follows, step=0.2)
    finally:
        xdotool(desk, "mouseup", 1)


class _XFixesCursorImage(ctypes.Structure):
    _fields_ = [("x", ctypes.c_short), ("y", ctypes.c_short), ("width", ctypes.c_ushort), ("height", ctypes.c_ushort),
                ("xhot", ctypes.c_ushort), ("yhot", ctypes.c_ushort), ("cursor_serial", ctypes.c_ulong),
                ("pixels", ctypes.c_void_p), ("atom", ctypes.c_ulong), ("name", ctypes.c_char_p)]


def cursor_name(desk):
    """The name of the pointer's cursor on the screen now (the cursor theme's name of its shape)."""
    x11 = desk.display.x11
    xfixes = ctypes.CDLL("libXfixes.so.3")
    xfixes.XFixesGetCursorImage.restype = ctypes.POINTER(_XFixesCursorImage)
    xfixes.XFixesGetCursorImage.argtypes = [ctypes.c_void_p]
    with x11.lock:
        image = xfixes.XFixesGetCursorImage(x11.display)
        if not image:
            return None
        name = image.contents.name
        x11.lib.XFree(image)
    return name.decode() if name else ""


def cursors_at_edges(desk, place):
    x, y, w, h = place
    points = [  # (where, the cursor wanted)
        ((x + w // 2, y + h // 2), "left_ptr"), ((x + w // 2, y + 2), "n-resize"), ((x + w - 2, y + h // 2), "e-resize"),
        ((x + w // 2, y + h - 2), "s-resize"), ((x + 2, y + h // 2), "w-resize"), ((x + 2, y + 2), "nw-resize"),
        ((x + w - 10, y + 2), "ne-resize"), ((x + w - 2, y + h - 10), "se-resize"), ((x + 10, y + h - 2), "sw-resize"),
    ]
    for point, wanted in points:
        def shown():
            desk.display.x11.move(point[0] - 1, point[1])
            desk.display.x11.move(*point)
            return cursor_name(desk) == wanted

        wait_for("the cursor %s at %s (it is %s)" % (wanted, point, cursor_name(desk)), desk.deadline.within(20), shown,
                 step=0.2)


PRESSES = ('window.__presses = [];'
           'document.addEventListener("mousedown", function (e) { window.__presses.push([e.clientX, e.clientY]); }, true);')


@harness.scenario("window-edges", budget=240.0, window_manager=True)
def window_edges(desk):
    app, window, page = start_placed(desk)
    x, y, w, h = PLACE
    cursors_at_edges(desk, PLACE)
    # The right edge, in the middle of the page: only the width changes.
    drag(desk, window, (x + w - 2, y + h // 2), (120, 0), (x, y, w + 120, h))
    w += 120
    # The top-left corner, over the bar: the window grows up and to the left, its other corner stays.
    drag(desk, window, (x + 3, y + 3), (-60, -40), (x - 60, y - 40, w + 60, h + 40))
    x, y, w, h = x - 60, y - 40, w + 60, h + 40
    app.wait_drawn("the CRM page over the whole resized window",
                   lambda shot: (shot.width, shot.height) == (w, h) and near(shot.pixel(w - 20, h - 20), CRM_BG))
    app.screenshot("window-edges-resized")
    # The bottom-right corner dragged far inwards: the window stops at its minimum size.
    drag(desk, window, (x + w - 3, y + h - 3), (-800, -800), (x, y) + MINIMUM)
    app.wait_drawn("the CRM page at the minimum size",
                   lambda shot: (shot.width, shot.height) == MINIMUM and near(shot.pixel(shot.width - 20, shot.height - 20), CRM_BG))

    # Maximized, the window has no edges of its own: a press at the screen's bottom edge reaches the page.
    desk.display.x11.set_maximized(window, True)
    mx, my, mw, mh = wait_geometry(desk, "the window maximized", window, lambda g: g[2] > MINIMUM[0] + 100)
    app.wait_drawn("the maximized page", lambda shot: shot.width == mw and near(shot.pixel(mw - 20, mh - 20), CRM_BG))
    page.eval(PRESSES)
    desk.display.x11.click(mx + mw // 2, my + mh - 2)
    presses = wait_for("the page's press at the bottom edge", desk.deadline, lambda: page.eval("return window.__presses"))
    check(presses[-1][1] >= mh - BAR_HEIGHT - 4, "the press reached the page at %r" % (presses[-1],))
    check(geometry(desk, window) == (mx, my, mw, mh), "the press at the edge resized the maximized window")
    desk.display.x11.set_maximized(window, False)
    wait_geometry(desk, "the window back at its size", window, lambda g: g[2:] == MINIMUM)
    app.close()


# --- Many tabs --------------------------------------------------------------------------------------------------

EXTRA_BG = "#fef3c7"
TAB_RECTS = ('var area = document.getElementById("tabs-scroll").getBoundingClientRect();'
             'var tabs = Array.from(document.querySelectorAll("[data-tab-id]")).map(function (el) {'
             '  var r = el.getBoundingClientRect();'
             '  return {id: el.getAttribute("data-tab-id"), active: el.getAttribute("aria-selected") === "true",'
             '          pinned: el.classList.contains("tab--pinned"), left: r.left, right: r.right, top: r.top,'
             '          bottom: r.bottom}; });'
             'return {area: [area.left, area.right], width: innerWidth, tabs: tabs};')


def strip(app):
    """The bar's tabs as drawn: each tab's place, and the part of the bar the scrolling tabs are seen in."""
    return app.bar_eval(TAB_RECTS)


def in_sight(tab, seen):
    """Whether a tab is wholly inside the bar (a pinned tab) or the strip's scrolling part (the others)."""
    left, right = (0, seen["width"]) if tab["pinned"] else seen["area"]
    return tab["left"] >= left - 0.5 and tab["right"] <= right + 0.5


def tab_of(seen, id):
    return next(t for t in seen["tabs"] if t["id"] == id)


@harness.scenario("many-tabs", budget=300.0, window_manager=True)
def many_tabs(desk):
    # Without the harness's agent: each agent keeps a request open, and the engine opens few at a time to a host.
    desk.server.route("/extra", '<!doctype html><title>Ek</title><body style="background:%s"></body>' % EXTRA_BG)
    app, window, page = start_placed(desk, inspect=True)
    xdotool(desk, "windowsize", window, 1100, PLACE[3])
    wait_geometry(desk, "the window 1100 px wide", window, lambda g: g[2] == 1100)
    # What the CRM page holds while it is hidden: its state, and each change of its visibility.
    page.eval('window.__kept = "taslak"; window.__seen = [document.visibilityState];'
              'document.addEventListener("visibilitychange", function () {'
              '  window.__seen.push(document.visibilityState); });')
    for number in range(1, 14):
        page.eval('await window.__kelvoDesktop.openTab({url: "/extra?n=%d", title: "Müşteri kaydı %d"});'
                  % (number, number))
    seen = wait_for("the 13 extra tabs in the bar, the newest active", desk.deadline, lambda: (
        lambda s: s if len(s["tabs"]) == 16 and s["tabs"][-1]["active"] else None)(strip(app)))
    app.wait_drawn("the newest tab's page", lambda shot: near(shot.pixel(shot.width - 20, shot.height - 20),
                                                              harness.hex_rgb(EXTRA_BG)))
    crm, newest = tab_of(seen, "crm"), seen["tabs"][-1]
    check(in_sight(crm, seen), "the CRM tab is out of sight: %r in %r" % (crm, seen["area"]))
    check(in_sight(newest, seen), "the active tab is out of sight: %r in %r" % (newest, seen["area"]))
    check(all(t["right"] - t["left"] >= 120 for t in seen["tabs"] if not t["pinned"]),
          "tabs narrower than 120 px: %r" % [t["right"] - t["left"] for t in seen["tabs"]])
    app.screenshot("many-tabs")
    check(page.eval("return document.visibilityState") == "hidden", "the CRM page behind the other tabs is not hidden")

    # The strip gets narrower with the window: the active tab at its end is kept in sight.
    xdotool(desk, "windowsize", window, MINIMUM[0], PLACE[3])
    wait_geometry(desk, "the window at its minimum width", window, lambda g: g[2] == MINIMUM[0])
    wait_for("the active tab kept in sight in the narrower strip", desk.deadline, lambda: (
        lambda s: s["width"] == MINIMUM[0] and in_sight(s["tabs"][-1], s) and in_sight(tab_of(s, "crm"), s))(strip(app)))
    app.screenshot("many-tabs-narrow")

    # Hidden for longer than the engine keeps a hidden view's image (10 s), the CRM page comes back as it was:
    # drawn, not loaded again, its state kept, and visible to its own scripts again.
    time.sleep(11)
    # A click on the CRM tab makes it the active tab.
    crm = tab_of(strip(app), "crm")
    app.click(int((crm["left"] + crm["right"]) / 2), int((crm["top"] + crm["bottom"]) / 2))
    wait_for("the CRM tab active", desk.deadline, lambda: tab_of(strip(app), "crm")["active"])
    app.wait_drawn("the CRM page shown", lambda shot: near(shot.pixel(shot.width - 20, shot.height - 20), CRM_BG))
    app.screenshot("many-tabs-crm")
    check(len(desk.server.find_pages("/")) == 1, "the CRM page was loaded again")
    held = "return {kept: window.__kept, seen: window.__seen}"
    kept = wait_for("the CRM page visible again", desk.deadline,
                    lambda: (lambda k: k if k["seen"][-1:] == ["visible"] else None)(page.eval(held)))
    check(kept == {"kept": "taslak", "seen": ["visible", "hidden", "visible"]},
          "the CRM page came back as %r" % (kept,))
    app.close()


# --- A plain page in a dark theme ---------------------------------------------------------------------------

NAVY = "#0f172a"
DARK_THEME = ("<style>:root{--color-bg:%s;--color-panel:#1e293b;--color-border:#334155;--color-text:#e2e8f0;"
              "--color-text-muted:#94a3b8;--color-accent:#38bdf8}</style>" % NAVY)
PLAIN_TEXT = '<p style="margin:24px;font-size:48px;font-weight:bold">Teklif önizlemesi</p>' * 3
WHITE, BLACK = (255, 255, 255), (0, 0, 0)


def reads_as_plain(shot):
    """Dark text on white in the tab area, as a browser shows a page without a background."""
    box = (0, BAR_HEIGHT + 1, shot.width, shot.height - BAR_HEIGHT - 1)
    area = box[2] * box[3]
    return shot.count(WHITE, box, tolerance=2) > area * 0.8 and shot.count(BLACK, box, tolerance=60) > 2000


@harness.scenario("plain-page-dark", budget=240.0, window_manager=True)
def plain_page_dark(desk):
    preview = ("<script>function preview() { var w = window.open(''); w.document.write(%s); w.document.close(); }"
               "</script>" % json.dumps(PLAIN_TEXT))
    desk.server.route("/", harness.crm_page(
        head=DARK_THEME + preview, background=NAVY, style="color:#e2e8f0",
        body='<button onclick="preview()" style="position:absolute;left:24px;top:200px;font-size:24px">'
             'Önizleme</button>'))
    plain = ('<!doctype html><html><head><meta charset="utf-8"><title>Önizleme</title><script>%s</script></head>'
             "<body>%s</body></html>" % (harness.AGENT_JS, PLAIN_TEXT))
    desk.server.route("/plain", plain)
    released = threading.Event()

    def slow(request):
        released.wait(120)
        return (200, "text/html; charset=utf-8", plain)

    desk.server.route("/slow", slow)
    app = desk.start(("--url", harness.CRM_ORIGIN + "/"), log_filter="debug")
    app.wait_log(SETUP_LINE)
    app.find_window()
    page = app.page("/")
    app.wait_log("tema güncellendi")
    navy = harness.hex_rgb(NAVY)
    app.wait_drawn("the CRM page and the bar in the dark theme",
                   lambda shot: near(shot.pixel(shot.width - 20, shot.height - 20), navy) and
                   near(shot.pixel(shot.width // 2, 30), navy))

    # The CRM's preview: a blank pop-up the page writes into, opened as a tab.
    app.click(60, BAR_HEIGHT + 215)
    shot = app.wait_drawn("the written pop-up as a plain page", reads_as_plain)
    check(near(shot.pixel(shot.width // 2, 30), navy), "the bar left the theme's colour: %r" % (shot.pixel(shot.width // 2, 30),))
    app.screenshot("plain-page-popup")

    # A page of the CRM's own opened in a tab.
    seen = desk.server.hello_count()
    page.eval('await window.__kelvoDesktop.openTab({url: "/plain", title: "Önizleme"});')
    app.page("/plain", new_since=seen)
    shot = app.wait_drawn("the plain page in its tab", reads_as_plain)
    check(near(shot.pixel(shot.width // 2, 30), navy), "the bar left the theme's colour")
    app.screenshot("plain-page-tab")

    # Until its first page comes, a tab shows the theme's colour.
    page.eval('await window.__kelvoDesktop.openTab({url: "/slow", title: "Yavaş"});')
    wait_for("the slow page asked for", desk.deadline, lambda: desk.server.requested("/slow"))
    app.wait_drawn("the theme's colour in the tab waiting for its page",
                   lambda shot: shot.count(navy, (0, BAR_HEIGHT + 1, shot.width, shot.height - BAR_HEIGHT - 1))
                   > (shot.height - BAR_HEIGHT - 1) * shot.width * 0.95)
    released.set()
    app.wait_drawn("the slow page as a plain page", reads_as_plain)
    app.close()


if __name__ == "__main__":
    sys.exit(harness.main())
