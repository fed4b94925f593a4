"""Desktop test harness: runs the end-to-end test build of kelvo-desktop on the real path.

Every test process moves itself into a network and mount namespace of its own (as root, or as the
mapped root of a new user namespace), so nothing on the machine is touched and no other server can
hold a port:

- the loopback interface is brought up; the test hosts (CRM_HOST, FOREIGN_HOST, UPDATE_HOST and
  REFUSED_HOST, which nothing answers) map to loopback in a hosts file bind-mounted over /etc/hosts,
  and /etc/resolv.conf names a loopback server that does not exist, so every other name fails at once;
- a private certificate authority and a server certificate for the test hosts are made at test time
  (openssl); the system CA bundle is bind-mounted over with a copy that adds the test CA, so the
  engine trusts the test server through the system store. With KELVO_E2E_TEST_ROOT (the folder of the
  test build's own root, made by a build configured with KELVO_TEST_ROOT) a second server certificate
  is issued under that root, which the test build compiles in for its own requests; a scenario with
  ``build_root=True`` is served with it (the root is in the copied bundle too);
- a private X display (Xvfb, a free display number), a private session bus (dbus-daemon, starting no
  service on demand) and an HTTPS server on port 443 serve each scenario; a window manager (openbox)
  is optional.

The test build (build/e2e/kelvo-desktop) has https://crm.kelvo.test/ as its test CRM address, so in
test mode the CRM page is at a compiled-in CRM origin and the access table admits its commands.

Writing a test::

    import harness

    @harness.scenario("theme")
    def theme(desk):
        desk.server.route("/hello", lambda request: (200, "text/plain", "hi"))
        app = desk.start()                       # --test, its own HOME and XDG folders
        page = app.page("/")                     # the CRM page, once it has said hello
        page.eval("return location.href")        # runs in the page (body of an async function)
        app.wait_log("tema güncellendi")         # a line of the program's log file
        shot = app.screenshot("theme")           # the window, saved under --screenshots
        harness.check(harness.near(shot.pixel(10, 10), (1, 2, 3)), "bar colour")
        app.close()                              # as the window manager would; checks exit code 0

    if __name__ == "__main__":
        raise SystemExit(harness.main())

and register it in cmake/modules/85-e2e.cmake with ``kelvo_e2e_test(<name> <script>)``. A script runs
every scenario it defines, or those named with --only. ``@harness.scenario(..., expect_fail="why")``
marks a scenario that fails until a known fix lands: its failure is reported and does not fail the
test; when it passes, the run says so (and fails with KELVO_E2E_STRICT=1), so the mark can be removed.

Pages: every page the server makes with ``crm_page()`` (the default answer of the CRM and foreign
hosts) carries a small agent that says hello (``desk.server.pages``) and runs code the test sends
(``Page.eval``); ``window.__e2e.report(name, value)`` in a page posts a value the test reads with
``desk.server.wait_report(name)``. Handlers given to ``route`` get a ``Request`` and answer
``(status, content_type, body)`` or ``(status, content_type, body, headers)``; a ``CutBody`` body is a
transfer broken off halfway.

The same user again: ``desk.start(args, same_user_as=app)`` runs the program with the HOME and XDG
folders of an earlier run (its settings, log and runtime folder), as a second start or a start after a
quit; outside test mode (no "--test" in args) the log and the window title are the normal ones.
``@harness.scenario(..., window_manager=True)`` runs openbox on the display and waits until it is up.

Desktop services: ``desk.tray_watcher()`` (a panel's tray watcher) and ``desk.secret_service()``
(gnome-keyring with an unlocked login collection; ``lookup``/``search`` read its entries with
secret-tool) are started on the scenario's bus before the program; without them the bus has no such
service. ``desk.notification_service()`` is the desktop's notification service and file manager
(notification_service.py): what the program shows and asks to be shown, and the user's click.
``desk.sound_server()`` is a sound server of the scenario's own (pulseaudio); a program started with its
``client_env()`` plays there, and ``streams()`` lists the playback streams with their mute as a mixer
sees them. The bar view: ``app.bar_eval(code)`` runs code in the bar page as its own script would, through
the engine's remote inspector, which a run started with ``inspect=True`` serves on a loopback port of
the namespace.

The default browser: ``desk.start()`` installs a recording stand-in as the desktop's handler of web,
mail and telephone addresses (a desktop file and mimeapps.list in the run's own XDG folders);
``app.opened()`` lists the addresses the program handed to it.

Every wait has a deadline (the scenario's budget at most); on failure the program's output and log are
printed and every process the harness started is ended.

The harness is in parts, each a module beside this one: harness_sandbox (the namespace and servers),
harness_bus (the session bus and the stand-ins for the desktop's services), harness_display (the X
display, its window manager and screenshots) and harness_wayland (a headless Wayland compositor); this
module gives all their names, so a test imports harness alone."""

