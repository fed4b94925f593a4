#!/usr/bin/python3
"""The tray icon, the unread badge and start at login on a desktop, outside test mode, as a panel sees
them: a stand-in tray watcher on the scenario's session bus (tray_watcher.py) takes the item's
registration and the launcher-entry updates, and the test reads the item's properties and menu and
chooses items over the bus as a panel does (see harness.py). The CRM is the harness's HTTPS test server,
opened with "--url".

Item: the item registers; its icon, tooltip and menu (labels in order, the check item unchecked for a
new user); "Girişte Başlat" writes the autostart entry under the run's own XDG_CONFIG_HOME and removes it
again, with the mark following; Activate (the left click) brings back the window closed to the tray and
the minimized one, focused. Unread: the CRM page's unread count changes the item's icon and tooltip, the
window's icon, the launcher entry's count and the CRM tab's badge, capped, and back at 0.

Login start: an autostart entry present when the program starts checks the item; after the window was
closed to the tray and the program quit from there, a start with "--tepside-basla" stays in the tray
until Activate (with no window state kept, the first start shows the window all the same); an entry the
user switched off (Hidden=true) leaves the item unchecked, and choosing it switches the entry back on.

No tray: with neither a watcher nor an X11 system tray, closing the window ends the program as its quit
does (code 0, the window state saved), and a start with "--tepside-basla" that would stay hidden starts
minimized, so the window is always within reach."""

import json
import os
import signal
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import xdotool  # noqa: E402
from harness import (BAR_HEIGHT, CRM_ORIGIN, SETUP_LINE, call_tray_item, check, choose_tray_item,  # noqa: E402
                     find_menu_entry, tray_menu, tray_properties, wait_for)

CRM_URL = CRM_ORIGIN + "/"
LOGIN_START = ("--url", CRM_URL, "--tepside-basla")
IDENTIFIER = "com.marelbrook.kelvo.desktop"
LAUNCHER_URI = "application://%s.desktop" % IDENTIFIER
TOOLTIP = "Kelvo Desktop"
AUTOSTART = "Girişte Başlat"
BADGE_RED = (0xE1, 0x1D, 0x48)  # the badge disc, on the icons and on the bar's tab
SIDES = [16, 22, 24, 32, 48, 64]  # the icon's sizes, as panels draw it
MENU = [  # (label, kind, children) as the exported menu lists them
    ("Uygulamayı Göster", "item", None),
    ("Güncelleme Kontrolü Yap", "item", None),
    (None, "separator", None),
    ("Bildirimleri Sustur", "submenu",
     [("1 saat", "item", None), ("8 saat", "item", None), ("Açana kadar", "item", None), (None, "separator", None),
      ("Sesi Aç", "item", None)]),
    (AUTOSTART, "check", None),
    (None, "separator", None),
    ("Çıkış Yap", "item", None),
]
WM_STATE_NORMAL, WM_STATE_ICONIC = 1, 3


def tooltip_for(count):
    return TOOLTIP if count == 0 else "%s \u2014 %d okunmamış" % (TOOLTIP, count)


# --- What a panel reads ----------------------------------------------------------------------------------


def tooltip_title(desk, item):
    return tray_properties(desk, item)["ToolTip"][2]


def pixmaps(desk, item):
    """The item's icon as (width, height, ARGB32 bytes) per size sent."""
    return [(w, h, bytes(data)) for w, h, data in tray_properties(desk, item)["IconPixmap"]]


def argb_red(pixmap, box):
    """How many opaque pixels of the badge's red lie in box (x, y, width, height) of an ARGB32 pixmap."""
    width, _, data = pixmap
    x0, y0, w, h = box
    found = 0
    for y in range(y0, y0 + h):
        for x in range(x0, x0 + w):
            a, r, g, b = data[(y * width + x) * 4:(y * width + x) * 4 + 4]
            found += a > 240 and harness.near((r, g, b), BADGE_RED, 12)
    return found


