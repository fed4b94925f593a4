#!/usr/bin/python3
"""A day's work against the CRM, as one user lives in the program: the login kept across restarts, a
connection that is lost and comes back, the window's size across display scales and across maximized
quits. Every scenario runs under a window manager (openbox), the CRM being the harness's HTTPS test
server (see harness.py).

Cookies: a page's lasting cookie is sent with the first request after a restart, its session cookie is
not, in test mode and outside it. A damaged cookie database is moved aside at the next start, with a warn
line, and the login made after it lasts across the restart that follows.

Connection lost: with the CRM stopped, a reload shows the offline page's look (Turkish, the host named, a
retry button); with the CRM back, the retry brings back the page that failed, and back and reload work
on the real history.

Scale: a window saved at scale 1 opens at the same logical size and place at scale 2, and back.

Maximized twice: a window saved maximized, started and quit maximized again, still un-maximizes to the
size and place it had before."""

import json
import os
import signal
import sqlite3
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import xdotool, wait_geometry  # noqa: E402
from harness import BAR_HEIGHT, CRM_BG, CRM_ORIGIN, SETUP_LINE, check, near, wait_for  # noqa: E402

CRM_URL = CRM_ORIGIN + "/"
IDENTIFIER = "com.marelbrook.kelvo.desktop"
PLACE = (120, 80, 1000, 700)


def ended(desk, app, within=60):
    wait_for("the program to end", desk.deadline.within(within), lambda: app.process.poll() is not None)
    return app.process.returncode


def quit_with_sigterm(desk, app):
    app.process.send_signal(signal.SIGTERM)
    check(ended(desk, app) == 0, "SIGTERM ended the program with code %s" % app.process.returncode)


def saved_state(app):
    with open(os.path.join(app.config_dir, ".window-state.json"), encoding="utf-8") as f:
        return json.load(f)["main"]


# --- Cookies --------------------------------------------------------------------------------------------------


def stored_cookies(home):
    """The names of the cookies in any cookie store under the run's folders."""
    names = set()
    for folder, _, files in os.walk(home):
        for name in files:
            if name == "cookies.sqlite":
                with sqlite3.connect("file:%s?mode=ro" % os.path.join(folder, name), uri=True) as db:
                    names.update(row[0] for row in db.execute("SELECT name FROM moz_cookies"))
    return names


def serve_login(desk):
    """The CRM's first page, which records the Cookie header of every request for it (the list returned,
    in order), and a login that sets a cookie lasting a week."""
    sent = []

    def first_page(request):
        sent.append(request.headers.get("Cookie") or "")
        return (200, "text/html; charset=utf-8", harness.crm_page())

    desk.server.route("/", first_page)
    desk.server.route("/login", lambda request: (200, "text/plain", "ok", {
        "Set-Cookie": "kept=week; Max-Age=604800; Path=/; Secure; HttpOnly",
    }))
    return sent


@harness.scenario("cookies-kept", budget=300.0, window_manager=True)
def cookies_kept(desk):
    sent = serve_login(desk)
    desk.server.route("/session", lambda request: (200, "text/plain", "ok", {
        "Set-Cookie": "session=run; Path=/; Secure; HttpOnly",
    }))
    for args in (("--test",), ("--url", CRM_URL)):
        mode = "test mode" if "--test" in args else "normal mode"
        seen, hellos = len(sent), desk.server.hello_count()
        app = desk.start(args)
        page = app.page("/", new_since=hellos)
        check(sent[seen] == "", "%s: a new user's first request carried cookies: %r" % (mode, sent[seen]))
        page.eval('await fetch("/login"); await fetch("/session"); await fetch("/");')
        check("kept=week" in sent[-1] and "session=run" in sent[-1],
              "%s: the cookies were not sent while the program ran: %r" % (mode, sent[-1]))
        wait_for("%s: the lasting cookie in the store" % mode, desk.deadline,
                 lambda: "kept" in stored_cookies(app.home))
        quit_with_sigterm(desk, app)

        seen, hellos = len(sent), desk.server.hello_count()
        again = desk.start(args, same_user_as=app)
        again.page("/", new_since=hellos)
        first = sent[seen]
        check("kept=week" in first, "%s: the first request after a restart lacked the lasting cookie: %r"
              % (mode, first))
        check("session=run" not in first, "%s: a session cookie outlived the program: %r" % (mode, first))
        quit_with_sigterm(desk, again)