import argparse
import contextlib
import ctypes
import fcntl
import http.server
import json
import os
import queue
import shutil
import signal
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import threading
import time
import traceback
import urllib.parse
import zlib

from harness_sandbox import *  # noqa: F401,F403
from harness_bus import *  # noqa: F401,F403
from harness_display import *  # noqa: F401,F403
from harness_wayland import Unavailable, WaylandDisplay, give_to_user  # noqa: F401
from harness_sandbox import _NS_MARK, _CA_BUNDLE, _bind_over, _die_with_parent, _libc, _loopback_up, _read_line_from, _run, _unshare_command  # noqa: F401
from harness_bus import _gio  # noqa: F401
from harness_display import _XClientMessageEvent, _XErrorHandler, _XEvent, _XImage, _XWindowAttributes, _ignore_x_error  # noqa: F401


# --- The program ---------------------------------------------------------------------------------------------

RECORDER = """#!/bin/sh
printf '%%s\\n' "$1" >> '%s'
"""


class Program:
    """One run of the program with its own HOME and XDG folders, or with those of an earlier run (the
    same user starting the program again)."""

    def __init__(self, desk, args, env, log_filter, same_user_as=None, files=None, inspect=False, program=None):
        self.desk = desk
        self.inspector_port = free_port() if inspect else None
        self._bar = None
        self._shells = {}
        folder_names = ("config", "data", "cache", "local", "runtime")
        if same_user_as:
            self.home = same_user_as.home
            folders = {n: os.path.join(self.home, n) for n in folder_names}
        else:
            self.home = tempfile.mkdtemp(prefix="home-", dir=desk.dir)
            os.chmod(self.home, 0o700)
            folders = {n: os.path.join(self.home, n) for n in folder_names}
            for path in folders.values():
                os.makedirs(path, mode=0o700)
        self.test_mode = "--test" in args
        self.log_path = os.path.join(folders["local"], "KelvoDesktop-test" if self.test_mode else "KelvoDesktop",
                                     "kelvo.log")
        self.config_dir = os.path.join(folders["config"], "com.marelbrook.kelvo.desktop")
        self.opened_path = os.path.join(self.home, "opened.txt")
        if not same_user_as:
            self._install_browser(folders)
        for relative, text in (files or {}).items():
            path = os.path.join(self.home, relative)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
        full = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "DISPLAY": desk.display.name,
            "DBUS_SESSION_BUS_ADDRESS": desk.bus.address,
            "HOME": self.home,
            "XDG_CONFIG_HOME": folders["config"],
            "XDG_DATA_HOME": folders["data"],
            "XDG_CACHE_HOME": folders["cache"],
            "XDG_RUNTIME_DIR": folders["runtime"],
            "LOCALAPPDATA": folders["local"],
            "NO_COLOR": "1",
            "NO_AT_BRIDGE": "1",
            "GDK_BACKEND": "x11",
            "GSETTINGS_BACKEND": "memory",
            "LANG": "C.UTF-8",
            "KELVO_LOG": log_filter,
        }
        self.wayland = getattr(desk.display, "wayland", False)
        if self.wayland:
            del full["DISPLAY"]
            full.update(desk.display.client_env())
            give_to_user(self.home, desk.display.user)
        if inspect:
            full["WEBKIT_INSPECTOR_HTTP_SERVER"] = "127.0.0.1:%d" % self.inspector_port
        if desk.system:
            full["DBUS_SYSTEM_BUS_ADDRESS"] = desk.system.address
        full.update(env or {})
        fd, self.output_path = tempfile.mkstemp(prefix="program-output-", suffix=".txt", dir=self.home)
        os.close(fd)
        self.output = open(self.output_path, "w+")
        self.process = spawn([program or desk.program] + list(args), env=full, output=self.output,
                             as_user=desk.display.user if self.wayland else None)
        self.window = None

    def _install_browser(self, folders):
        recorder = os.path.join(self.home, "browser.sh")
        with open(recorder, "w") as f:
            f.write(RECORDER % self.opened_path)
        os.chmod(recorder, 0o755)
        apps = os.path.join(folders["data"], "applications")
        os.makedirs(apps)
        with open(os.path.join(apps, "kelvo-e2e-browser.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Recording browser\nExec=%s %%u\nNoDisplay=true\n"
                    "MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;"
                    "x-scheme-handler/tel;\n" % recorder)
        with open(os.path.join(folders["config"], "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\n")
            for scheme in ("http", "https", "mailto", "tel"):
                f.write("x-scheme-handler/%s=kelvo-e2e-browser.desktop\n" % scheme)

    # What the program shows and writes.

    def log(self):
        try:
            with open(self.log_path, encoding="utf-8", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def program_output(self):
        self.output.flush()
        with open(self.output_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def alive(self):
        if self.process.poll() is not None:
            raise Failure("the program ended early with code %s" % self.process.returncode)
        return True

    def wait_log(self, text, deadline=None, count=1):
        """Waits until the log holds text (count times) and gives the first line holding it."""
        deadline = deadline or self.desk.deadline

        def probe():
            self.alive()
            lines = [line for line in self.log().splitlines() if text in line]
            return lines[0] if len(lines) >= count else None

        return wait_for("the log line %r" % text, deadline, probe)

    def opened(self):
        """Addresses handed to the default browser so far."""
        try:
            with open(self.opened_path, encoding="utf-8") as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def page(self, path="/", host=CRM_HOST, new_since=0, deadline=None):
        deadline = deadline or self.desk.deadline
        return self.desk.server.wait_page(_AliveDeadline(deadline, self), path, host, new_since)

    def find_window(self, deadline=None):
        deadline = deadline or self.desk.deadline
        title = WINDOW_TITLE if self.test_mode else MAIN_WINDOW_TITLE
        if self.wayland:
            self.window = wait_for("the main window", deadline, lambda: self.alive() and self.node() and self.process.pid)
            return self.window
        self.window = wait_for("the main window", deadline,
                               lambda: self.alive() and self.desk.display.x11.find(title))
        return self.window

    def node(self):
        """On a Wayland compositor: the window's node in the compositor's tree (rect, focused, urgent)."""
        return self.desk.display.window_of(pid=self.process.pid)

    def geometry(self):
        if self.wayland:
            self.window or self.find_window()
            rect = self.node()["rect"]
            return rect["x"], rect["y"], rect["width"], rect["height"]
        return self.desk.display.x11.geometry(self.window or self.find_window())

    def screenshot(self, name=None):
        """The window now; saved as desktop-<name>.png under the screenshots folder when named."""
        x, y, width, height = self.geometry()
        shot = self.desk.display.grab(x, y, width, height)
        if name:
            path = os.path.join(self.desk.screenshots, "desktop-%s.png" % name)
            shot.save(path)
            print("screenshot:", path)
        return shot

    def wait_drawn(self, what, probe, deadline=None):
        """Takes screenshots until probe(shot) is true; gives that shot."""
        deadline = deadline or self.desk.deadline

        def attempt():
            self.alive()
            shot = self.screenshot()
            return shot if probe(shot) else None

        return wait_for(what, deadline, attempt, step=0.2)

    def bar_eval(self, code, timeout=10.0):
        """Runs code in the bar view as the bar page's own script would (through the engine's inspector;
        the run must have been started with inspect=True)."""
        check(self.inspector_port, "the run was started without its inspector")
        if self._bar is None:
            self._bar = Inspector(self.inspector_port, "kelvo://localhost/bar.html", _AliveDeadline(self.desk.deadline.within(30), self))
        return self._bar.eval(code, timeout)

    def shell_eval(self, code, path="/", host=CRM_HOST, timeout=10.0):
        """Runs code in the program's own script world of the page at path (its page script's side, where the
        bridge's invoke function is), through the engine's inspector (the run must have been started with
        inspect=True)."""
        check(self.inspector_port, "the run was started without its inspector")
        url = "https://%s%s" % (host, path)
        if url not in self._shells:
            self._shells[url] = Inspector(self.inspector_port, url, _AliveDeadline(self.desk.deadline.within(30), self),
                                          world=SHELL_WORLD)
        return self._shells[url].eval(code, timeout)

    def click(self, x, y):
        """A click at window coordinates."""
        wx, wy, _, _ = self.geometry()
        if self.wayland:
            self.desk.display.hand.click(wx + x, wy + y)
            return
        self.desk.display.x11.click(wx + x, wy + y)

    def close(self, deadline=None):
        """Closes the window as the window manager would; the program must end with code 0."""
        deadline = deadline or self.desk.deadline
        if self.wayland:
            self.desk.display.command("[pid=%d]" % (self.window or self.find_window()), "kill")
        else:
            self.desk.display.x11.request_close(self.window or self.find_window())
        wait_for("the program to end", deadline, lambda: self.process.poll() is not None)
        check(self.process.returncode == 0, "exit code %d" % self.process.returncode)

    def stop(self):
        if self._bar:
            self._bar.close()
        for shell in self._shells.values():
            shell.close()
        stop(self.process)
        self.output.close()


class _AliveDeadline(Deadline):
    """A deadline whose waits fail at once when the program has ended."""

    def __init__(self, deadline, program):
        self.at, self.program = deadline.at, program

    def left(self):
        self.program.alive()
        return Deadline.left(self)


class Desktop:
    """One scenario's desktop: display, session bus, test server, and the programs it starts."""

    def __init__(self, sandbox, program, screenshots, budget, window_manager=False, build_root=False, screen=None,
                 wayland=False):
        self.sandbox, self.program, self.screenshots = sandbox, program, screenshots
        self.deadline = Deadline(budget)
        self.dir = tempfile.mkdtemp(prefix="desk-", dir=sandbox.dir)
        self.display = self.bus = self.system = self.server = self.wm = self.watcher = self.secrets = None
        self.notifications = self.sound = self.installer = None
        self.programs = []
        try:
            if wayland:
                hand = os.environ.get("KELVO_E2E_WAYLAND_HAND") or os.path.join(os.path.dirname(program), "wayland-hand")
                self.display = WaylandDisplay(self, hand)
            else:
                self.display = XServer(self.deadline, **({"size": screen} if screen else {}))
            self.bus = SessionBus(self.dir, self.deadline, any_user=wayland)
            if build_root:
                check(sandbox.build_root, "KELVO_E2E_TEST_ROOT names no test build root")
            self.server = TestServer(sandbox, (sandbox.build_root_cert, sandbox.build_root_key) if build_root else None)
            if window_manager:
                check(shutil.which("openbox"), "openbox is missing")
                self.wm = WindowManager(self.display.name, self.dir)
                wait_for("the window manager", self.deadline.within(30), self.display.x11.window_manager_running)
        except BaseException:
            self.close()
            raise

    def tray_watcher(self):
        """Starts the stand-in tray watcher (before the program, as a panel runs before it)."""
        if not self.watcher:
            self.watcher = TrayWatcher(self)
        return self.watcher

    def secret_service(self):
        """Starts gnome-keyring's secret service on the bus (before the program, as a session does)."""
        if not self.secrets:
            self.secrets = SecretService(self)
        return self.secrets

    def sound_server(self):
        """Starts a sound server of the scenario's own; programs play into it with env=client_env()."""
        if not self.sound:
            self.sound = SoundServer(self)
        return self.sound

    def system_bus(self):
        """Starts the scenario's own system bus (before the program, which is then pointed at it); nothing
        serves on it until the scenario starts a stand-in there."""
        if not self.system:
            self.system = SessionBus(self.dir, self.deadline, kind="system")
        return self.system

    def package_installer(self, answer="success", root="/nonexistent"):
        """Starts the stand-in package installer on the scenario's system bus (made when missing)."""
        self.system_bus()
        if self.installer:
            self.installer.close()
        self.installer = PackageInstaller(self, answer, root)
        return self.installer

    def notification_service(self):
        """Starts the stand-in notification service and file manager (before the program, as a desktop
        runs them before it)."""
        if not self.notifications:
            self.notifications = NotificationService(self)
        return self.notifications

    def start(self, args=("--test",), env=None, log_filter="info", same_user_as=None, files=None, inspect=False,
              program=None):
        """A run of the program; same_user_as: an earlier run whose HOME and XDG folders it shares; files:
        {path under HOME: text} written before the start (XDG_CONFIG_HOME is HOME/config); inspect: the
        engine serves its inspector, for bar_eval; program: another program file than the test build (a
        copy of it, say, that an update replaces)."""
        program = Program(self, args, env, log_filter, same_user_as, files, inspect, program)
        self.programs.append(program)
        return program

    def start_ready(self, args=("--test",), env=None, log_filter="info", program=None, inspect=False):
        """Starts the program and waits for its set-up line, its window and the CRM page's hello."""
        app = self.start(args, env, log_filter, program=program, inspect=inspect)
        app.wait_log(SETUP_LINE)
        app.find_window()
        return app

    def close(self):
        for program in self.programs:
            program.stop()
        for part in (self.watcher, self.secrets, self.notifications, self.installer, self.sound, self.wm, self.server,
                     self.system, self.bus, self.display):
            if part:
                with contextlib.suppress(Exception):
                    part.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def describe(self):
        """The programs' output and logs, for a failure report."""
        text = []
        for i, program in enumerate(self.programs):
            with contextlib.suppress(Exception):
                if program.process.poll() is None:
                    program.screenshot("failed-%d" % i)
            text.append("--- program %d output ---\n%s" % (i, program.program_output()[-20000:]))
            text.append("--- program %d log ---\n%s" % (i, program.log()[-20000:]))
        if getattr(self.display, "wayland", False):
            # Without the replies to the harness's own questions, which would hide the rest.
            log = [line for line in self.display.sway_log().splitlines()
                   if "ipc-server.c" not in line and "transaction.c" not in line and "arrange.c" not in line]
            text.append("--- the compositor's log ---\n%s" % "\n".join(log)[-8000:])
        return "\n".join(text)


# --- Scenarios and the runner ----------------------------------------------------------------------------

_scenarios = []


def scenario(name, budget=150.0, expect_fail=None, window_manager=False, build_root=False, screen=None, wayland=False):
    """Registers a scenario function taking a Desktop. expect_fail: why it fails until a fix lands.
    build_root: the test server's certificate is issued under the test build's own root. screen: the
    display's (width, height), 1400x900 by default. wayland: the desktop is a headless Wayland compositor
    (harness_wayland) instead of the X display; where it cannot start the scenario is skipped."""

    def register(function):
        _scenarios.append({"name": name, "run": function, "budget": budget, "expect_fail": expect_fail,
                           "window_manager": window_manager, "build_root": build_root, "screen": screen,
                           "wayland": wayland})
        return function

    return register


CARD_BUTTON_BG = (0xF5, 0x9F, 0x0B)  # the button of the offline page's card (and of its kin)


def card_button(shot):
    """The middle of the local card's button in the tab area, or None while it is not drawn."""
    points = [(x, y) for y in range(BAR_HEIGHT, shot.height, 2) for x in range(0, shot.width, 2)
              if near(shot.pixel(x, y), CARD_BUTTON_BG, 10)]
    if len(points) < 100:
        return None
    xs, ys = [p[0] for p in points], [p[1] for p in points]
    return (min(xs) + max(xs)) // 2, (min(ys) + max(ys)) // 2


def start_placed(desk, place, what, drawn, **kwargs):
    """A start with set-up done, the window moved to place (x, y, width, height) and what drawn, as the
    probe drawn(shot) tells: the program, its window and its CRM page."""
    app = desk.start(**kwargs)
    app.wait_log(SETUP_LINE)
    window = app.find_window()
    page = app.page("/")
    xdotool(desk, "windowsize", window, place[2], place[3])
    xdotool(desk, "windowmove", window, place[0], place[1])
    wait_geometry(desk, "the window at its place", window, lambda g: g == tuple(place))
    app.wait_drawn(what, drawn)
    return app, window, page


def main(argv=None):
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True, help="the end-to-end test build of kelvo-desktop")
    parser.add_argument("--screenshots", required=True)
    parser.add_argument("--only", nargs="*", help="scenario names to run")
    args = parser.parse_args(argv)
    enter_namespace()
    selected = [s for s in _scenarios if not args.only or s["name"] in args.only]
    if args.only and len(selected) != len(set(args.only)):
        print("unknown scenario in --only: %s" % args.only, file=sys.stderr)
        return 2
    strict = os.environ.get("KELVO_E2E_STRICT") == "1"
    failed, skipped = [], []
    sandbox = Sandbox()
    try:
        for s in selected:
            started = time.monotonic()
            desk = None
            try:
                desk = Desktop(sandbox, os.path.abspath(args.program), args.screenshots, s["budget"],
                               s["window_manager"], s["build_root"], s["screen"], s["wayland"])
                s["run"](desk)
                outcome, detail = "ok", ""
            except Unavailable as reason:
                outcome, detail = "SKIPPED", str(reason)
            except Exception as error:  # every failure of one scenario is reported, the next one runs
                outcome = "FAILED"
                detail = "%s: %s" % (type(error).__name__, error)
                if not isinstance(error, Failure):
                    detail += "\n" + traceback.format_exc()
                if desk:
                    detail += "\n" + desk.describe()
            finally:
                if desk:
                    desk.close()
            took = time.monotonic() - started
            if s["expect_fail"]:
                if outcome == "FAILED":
                    print("scenario %s: expected failure (%s) in %.1f s\n%s" %
                          (s["name"], s["expect_fail"], took, detail.splitlines()[0]))
                    continue
                print("scenario %s: passed although marked as failing (%s): remove the mark" %
                      (s["name"], s["expect_fail"]))
                if strict:
                    failed.append(s["name"])
                continue
            if outcome == "SKIPPED":
                print("scenario %s: SKIPPED: %s" % (s["name"], detail), flush=True)
                skipped.append(s["name"])
                continue
            print("scenario %s: %s in %.1f s" % (s["name"], outcome, took))
            if outcome != "ok":
                print(detail, file=sys.stderr)
                failed.append(s["name"])
            sys.stdout.flush()
    finally:
        sandbox.close()
    if failed:
        print("FAILED scenarios: " + ", ".join(failed), file=sys.stderr)
        return 1
    if selected and len(skipped) == len(selected):
        return SKIP_CODE
    return 0
