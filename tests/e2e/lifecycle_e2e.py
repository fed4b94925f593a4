#!/usr/bin/python3
"""The program's whole life on a desktop, as one user (one HOME, one runtime folder) starts it again and
again, with a window manager (openbox) so that moves, maximizing and focus are real. The CRM is the
harness's HTTPS test server, opened with "--url" outside test mode (see harness.py).

Life: start; resize and move the window; minimize it and start a second time with "--url" and a query
(the second start ends with code 0, the first logs the hand-over and brings its window forward); move
the window to another workspace and start again (the window comes to the workspace in use); maximize; end with SIGTERM (the quit: exit hooks run, the window state is written); start again and find
the window maximized, un-maximize it and find the earlier size and place; kill it outright and check
that the guard it left does not stop the next start, which again takes hand-overs; end with SIGINT.

Tray quit: with a tray watcher on the session bus (a panel's stand-in), the tray menu's "Çıkış Yap"
chosen over the bus ends the program with code 0 and its window state saved; a start right after it is
the first instance again, at the place where the window was; moved, closed to the tray and ended, it keeps its
new place hidden, and maximized, closed to the tray and ended, it stays maximized."""

import json
import os
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import CRM_BG, CRM_ORIGIN, SETUP_LINE, check, choose_tray_item, near, wait_for  # noqa: E402

HAND_OVER_LINE = "ikinci kopya engellendi, mevcut pencere öne alınıyor"
QUIT_LINE = "sonlandırma sinyali alındı, çıkılıyor"
TRAY_QUIT_LINE = "tepsiden çıkış istendi"
CRM_URL = CRM_ORIGIN + "/"
PLACE = (120, 80, 1000, 700)


class Life:
    """The runs of the program of one user on one desktop."""

    def __init__(self, desk):
        self.desk = desk
        self.first = None  # the first run: its folders are every later run's

    def start(self, *args):
        return self.desk.start(args, same_user_as=self.first)

    def start_first(self):
        """A start that becomes the running instance: set-up done, its window found."""
        setups = self.first.log().count(SETUP_LINE) if self.first else 0
        app = self.start("--url", CRM_URL)
        self.first = self.first or app
        app.wait_log(SETUP_LINE, count=setups + 1)
        return app, app.find_window()

    def log(self):
        return self.first.log()

    def log_count(self, text):
        return self.log().count(text)

    def wait_log_count(self, text, count):
        wait_for("%d log lines %r" % (count, text), self.desk.deadline, lambda: self.log_count(text) >= count)

    def ended(self, app, within=60):
        """The exit code of a run, once it has ended."""
        wait_for("the program to end", self.desk.deadline.within(within), lambda: app.process.poll() is not None)
        return app.process.returncode

    def end(self, app, sig):
        app.process.send_signal(sig)
        return self.ended(app)

    def state(self):
        with open(os.path.join(self.first.config_dir, ".window-state.json"), encoding="utf-8") as f:
            return json.load(f)["main"]

    # The window as the window manager sees it (xdotool on the harness's display).

    def xdotool(self, *args):
        return harness.xdotool(self.desk, *args)

    def visible(self, window):
        found = self.xdotool("search", "--onlyvisible", "--name", "^Kelvo$")
        return found is not None and str(window) in found.split()

    def geometry(self, window):
        return harness.wm_geometry(self.desk, window)

    def wait_geometry(self, what, window, probe):
        return harness.wait_geometry(self.desk, what, window, probe)