DAMAGED = "WARN çerez veritabanı bozuktu, kenara alındı; yenisiyle başlanıyor path="


def cookie_database(app):
    return os.path.join(app.home, "data", IDENTIFIER, "test-webview", "cookies.sqlite")


@harness.scenario("cookies-damaged", budget=300.0)
def cookies_damaged(desk):
    sent = serve_login(desk)

    def run(same_user_as=None):
        hellos = desk.server.hello_count()
        app = desk.start(("--test",), same_user_as=same_user_as)
        page = app.page("/", new_since=hellos)
        return app, page

    def log_in(app, page):
        page.eval('await fetch("/login");')
        wait_for("the lasting cookie in the store", desk.deadline, lambda: "kept" in stored_cookies(app.home))
        quit_with_sigterm(desk, app)

    app, page = run()
    log_in(app, page)
    # The database scrambled while the program was not running (a crash mid-write, a disk fault).
    path = cookie_database(app)
    with open(path, "r+b") as f:
        f.write(bytes((i * 37 + 11) % 256 for i in range(100)))
    with open(path, "rb") as f:
        damaged = f.read()

    seen = len(sent)
    again, page = run(same_user_as=app)
    line = again.wait_log(DAMAGED)
    check(("path=%s moved_to=%s.damaged-" % (path, path)) in line and "reason=file is not a database" in line,
          "the warn line does not name the file, where it went and why: %r" % line)
    aside = [name for name in os.listdir(os.path.dirname(path)) if name.startswith("cookies.sqlite.damaged-")]
    check(len(aside) == 1, "the damaged database was not moved aside once: %r" % aside)
    with open(os.path.join(os.path.dirname(path), aside[0]), "rb") as f:
        check(f.read() == damaged, "the file moved aside is not the damaged database")
    check(sent[seen] == "", "the damaged database still gave cookies: %r" % sent[seen])
    log_in(again, page)

    seen = len(sent)
    third, page = run(same_user_as=app)
    check("kept=week" in sent[seen], "the login after the damage did not last across a restart: %r" % sent[seen])
    check(third.log().count(DAMAGED) == 1, "the new database was taken for a damaged one")
    quit_with_sigterm(desk, third)


# --- A lost connection -------------------------------------------------------------------------------------

CARD_BG = (0x2F, 0x2F, 0x2F)


def bar_button(app, command):
    """The middle of the bar's button for a command, in window coordinates."""
    return tuple(app.bar_eval(
        'var r = document.querySelector(\'[data-cmd="%s"]\').getBoundingClientRect();'
        'return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];' % command))


def press(app, command):
    app.click(*bar_button(app, command))


@harness.scenario("connection-lost", budget=300.0, window_manager=True)
def connection_lost(desk):
    desk.server.route("/", harness.crm_page(
        title="Ana", body='<a href="/b" style="position:absolute;left:24px;top:200px;font-size:24px">İkinci sayfa</a>'))
    desk.server.route("/b", harness.crm_page(title="B", background="#fef3c7"))
    app = desk.start(inspect=True)
    app.wait_log(SETUP_LINE)
    app.find_window()
    app.page("/")
    app.wait_drawn("the CRM page", lambda shot: near(shot.pixel(shot.width - 20, shot.height - 20), CRM_BG))
    seen = desk.server.hello_count()
    app.click(40, BAR_HEIGHT + 212)
    b = app.page("/b", new_since=seen)
    entries = b.eval("return history.length")

    # The CRM goes down; the bar's reload shows the offline page's card, not the engine's English line.
    desk.server.pause()
    press(app, "nav_reload")
    shot = app.wait_drawn("the offline card for the page that failed", lambda shot: harness.card_button(shot) is not None)
    check(shot.count(CARD_BG, (0, BAR_HEIGHT, shot.width, shot.height)) > 20000, "no card behind the retry button")
    app.screenshot("connection-lost")

    # Back up: the bar's reload loads the address that failed, not a blank page.
    desk.server.resume()
    seen = desk.server.hello_count()
    press(app, "nav_reload")
    b = app.page("/b", new_since=seen)
    check(b.eval("return history.length") == entries, "the reload added history entries")

    # Down again, and the page's own retry once it is back.
    desk.server.pause()
    press(app, "nav_reload")
    shot = app.wait_drawn("the offline card again", lambda shot: harness.card_button(shot) is not None)
    desk.server.resume()
    seen = desk.server.hello_count()
    app.click(*harness.card_button(shot))
    b = app.page("/b", new_since=seen)
    app.wait_drawn("the page back", lambda shot: near(shot.pixel(shot.width - 20, shot.height - 20), (0xFE, 0xF3, 0xC7)))
    app.screenshot("connection-back")
    check(b.eval("return history.length") == entries, "the retry added history entries")

    # Back, forward and reload go along the real history.
    for command, path in (("nav_back", "/"), ("nav_forward", "/b"), ("nav_reload", "/b")):
        seen = desk.server.hello_count()
        press(app, command)
        app.page(path, new_since=seen)
    app.close()


