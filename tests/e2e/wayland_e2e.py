#!/usr/bin/python3
"""The program on a Wayland desktop: a headless sway (harness_wayland), where a window comes forward only
for an activation token of the user's request, and the compositor alone knows where windows are.

Notification click: another window (the test's hand) has the focus; the CRM page's notification is
clicked, the stand-in service sending the compositor's token for the click before the click: the window
comes forward with the focus and the CRM tab in front, also from another workspace (sway's way of a window
out of sight: it ignores minimizing a floating window). A click the service sends without a token leaves
the window where it is and marks it urgent (the window asks for the user's attention).

Second start: a start with the desktop's token (XDG_ACTIVATION_TOKEN) hands it over with its command line;
the running window comes forward with the focus.

Tray: the window, started where a window-state file from an X11 session placed it, is resized by a drag
on its corner and closed to the tray; the panel's click (its token first, then Activate) and the menu's
"Uygulamayı Göster" bring it back with the focus and the dragged size; at the end the window-state file
keeps the place the X11 session wrote, with the new size."""

import json
import os
import signal
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import CRM_BG, CRM_ORIGIN, SETUP_LINE, check, choose_tray_item, near, wait_for  # noqa: E402
from harness_wayland import HAND_APP_ID  # noqa: E402

HAND_OVER_LINE = "ikinci kopya engellendi, mevcut pencere öne alınıyor"
CRM_URL = CRM_ORIGIN + "/"
STATE_FILE = "config/com.marelbrook.kelvo.desktop/.window-state.json"
# Where an X11 session left the window: the place must outlive a Wayland session.
X11_STATE = {"width": 1000, "height": 700, "x": 333, "y": 222, "prev_x": 11, "prev_y": 22, "maximized": False,
             "visible": True, "decorated": False, "fullscreen": False, "scale": 1.0}


def save_output(desk, name):
    """The whole output as the compositor shows it, saved beside the other screenshots."""
    path = os.path.join(desk.screenshots, "wayland-%s.png" % name)
    desk.display.grab(0, 0, *desk.display.size).save(path)
    print("screenshot:", path)


def wait_focused(desk, app, what):
    return wait_for(what, desk.deadline.within(20), lambda: (app.node() or {}).get("focused"))


def hand_takes_focus(desk, app):
    """The user clicks another window: the program's loses the focus."""
    desk.display.hand.click(20, 20)
    wait_for("the hand's window focused", desk.deadline.within(20),
             lambda: desk.display.window_of(app_id=HAND_APP_ID)["focused"])
    check(not app.node()["focused"], "the program's window kept the focus")


def tray_click(desk, item, how):
    """The user's click on the panel's icon (Activate) or on its menu's show: the panel hands the item the
    compositor's token for the click first, as Plasma does."""
    token = desk.display.hand.token()
    destination, path = harness.tray_address(item)
    try:
        desk.bus.call(destination, path, "org.kde.StatusNotifierItem", "ProvideXdgActivationToken", "s", (token,))
    except harness.Failure as refused:  # a panel goes on to the click whatever the item answered
        print("the item refused the token: %s" % refused)
    if how == "Activate":
        harness.call_tray_item(desk, item, "Activate")
    else:
        choose_tray_item(desk, item, "Uygulamayı Göster")


def crm_drawn(shot):
    return near(shot.pixel(shot.width - 20, shot.height - 20), CRM_BG)


@harness.scenario("notification-click", budget=240.0, wayland=True)
def notification_click(desk):
    service = desk.notification_service()
    app = desk.start_ready()
    page = app.page("/")
    app.wait_drawn("the CRM page", crm_drawn)
    notices = []
    for title in ("Yeni görev", "Toplantı", "Hatırlatma"):
        page.eval("""
          var n = new Notification(%s, {body: "e2e"});
          n.onclick = function () { window.__e2e.report("clicked", %s); };
          return null;
        """ % (json.dumps(title), json.dumps(title)))
        notices.append(service.wait_notified(desk.deadline, title))

    # Behind another window: the click with the compositor's token brings it forward with the focus.
    hand_takes_focus(desk, app)
    service.invoke_with_token(notices[0], desk.display.hand.token())
    wait_for("the page hearing the click", desk.deadline,
             lambda: any(r.get("name") == "clicked" and r.get("value") == notices[0]["summary"]
                         for r in desk.server.reports))
    wait_focused(desk, app, "the window focused after the click")
    save_output(desk, "notification-click")

    # Out of sight on another workspace: brought to it, in front.
    desk.display.command("[pid=%d]" % app.process.pid, "move container to workspace 2")
    wait_for("the window out of sight", desk.deadline.within(20), lambda: not app.node()["visible"])
    hand_takes_focus(desk, app)
    service.invoke_with_token(notices[1], desk.display.hand.token())
    wait_focused(desk, app, "the window from another workspace focused after the click")
    check(app.node()["visible"], "the window focused but not shown")
    app.wait_drawn("the CRM tab shown", crm_drawn)
    save_output(desk, "notification-click-other-workspace")

    # Without a token the window cannot come forward: it asks for the user's attention instead. sway 1.7
    # takes a token of no input event as any other, so it is told to mark windows instead of raising them,
    # as the compositors that tell the two apart do for such a request.
    desk.display.swaymsg("workspace 1")
    desk.display.swaymsg("focus_on_window_activation urgent")
    hand_takes_focus(desk, app)
    service.invoke(notices[2])
    wait_for("the window marked urgent", desk.deadline.within(20), lambda: app.node()["urgent"])
    check(not app.node()["focused"], "the window took the focus without a token")
    app.close()