@harness.scenario("life", budget=420.0, window_manager=True)
def life(desk):
    life = Life(desk)
    x11 = desk.display.x11
    first, window = life.start_first()
    life.xdotool("windowsize", window, PLACE[2], PLACE[3])
    life.xdotool("windowmove", window, PLACE[0], PLACE[1])
    life.wait_geometry("the new size and place", window, lambda g: g == PLACE)

    # A second start while the first runs: handed over, ended with 0, the first window brought forward.
    life.xdotool("windowminimize", window)
    wait_for("the window minimized", desk.deadline, lambda: not life.visible(window))
    hand_overs = life.log_count(HAND_OVER_LINE)
    started = time.monotonic()
    second = life.start("--url", "https://crm.example.invalid/x?token=secret")
    check(life.ended(second) == 0, "the second start ended with code %s" % second.process.returncode)
    print("second start ended with code 0 after %.1f s" % (time.monotonic() - started))
    life.wait_log_count(HAND_OVER_LINE, hand_overs + 1)
    check('%s args=3 url="https://crm.example.invalid/x"' % HAND_OVER_LINE in life.log(),
          "the hand-over line does not give the address without its query")
    wait_for("the window shown again", desk.deadline, lambda: life.visible(window))
    wait_for("the window focused", desk.deadline, lambda: life.xdotool("getactivewindow") == str(window))
    check(first.process.poll() is None, "the first instance ended")
    first.wait_drawn("the CRM page", lambda shot: near(shot.pixel(shot.width - 20, shot.height - 20), CRM_BG))
    first.screenshot("second-start")

    # The window on another workspace (moved there as a pager moves it): a second start brings it to the
    # workspace in use, in front.
    check(life.xdotool("get_desktop") == "0", "the first workspace is not the one in use")
    life.xdotool("set_desktop_for_window", window, 1)
    wait_for("the window on the second workspace", desk.deadline,
             lambda: life.xdotool("get_desktop_for_window", window) == "1" and not life.visible(window))
    hand_overs = life.log_count(HAND_OVER_LINE)
    check(life.ended(life.start("--url", CRM_URL)) == 0, "the second start ended with another code")
    life.wait_log_count(HAND_OVER_LINE, hand_overs + 1)
    wait_for("the window on the workspace in use", desk.deadline,
             lambda: life.xdotool("get_desktop_for_window", window) == life.xdotool("get_desktop") and
             life.visible(window) and life.xdotool("getactivewindow") == str(window))

    # Maximize, then quit with SIGTERM: the exit hooks write the state.
    x11.set_maximized(window, True)
    life.wait_geometry("the window maximized", window, lambda g: g[2] > PLACE[2])
    check(life.end(first, signal.SIGTERM) == 0, "SIGTERM did not end the program with code 0")
    check(QUIT_LINE + " signal=SIGTERM" in life.log(), "the quit signal was not logged")
    saved = life.state()
    check(saved["maximized"] and saved["visible"], "the saved state is not maximized and visible: %s" % saved)
    check((saved["width"], saved["height"], saved["prev_x"], saved["prev_y"]) == (1000, 700, 120, 80),
          "the size and place before maximizing were not kept: %s" % saved)

    # Start again: maximized; un-maximized it returns to where it was.
    third, window = life.start_first()
    life.wait_geometry("the window maximized again", window, lambda g: g[2] > PLACE[2])
    x11.set_maximized(window, False)
    life.wait_geometry("the earlier size and place", window, lambda g: g == PLACE)

    # A guard left by a killed instance does not stop the next start, which takes hand-overs again.
    third.process.kill()
    life.ended(third)
    fourth, window = life.start_first()
    hand_overs = life.log_count(HAND_OVER_LINE)
    check(life.ended(life.start()) == 0, "after a killed instance, the next start was not handed over")
    life.wait_log_count(HAND_OVER_LINE, hand_overs + 1)
    check('%s args=1 url="-"' % HAND_OVER_LINE in life.log(), "a start without --url did not log url \"-\"")
    check(life.end(fourth, signal.SIGINT) == 0, "SIGINT did not end the program with code 0")
    check(QUIT_LINE + " signal=SIGINT" in life.log(), "the interrupt was not logged")


@harness.scenario("tray-quit", budget=300.0, window_manager=True)
def tray_quit(desk):
    watcher = desk.tray_watcher()
    life = Life(desk)
    first, window = life.start_first()
    item = watcher.wait_item(desk.deadline)
    life.xdotool("windowsize", window, PLACE[2], PLACE[3])
    life.xdotool("windowmove", window, PLACE[0], PLACE[1])
    life.wait_geometry("the new size and place", window, lambda g: g == PLACE)
    choose_tray_item(desk, item, "Çıkış Yap")
    check(life.ended(first) == 0, "the tray's quit ended the program with code %s" % first.process.returncode)
    check(TRAY_QUIT_LINE in life.log(), "the tray's quit was not logged")
    saved = life.state()
    check((saved["x"], saved["y"], saved["width"], saved["height"], saved["visible"]) == PLACE + (True,),
          "the window state was not saved at the quit: %s" % saved)

    # The guard was let go: the next start is the first instance, where the window was, and takes the
    # hand-over of the one after it.
    second, window = life.start_first()
    life.wait_geometry("the window at its place", window, lambda g: g == PLACE)
    hand_overs = life.log_count(HAND_OVER_LINE)
    check(life.ended(life.start()) == 0, "a start beside the new first instance was not handed over")
    life.wait_log_count(HAND_OVER_LINE, hand_overs + 1)
    second.wait_drawn("the CRM page", lambda shot: near(shot.pixel(shot.width - 20, shot.height - 20), CRM_BG))
    second.screenshot("after-tray-quit")

    # Moved, closed to the tray, then ended: the hidden window keeps the place it had on the screen.
    moved = (PLACE[0] + 90, PLACE[1] + 40) + PLACE[2:]
    life.xdotool("windowmove", window, moved[0], moved[1])
    life.wait_geometry("the window moved", window, lambda g: g == moved)
    desk.display.x11.request_close(window)
    wait_for("the window hidden", desk.deadline, lambda: not life.visible(window))
    check(life.end(second, signal.SIGTERM) == 0, "SIGTERM did not end the program with code 0")
    saved = life.state()
    check((saved["x"], saved["y"], saved["width"], saved["height"], saved["visible"]) == moved + (False,),
          "the window state of the hidden window: %s" % saved)

    # The next start shows it there; maximized, closed to the tray and ended, it stays maximized, and keeps
    # the place it had before.
    third, window = life.start_first()
    life.wait_geometry("the window at its new place", window, lambda g: g == moved)
    desk.display.x11.set_maximized(window, True)
    life.wait_geometry("the window maximized", window, lambda g: g[2] > moved[2])
    desk.display.x11.request_close(window)
    wait_for("the window hidden", desk.deadline, lambda: not life.visible(window))
    check(life.end(third, signal.SIGTERM) == 0, "SIGTERM did not end the program with code 0")
    saved = life.state()
    check((saved["maximized"], saved["prev_x"], saved["prev_y"], saved["width"], saved["height"]) ==
          (True,) + moved, "the window state of the hidden maximized window: %s" % saved)


if __name__ == "__main__":
    sys.exit(harness.main())