# --- The window's size and place ---------------------------------------------------------------------------


def start_normal(desk, earlier=None, env=None):
    """A start outside test mode, of the user of an earlier run; set-up done and its window found."""
    setups = earlier.log().count(SETUP_LINE) if earlier else 0
    app = desk.start(("--url", CRM_URL), env=env, same_user_as=earlier)
    app.wait_log(SETUP_LINE, count=setups + 1)
    return app, app.find_window()


@harness.scenario("scale-kept", budget=300.0, window_manager=True, screen=(2800, 1800))
def scale_kept(desk):
    first, window = start_normal(desk)
    xdotool(desk, "windowsize", window, PLACE[2], PLACE[3])
    xdotool(desk, "windowmove", window, PLACE[0], PLACE[1])
    wait_geometry(desk, "the new size and place", window, lambda g: g == PLACE)
    quit_with_sigterm(desk, first)

    # At scale 2 the same logical size and place are twice as many pixels.
    doubled = tuple(2 * v for v in PLACE)
    second, window = start_normal(desk, first, env={"GDK_SCALE": "2"})
    wait_geometry(desk, "the size and place at scale 2", window, lambda g: g == doubled)
    quit_with_sigterm(desk, second)
    saved = saved_state(first)
    check((saved["x"], saved["y"], saved["width"], saved["height"], saved.get("scale")) == doubled + (2,),
          "the state saved at scale 2: %s" % saved)

    third, window = start_normal(desk, first)
    wait_geometry(desk, "the size and place at scale 1 again", window, lambda g: g == PLACE)
    quit_with_sigterm(desk, third)


@harness.scenario("maximized-twice", budget=300.0, window_manager=True)
def maximized_twice(desk):
    x11 = desk.display.x11
    first, window = start_normal(desk)
    xdotool(desk, "windowsize", window, PLACE[2], PLACE[3])
    xdotool(desk, "windowmove", window, PLACE[0], PLACE[1])
    wait_geometry(desk, "the new size and place", window, lambda g: g == PLACE)
    x11.set_maximized(window, True)
    wait_geometry(desk, "the window maximized", window, lambda g: g[2] > PLACE[2])
    quit_with_sigterm(desk, first)

    # Started maximized and quit maximized again: the place before maximizing is still the one kept.
    app = first
    for run in (2, 3):
        app, window = start_normal(desk, first)
        wait_geometry(desk, "the window maximized at start %d" % run, window, lambda g: g[2] > PLACE[2])
        app.wait_drawn("the CRM page", lambda shot: near(shot.pixel(shot.width - 20, shot.height - 20), CRM_BG))
        quit_with_sigterm(desk, app)
        saved = saved_state(first)
        check(saved["maximized"] and (saved["width"], saved["height"], saved["prev_x"], saved["prev_y"]) ==
              PLACE[2:] + PLACE[:2], "quit %d: the size and place before maximizing were not kept: %s" % (run, saved))

    app, window = start_normal(desk, first)
    wait_geometry(desk, "the window maximized", window, lambda g: g[2] > PLACE[2])
    x11.set_maximized(window, False)
    wait_geometry(desk, "the earlier size and place", window, lambda g: g == PLACE)
    quit_with_sigterm(desk, app)


if __name__ == "__main__":
    sys.exit(harness.main())
