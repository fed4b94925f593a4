#!/usr/bin/python3
"""The bar's web process ending, under a window manager (openbox), the CRM being the harness's HTTPS test
server (see harness.py).

Reload: the bar's web process is killed (as the kernel's out-of-memory killer or a crash ends it); the
ending is logged, and within seconds the bar is back with the state it had: the page's theme, the tabs
and their unread counts, the maximized window; a click on its minimize button minimizes the window.

Fallback: a bar whose process ends three times within a minute is not loaded again; the window shows the
toolkit's own strip in its place, whose buttons minimize, maximize and restore, and close the window, and
by which the window is moved."""

import os
import signal
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import CRM_BG, TEST_BAR_BG, check, near, wait_for, xdotool  # noqa: E402
from harness import wm_geometry as geometry, wait_geometry  # noqa: E402

THEMED_PANEL = "#14b8a6"
STYLE = "<style>:root{--color-panel:%s;--color-accent:#2563eb;--color-text:#ffffff}</style>" % THEMED_PANEL
SCREEN = (1400, 900)  # the harness's display
PLACE = (100, 60, 1000, 700)
WM_STATE_NORMAL, WM_STATE_ICONIC = 1, 3
ENDED_LINE = "çubuğun web işlemi sona erdi, yeniden yükleniyor"
FALLBACK_LINE = "çubuğun web işlemi bir dakikada üç kez sona erdi, yerine basit pencere düğmeleri gösteriliyor"

# The bar as its page draws it: the tabs, their badges, the window's state and the theme.
BAR_STATE = ('return {tabs: Array.from(document.querySelectorAll("[data-tab-id]")).map(function (el) {'
             '          var b = el.querySelector(".tab__badge"); return el.getAttribute("data-tab-id") +'
             '          (b ? ":" + b.textContent : ""); }),'
             '        maximized: document.querySelector("[data-cmd=win_toggle_maximize]").getAttribute("data-maximized"),'
             '        panel: document.documentElement.style.getPropertyValue("--bar-panel")};')


def wm_state(desk, window):
    values = desk.display.x11.cardinals(window, "WM_STATE")
    return values[0] if values else None


def web_processes(app):
    """The engine's web processes of the run: {pid: resident KiB}."""
    found = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/status" % name) as f:
                fields = dict(line.split(":", 1) for line in f.read().splitlines() if ":" in line)
        except OSError:
            continue
        # The kernel keeps 15 characters of a name.
        if fields.get("Name", "").strip() == "WebKitWebProces" and int(fields["PPid"]) == app.process.pid:
            found[int(name)] = int(fields.get("VmRSS", "0 kB").split()[0])
    return found


def bar_inspector(app, desk):
    return harness.Inspector(app.inspector_port, "kelvo://localhost/bar.html", desk.deadline.within(30))


def bar_process(app, desk):
    """The bar's web process: the bar has an engine context of its own, so its process is apart from the tabs';
    it is the one that grows by the ballast the bar page is given (through the inspector), nothing else does."""
    before = web_processes(app)
    bar = bar_inspector(app, desk)
    try:
        bar.eval("window.__ballast = new Uint8Array(160 * 1024 * 1024).fill(7); return true;", timeout=30)

        def grown():
            now = web_processes(app)
            grew = [pid for pid, kib in now.items() if kib - before.get(pid, kib) > 120 * 1024]
            return grew[0] if len(grew) == 1 else None

        return wait_for("the bar's web process", desk.deadline.within(20), grown)
    finally:
        bar.close()


def kill_bar(app, desk):
    """Kills the bar's web process, as the kernel ends a process (out of memory, a fault)."""
    pid = bar_process(app, desk)
    os.kill(pid, signal.SIGKILL)
    wait_for("the bar's web process gone", desk.deadline, lambda: pid not in web_processes(app))


def bar_state(app, desk):
    """What the bar page shows, or None while no bar page answers (its process gone, a new one loading)."""
    try:
        bar = harness.Inspector(app.inspector_port, "kelvo://localhost/bar.html", desk.deadline.within(5))
    except harness.Failure:
        return None
    try:
        return bar.eval(BAR_STATE, timeout=5)
    except harness.Failure:
        return None
    finally:
        bar.close()