def menu_shape(entry):
    """(label, kind, children) of each child of a menu entry, as MENU lists them."""
    shape = []
    for _, properties, children in entry[2]:
        if properties.get("type") == "separator":
            kind = "separator"
        elif properties.get("children-display") == "submenu":
            kind = "submenu"
        elif properties.get("toggle-type") == "checkmark":
            kind = "check"
        else:
            kind = "item"
        shape.append((properties.get("label"), kind, menu_shape((0, properties, children)) if children else None))
    return shape


def checked(desk, item):
    """Whether the menu's start-at-login item shows its mark."""
    entry = find_menu_entry(tray_menu(desk, item)[1], AUTOSTART)
    check(entry is not None, "no %r in the menu" % AUTOSTART)
    return entry[1].get("toggle-state") == 1


def wait_checked(desk, item, wanted):
    wait_for("the mark of %r %s" % (AUTOSTART, "set" if wanted else "cleared"), desk.deadline,
             lambda: checked(desk, item) == wanted)


def window_icon(desk, window):
    """The window's icon as the window manager reads it (_NET_WM_ICON): the largest (width, height, ARGB)."""
    values = desk.display.x11.cardinals(window, "_NET_WM_ICON") or []
    icons, at = [], 0
    while at + 2 <= len(values):
        w, h = values[at], values[at + 1]
        pixels = values[at + 2:at + 2 + w * h]
        if w == 0 or h == 0 or len(pixels) != w * h:
            break
        icons.append((w, h, b"".join(p.to_bytes(4, "big") for p in pixels)))
        at += 2 + w * h
    return max(icons, default=None)