@harness.scenario("second-start", budget=240.0, wayland=True)
def second_start(desk):
    first = desk.start(("--url", CRM_URL))
    first.wait_log(SETUP_LINE)
    first.find_window()
    first.wait_drawn("the CRM page", crm_drawn)
    hand_takes_focus(desk, first)
    second = desk.start(("--url", CRM_URL), same_user_as=first,
                        env={"XDG_ACTIVATION_TOKEN": desk.display.hand.token()})
    wait_for("the second start to end", desk.deadline.within(60), lambda: second.process.poll() is not None)
    check(second.process.returncode == 0, "the second start ended with code %s" % second.process.returncode)
    # The token is the desktop's, not an argument of the start's.
    first.wait_log('%s args=3 url="%s"' % (HAND_OVER_LINE, CRM_URL))
    wait_focused(desk, first, "the running window focused after the second start")
    save_output(desk, "second-start")
    first.process.send_signal(signal.SIGTERM)
    wait_for("the program to end", desk.deadline.within(60), lambda: first.process.poll() is not None)


@harness.scenario("tray-show", budget=300.0, wayland=True)
def tray_show(desk):
    watcher = desk.tray_watcher()
    app = desk.start(("--url", CRM_URL), files={STATE_FILE: json.dumps({"main": X11_STATE})})
    app.wait_log(SETUP_LINE)
    app.find_window()
    item = watcher.wait_item(desk.deadline)
    app.wait_drawn("the CRM page", crm_drawn)
    x, y, width, height = wait_for("the window at the file's size", desk.deadline.within(20),
                                   lambda: (lambda g: g if g[2:] == (X11_STATE["width"], X11_STATE["height"]) else None)(
                                       app.geometry()))

    # The user drags the window's lower right corner (its resize edge) out by 120x80.
    desk.display.hand.drag((x + width - 2, y + height - 2), (x + width + 118, y + height + 78))
    dragged = wait_for("the dragged size", desk.deadline.within(20),
                       lambda: (lambda g: g[2:] if g[2:] != (width, height) else None)(app.geometry()))
    check(abs(dragged[0] - (width + 120)) <= 4 and abs(dragged[1] - (height + 80)) <= 4,
          "the drag gave %r, not about %r" % (dragged, (width + 120, height + 80)))
    app.wait_drawn("the CRM page at the new size", crm_drawn)

    for bring_back in ("Activate", "the menu"):
        # Closed to the tray: the window goes, the program stays.
        desk.display.command("[pid=%d]" % app.process.pid, "kill")
        wait_for("the window hidden", desk.deadline.within(20), lambda: app.node() is None)
        app.alive()
        tray_click(desk, item, bring_back)
        wait_for("the window shown again (%s)" % bring_back, desk.deadline.within(20), lambda: app.node())
        wait_focused(desk, app, "the window focused after the tray's show (%s)" % bring_back)
        # The toolkit maps a window shown again at the size it last asked for and takes the dragged one
        # once it has drawn: a frame later, not at once.
        try:
            wait_for("the dragged size after the show", desk.deadline.within(5),
                     lambda: app.geometry()[2:] == dragged)
        except harness.Failure:
            pass
        shown = app.geometry()[2:]
        check(shown == dragged, "after the tray's show (%s) the window is %r, not the dragged %r"
              % (bring_back, shown, dragged))
        app.wait_drawn("the CRM page after the show", crm_drawn)
        save_output(desk, "tray-show-%s" % ("activate" if bring_back == "Activate" else "menu"))

    # Behind another window: the panel's click brings it to the front.
    hand_takes_focus(desk, app)
    tray_click(desk, item, "Activate")
    wait_focused(desk, app, "the window focused after the tray's click from behind another window")

    # The session ends: the compositor gave no place, so the file keeps the X11 session's.
    app.process.send_signal(signal.SIGTERM)
    wait_for("the program to end", desk.deadline.within(60), lambda: app.process.poll() is not None)
    check(app.process.returncode == 0, "the program ended with code %s" % app.process.returncode)
    with open(os.path.join(app.config_dir, ".window-state.json"), encoding="utf-8") as f:
        saved = json.load(f)["main"]
    check((saved["x"], saved["y"], saved["prev_x"], saved["prev_y"]) == (333, 222, 11, 22),
          "the place of the X11 session was not kept: %r" % saved)
    check((saved["width"], saved["height"]) == dragged, "the dragged size was not saved: %r" % saved)


if __name__ == "__main__":
    sys.exit(harness.main())