def bar_drawn(shot):
    return near(shot.pixel(shot.width // 2, 18), TEST_BAR_BG)


def dark(shot, box):
    x0, y0, w, h = box
    return sum(1 for y in range(y0, y0 + h) for x in range(x0, x0 + w) if max(shot.pixel(x, y)) < 100)


def strip_drawn(shot):
    """The toolkit's strip as wide as the window: its three button icons drawn at the right end, and no bar."""
    buttons = [dark(shot, (shot.width - 40 * (n + 1), 4, 40, 28)) for n in range(3)]
    return not bar_drawn(shot) and all(b >= 4 for b in buttons)


def start(desk):
    desk.server.route("/", harness.crm_page(head=STYLE))
    return harness.start_placed(desk, PLACE, "the bar", bar_drawn, inspect=True)


@harness.scenario("bar-reload", budget=300.0, window_manager=True)
def bar_reload(desk):
    app, window, page = start(desk)
    # The state the bar is pushed: the page's theme, an extra tab, an unread count, the maximized window.
    page.eval('await window.__kelvoDesktop.openTab({url: "/", title: "Müşteri"});')
    page.eval('window.dispatchEvent(new CustomEvent("kelvo:unread", {detail: {count: 7}}));')
    desk.display.x11.set_maximized(window, True)
    wait_geometry(desk, "the window maximized", window, lambda g: g[2:] == SCREEN)
    wanted = wait_for("the bar showing the state", desk.deadline, lambda: (
        lambda s: s if len(s["tabs"]) == 4 and "crm:7" in s["tabs"] and s["maximized"] == "1" and
        s["panel"] == THEMED_PANEL else None)(bar_state(app, desk) or {"tabs": []}))
    app.screenshot("bar-before-end")

    kill_bar(app, desk)
    wait_for("the bar back with its state", desk.deadline.within(15), lambda: bar_state(app, desk) == wanted)
    app.wait_drawn("the bar drawn again", bar_drawn, deadline=desk.deadline.within(15))
    app.screenshot("bar-reloaded")

    # Its buttons work: a click on minimize minimizes the window.
    width = geometry(desk, window)[2]
    app.click(width - 104, 18)
    wait_for("the window minimized by the bar", desk.deadline, lambda: wm_state(desk, window) == WM_STATE_ICONIC)
    line = app.wait_log(ENDED_LINE)
    check('view="bar"' in line and "reason=çöktü" in line, "the ending's line names the view and reason: " + line)
    check(FALLBACK_LINE not in app.log(), "one ending gave the fallback")
    xdotool(desk, "windowactivate", window)
    wait_for("the window back", desk.deadline, lambda: wm_state(desk, window) == WM_STATE_NORMAL)
    app.close()


@harness.scenario("bar-fallback", budget=300.0, window_manager=True)
def bar_fallback(desk):
    app, window, _ = start(desk)
    # Three endings within a minute: two reloads, then the toolkit's strip.
    for ended in (1, 2):
        kill_bar(app, desk)
        app.wait_log(ENDED_LINE, count=ended)
        wait_for("the bar back", desk.deadline.within(15), lambda: (bar_state(app, desk) or {}).get("tabs"))
    kill_bar(app, desk)
    line = app.wait_log(FALLBACK_LINE)
    check('view="bar"' in line and "reason=" in line, "the fallback's line names the view and reason: " + line)
    check(app.log().count(ENDED_LINE) == 2, "a third reload was made")
    app.wait_drawn("the toolkit's strip in the bar's place", strip_drawn)
    app.screenshot("bar-fallback")

    # Moved by its strip.
    x, y, width, height = geometry(desk, window)
    xdotool(desk, "mousemove", x + 200, y + 18)
    xdotool(desk, "mousedown", 1)
    try:
        def follows():
            xdotool(desk, "mousemove", x + 261, y + 41)
            xdotool(desk, "mousemove", x + 260, y + 40)
            return geometry(desk, window)[:2] == (x + 60, y + 22)

        wait_for("the window moved by the strip", desk.deadline.within(30), follows, step=0.2)
    finally:
        xdotool(desk, "mouseup", 1)

    # Maximize and restore; each time the strip is drawn anew at the window's width before the next click.
    app.click(width - 60, 18)
    wait_geometry(desk, "the window maximized by the strip", window, lambda g: g[2:] == SCREEN)
    # The tabs are laid out without the bar as with it.
    app.wait_drawn("the strip and the page across the screen", lambda s: s.width == SCREEN[0] and strip_drawn(s) and
                   near(s.pixel(s.width - 20, s.height - 20), CRM_BG))
    app.screenshot("bar-fallback-maximized")
    app.click(SCREEN[0] - 60, 18)
    wait_geometry(desk, "the window restored by the strip", window, lambda g: g[2:] == (width, height))
    app.wait_drawn("the strip at the window's width", lambda s: s.width == width and strip_drawn(s))

    # Minimize.
    app.click(width - 100, 18)
    wait_for("the window minimized by the strip", desk.deadline, lambda: wm_state(desk, window) == WM_STATE_ICONIC)
    xdotool(desk, "windowactivate", window)
    wait_for("the window back", desk.deadline, lambda: wm_state(desk, window) == WM_STATE_NORMAL)
    app.wait_drawn("the strip shown again", strip_drawn)

    # Close: in test mode closing the window ends the program.
    app.click(width - 20, 18)
    wait_for("the program to end", desk.deadline, lambda: app.process.poll() is not None)
    check(app.process.returncode == 0, "exit code %d" % app.process.returncode)


if __name__ == "__main__":
    raise SystemExit(harness.main())