def badged_window_icon(desk, window):
    """Whether the window's icon carries the badge's red in its lower-right quarter."""
    icon = window_icon(desk, window)
    if not icon:
        return None
    w, h, _ = icon
    return argb_red(icon, (w // 2, h // 2, w // 2, h // 2)) > w * h // 40


# --- The window, as the window manager sees it ------------------------------------------------------------


def visible(desk, window):
    found = xdotool(desk, "search", "--onlyvisible", "--name", "^Kelvo$")
    return found is not None and str(window) in found.split()


def wm_state(desk, window):
    """The ICCCM state the window manager gives the window: normal, iconic, or None (withdrawn)."""
    values = desk.display.x11.cardinals(window, "WM_STATE")
    return values[0] if values else None


def focused(desk, window):
    return xdotool(desk, "getactivewindow") == str(window)


def autostart_entry(app):
    return os.path.join(os.path.dirname(app.config_dir), "autostart", IDENTIFIER + ".desktop")


def exec_line(desk):
    return 'Exec="%s" --tepside-basla' % os.path.realpath(desk.program)


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def end(desk, app):
    app.process.send_signal(signal.SIGTERM)
    wait_for("the program to end", desk.deadline, lambda: app.process.poll() is not None)
    check(app.process.returncode == 0, "exit code %d" % app.process.returncode)


# --- Scenarios --------------------------------------------------------------------------------------------


@harness.scenario("tray-item", budget=420.0, window_manager=True)
def tray_item(desk):
    watcher = desk.tray_watcher()
    app = desk.start_ready(args=("--url", CRM_URL), log_filter="debug")
    item = watcher.wait_item(desk.deadline)
    app.wait_log("tepsi ikonu kuruldu")
    window = app.window

    # What a panel shows: the program's icon (ARGB32) at each size panels draw, the tooltip, the menu in order.
    properties = tray_properties(desk, item)
    check(properties["Status"] == "Active", "status %r" % properties["Status"])
    check(properties["ToolTip"][2] == TOOLTIP, "tooltip %r" % (properties["ToolTip"],))
    plain = pixmaps(desk, item)
    check([(w, h, len(data)) for w, h, data in plain] == [(s, s, s * s * 4) for s in SIDES],
          "icon pixmaps %r" % [(w, h, len(data)) for w, h, data in plain])
    for side, (_, _, data) in zip(SIDES, plain):
        check(sum(1 for a in data[0::4] if a > 240) > side * side * 0.4, "the %d px icon is mostly transparent" % side)
    check(all(argb_red(p, (0, 0, p[0], p[1])) == 0 for p in plain), "the plain icon carries a badge")
    shape = menu_shape(tray_menu(desk, item)[1])
    check(shape == MENU, "the menu is %r" % shape)
    check(not checked(desk, item), "start at login is checked for a new user")

    # Start at login: the entry appears under the run's own config folder and goes again.
    entry = autostart_entry(app)
    check(not os.path.exists(entry), "an autostart entry before any choice")
    choose_tray_item(desk, item, AUTOSTART)
    wait_for("the autostart entry", desk.deadline, lambda: os.path.exists(entry))
    text = read(entry)
    check(exec_line(desk) in text.splitlines(), "the entry's Exec line:\n" + text)
    check("Type=Application" in text.splitlines() and "Hidden=true" not in text, "the entry:\n" + text)
    wait_checked(desk, item, True)
    app.wait_log("girişte başlat değiştirildi enabled=true")
    choose_tray_item(desk, item, AUTOSTART)
    wait_for("the autostart entry removed", desk.deadline, lambda: not os.path.exists(entry))
    wait_checked(desk, item, False)
    app.wait_log("girişte başlat değiştirildi enabled=false")

    # Activate (the left click) brings back the window closed to the tray, and the minimized one.
    desk.display.x11.request_close(window)
    wait_for("the window hidden", desk.deadline, lambda: app.alive() and not visible(desk, window))
    call_tray_item(desk, item, "Activate")
    wait_for("the window shown and focused", desk.deadline,
             lambda: app.alive() and visible(desk, window) and focused(desk, window))
    xdotool(desk, "windowminimize", window)
    wait_for("the window minimized", desk.deadline, lambda: wm_state(desk, window) == WM_STATE_ICONIC)
    call_tray_item(desk, item, "Activate")
    wait_for("the window back from the taskbar", desk.deadline,
             lambda: wm_state(desk, window) == WM_STATE_NORMAL and visible(desk, window) and focused(desk, window))

    # Unread counts from the CRM page: the item's icon and tooltip, the launcher entry, the window's icon
    # and the CRM tab.
    page = app.page("/")
    bar = lambda shot: (0, 0, shot.width, BAR_HEIGHT)  # noqa: E731
    before = app.screenshot()
    check(before.count(BADGE_RED, bar(before)) == 0, "a tab badge before any count")
    check(badged_window_icon(desk, window) is False, "the window's icon is missing or badged at start")

    def report(count):
        page.eval('window.dispatchEvent(new CustomEvent("kelvo:unread", {detail: {count: %d}}));' % count)

    def launcher(count):
        def probe():
            for update in watcher.launcher_updates():
                if update["launcher"] == LAUNCHER_URI and update["properties"].get("count") == count:
                    return update
            return None

        return wait_for("the launcher entry's count %d" % count, desk.deadline, probe)

    report(7)
    wait_for("the tooltip with 7", desk.deadline, lambda: tooltip_title(desk, item) == tooltip_for(7))
    seven = pixmaps(desk, item)
    check([(w, h, len(data)) for w, h, data in seven] == [(s, s, s * s * 4) for s in SIDES],
          "badged icon pixmaps %r" % [(w, h, len(data)) for w, h, data in seven])
    # At every size the disc sits in the lower-right corner (at 64 px, pixels 29 to 63); the artwork above
    # it stays.
    for side, pixmap in zip(SIDES, seven):
        at, disc = side * 29 // 64, side * 35 / 64
        check(argb_red(pixmap, (at, at, side - at, side - at)) > disc * disc * 0.4,
              "no red disc in the %d px badged icon's corner" % side)
        check(argb_red(pixmap, (0, 0, side * 28 // 64, side * 28 // 64)) == 0,
              "red outside the %d px badged icon's corner" % side)
    update = launcher(7)
    check(update["properties"].get("count-visible") is True, "count 7 not visible: %r" % update)
    check(update["sender"] == item["sender"], "the launcher entry came from %s" % update["sender"])
    wait_for("the window's icon badged", desk.deadline, lambda: badged_window_icon(desk, window))
    app.wait_drawn("the CRM tab's badge", lambda shot: shot.count(BADGE_RED, bar(shot)) > 40)
    app.screenshot("tray-unread")
    check("okunmamış sayısı güncellendi unread=7" in app.log(), "the new count was not logged")

    report(12000)  # capped
    wait_for("the tooltip with 9999", desk.deadline, lambda: tooltip_title(desk, item) == tooltip_for(9999))
    many = pixmaps(desk, item)
    check(many[-1][:2] == (64, 64) and many[-1][2] != seven[-1][2], "the icon for 9999 is the one for 7")
    check(launcher(9999)["properties"].get("count-visible") is True, "count 9999 not visible")

    report(0)
    wait_for("the plain tooltip", desk.deadline, lambda: tooltip_title(desk, item) == TOOLTIP)
    check(pixmaps(desk, item) == plain, "the icon at 0 is not the program's icon")
    check(launcher(0)["properties"].get("count-visible") is False, "count 0 still visible")
    wait_for("the window's icon plain again", desk.deadline, lambda: badged_window_icon(desk, window) is False)
    app.wait_drawn("the CRM tab without badge", lambda shot: shot.count(BADGE_RED, bar(shot)) == 0)
    end(desk, app)


@harness.scenario("tray-login-start", budget=480.0, window_manager=True)
def tray_login_start(desk):
    watcher = desk.tray_watcher()
    # The entry is there before the first start, as after an earlier run that switched it on: the mark is
    # set. With no window state kept yet, even a start with the entry's argument shows the window.
    entry_text = "[Desktop Entry]\nType=Application\nName=Kelvo Desktop\n%s\n" % exec_line(desk)
    first = desk.start(LOGIN_START, files={os.path.join("config", "autostart", IDENTIFIER + ".desktop"): entry_text})
    entry = autostart_entry(first)
    item = watcher.wait_item(desk.deadline)
    first.wait_log("tepsi ikonu kuruldu")
    check(checked(desk, item), "an enabled entry left %r unchecked" % AUTOSTART)
    window = first.find_window()
    wait_for("the window shown at the first start", desk.deadline, lambda: visible(desk, window))
    # Closed to the tray and quit from there: the window state keeps it hidden.
    desk.display.x11.request_close(window)
    wait_for("the window hidden", desk.deadline, lambda: first.alive() and not visible(desk, window))
    choose_tray_item(desk, item, "Çıkış Yap")
    wait_for("the program to end", desk.deadline, lambda: first.process.poll() is not None)
    check(first.process.returncode == 0, "the tray's quit ended with code %d" % first.process.returncode)

    # A start at login now stays in the tray until the item is activated.
    items = watcher.item_count()
    second = desk.start(LOGIN_START, same_user_as=first)
    item = watcher.wait_item(desk.deadline, new_since=items)
    second.wait_log("tepsi ikonu kuruldu", count=2)
    check(second.log().count("otomatik başlatma: pencere açılmadan tepside kalınıyor") == 2,
          "the start at login was not logged")
    early = desk.display.x11.find(harness.MAIN_WINDOW_TITLE)
    check(not early or not visible(desk, early), "the window showed at a start in the tray")
    call_tray_item(desk, item, "Activate")
    window = second.find_window()
    wait_for("the window shown and focused", desk.deadline,
             lambda: second.alive() and visible(desk, window) and focused(desk, window))
    end(desk, second)

    # The user switched the entry off: unchecked at start; choosing the item switches it back on and keeps
    # what else the entry holds.
    with open(entry, "a", encoding="utf-8") as f:
        f.write("Hidden=true\nComment=kept by the user\n")
    items = watcher.item_count()
    third = desk.start(("--url", CRM_URL), same_user_as=first)
    item = watcher.wait_item(desk.deadline, new_since=items)
    third.wait_log("tepsi ikonu kuruldu", count=3)
    check(not checked(desk, item), "an entry switched off left %r checked" % AUTOSTART)
    choose_tray_item(desk, item, AUTOSTART)
    wait_checked(desk, item, True)
    third.wait_log("girişte başlat değiştirildi enabled=true")
    text = read(entry)
    check("Hidden=true" not in text and exec_line(desk) in text.splitlines() and "Comment=kept by the user" in text,
          "the entry switched back on:\n" + text)
    end(desk, third)


@harness.scenario("no-tray", budget=300.0, window_manager=True)
def no_tray(desk):
    # No watcher and no X11 system tray: the tray has nowhere to show, so nothing would bring a hidden window
    # back or quit the program: closing the window quits it, with its state saved. A desktop like that is no
    # fault: the log says so without an error.
    app = desk.start_ready(args=("--url", CRM_URL))
    line = app.wait_log("masaüstünde tepsi alanı yok")
    check(" INFO " in line and " ERROR " not in app.log(), "the missing tray area logged as a fault: %s" % line)
    window = app.window
    wait_for("the window shown", desk.deadline, lambda: wm_state(desk, window) == WM_STATE_NORMAL)
    xdotool(desk, "windowmove", window, 70, 50)
    wait_for("the window moved", desk.deadline, lambda: xdotool(desk, "getwindowgeometry", window) and
             "Position: 70,50" in xdotool(desk, "getwindowgeometry", window))
    desk.display.x11.request_close(window)
    wait_for("the program to end", desk.deadline, lambda: app.process.poll() is not None)
    check(app.process.returncode == 0, "closing without a tray ended with code %d" % app.process.returncode)
    check("tepsi simgesi yok: pencere kapatıldı, çıkılıyor" in app.log(), "the quit was not logged")
    with open(os.path.join(app.config_dir, ".window-state.json"), encoding="utf-8") as f:
        saved = json.load(f)["main"]
    check((saved["x"], saved["y"], saved["visible"]) == (70, 50, True), "the window state saved: %s" % saved)

    # A start at login whose kept window state is hidden (left in a tray on an earlier day) starts
    # minimized instead.
    hidden = {"main": {"width": 1280, "height": 820, "x": 60, "y": 40, "prev_x": 60, "prev_y": 40,
                       "maximized": False, "visible": False, "decorated": False, "fullscreen": False}}
    state = os.path.join("config", IDENTIFIER, ".window-state.json")
    again = desk.start(LOGIN_START, same_user_as=app, files={state: json.dumps(hidden)})
    again.wait_log("masaüstünde tepsi alanı yok", count=2)
    window = again.find_window()
    wait_for("the window minimized at start", desk.deadline,
             lambda: again.alive() and wm_state(desk, window) == WM_STATE_ICONIC)
    end(desk, again)


@harness.scenario("tray-event-group", budget=300.0)
def tray_event_group(desk):
    # Any program of the session may call the menu. One EventGroup of 2,000 clicks reaches the menu as a
    # few clicks at most: 2,000 unmutes write a few lines, 2,000 clicks on the update item start one check
    # (one at a time), and the menu goes on answering.
    watcher = desk.tray_watcher()
    app = desk.start_ready(args=("--url", CRM_URL), log_filter="debug")
    item = watcher.wait_item(desk.deadline)
    app.wait_log("tepsi ikonu kuruldu")
    destination, _ = harness.tray_address(item)
    menu, layout = tray_menu(desk, item)

    def group(label, count=2000):
        entry = find_menu_entry(layout, label)
        check(entry is not None, "no item %r in %r" % (label, layout))
        events = [(entry[0], "clicked", harness.gvariant("i", 0), 0)] * count
        desk.bus.call(destination, menu, "com.canonical.dbusmenu", "EventGroup", "a(isvu)", (events,),
                      timeout_ms=60000)

    def lines(text):
        return len([line for line in app.log().splitlines() if text in line])

    group("Sesi Aç")
    # A choice made after the group is handled after every event of it.
    choose_tray_item(desk, item, "1 saat")
    app.wait_log("bildirimler susturuldu")
    unmuted = lines("bildirimler yeniden açıldı")
    check(1 <= unmuted <= 8, "one event group unmuted %d times" % unmuted)

    group("Güncelleme Kontrolü Yap")
    choose_tray_item(desk, item, "8 saat")
    app.wait_log("bildirimler susturuldu", count=2)
    app.wait_log("elle güncelleme kontrolü")
    checks = lines("elle güncelleme kontrolü")
    check(checks <= 8, "%d update checks started by one event group" % checks)
    end(desk, app)

if __name__ == "__main__":
    sys.exit(harness.main())
