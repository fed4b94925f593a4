"""The desktop tests' headless Wayland compositor: sway with its headless backend and pixman renderer on
one 1920x1080 output, run as an ordinary user inside the test's namespace (sway refuses to run as
root), with the program and the test's hand as clients of that user. Every window floats at the size it
asks for (sway tiles otherwise) and a window that an activation token names is focused, as on the
desktops whose compositors follow the tokens (sway's own default only marks it urgent).

- ``swaymsg -t get_tree`` gives each window's place, size, focus and urgency (``window_of``);
- ``grim`` takes the screenshots;
- the hand (tests/e2e/wayland/hand.c, built as build/e2e/wayland-hand) is a client with a small window of
  its own at the output's top-left corner, where the user clicks (a notification's bubble, a panel's
  icon): it clicks and drags through the compositor's virtual pointer, so the input is the seat's own,
  and asks for an activation token with the serial of a click on its window, as a desktop's shell does
  for a program it activates (a token without a real input event is refused).

A scenario ``@harness.scenario(..., wayland=True)`` runs on it instead of the X display; it is skipped
(CTest's skip code) with the reason where the compositor cannot start."""

import contextlib
import glob
import json
import os
import pwd
import shutil
import subprocess
import threading

from harness_sandbox import Deadline, Failure, SKIP_CODE, check, spawn, stop, wait_for  # noqa: F401
from harness_display import Shot

SIZE = (1920, 1080)
HAND_APP_ID = "kelvo-e2e-hand"
HAND_SIZE = (160, 90)
USER = "nobody"

CONFIG = """output HEADLESS-1 mode %dx%d position 0 0
default_border none
default_floating_border none
for_window [app_id=".*"] floating enable
for_window [app_id="%s"] move position 0 0
focus_on_window_activation focus
xwayland disable
""" % (SIZE[0], SIZE[1], HAND_APP_ID)


class Unavailable(Exception):
    """The compositor cannot run on this machine: the scenario is skipped with this reason."""


def _user():
    """(uid, gid) of the ordinary user the compositor and its clients run as."""
    if os.geteuid() != 0:
        raise Unavailable("sway refuses to run as root, and this namespace maps no other user to run it as")
    try:
        entry = pwd.getpwnam(USER)
    except KeyError:
        raise Unavailable("no user %r to run sway as" % USER)
    return entry.pw_uid, entry.pw_gid


def give_to_user(path, user):
    """Makes the folder tree the user's (its HOME and XDG folders), as a user's own files are."""
    uid, gid = user
    for root, folders, files in os.walk(path):
        os.chown(root, uid, gid)
        for name in folders + files:
            os.chown(os.path.join(root, name), uid, gid, follow_symlinks=False)


def open_path_to(path):
    """Lets other users through the folders above path (not read them), so the user reaches its own."""
    here = os.path.dirname(os.path.abspath(path))
    while here not in ("/", "/tmp"):
        os.chmod(here, os.stat(here).st_mode | 0o111)
        here = os.path.dirname(here)


class WaylandDisplay:
    """sway on a headless output, with the test's hand as its first client."""

    wayland = True

    def __init__(self, desk, hand_program):
        for tool in ("sway", "swaymsg", "grim"):
            if not shutil.which(tool):
                raise Unavailable("%s is missing (scripts/packages/e2e.apt)" % tool)
        if not hand_program or not os.path.exists(hand_program):
            raise Unavailable("the test's hand on the compositor (wayland-hand) was not built")
        self.user = _user()
        self.size = SIZE
        self.dir = os.path.join(desk.dir, "wayland")
        self.runtime = os.path.join(self.dir, "runtime")
        os.makedirs(self.runtime, mode=0o700)
        config = os.path.join(self.dir, "config")
        with open(config, "w") as f:
            f.write(CONFIG)
        give_to_user(self.dir, self.user)
        open_path_to(self.dir)
        self.log_path = os.path.join(self.dir, "sway.log")
        self._log = open(self.log_path, "w")
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.dir, "XDG_RUNTIME_DIR": self.runtime,
               "WLR_BACKENDS": "headless", "WLR_RENDERER": "pixman", "WLR_LIBINPUT_NO_DEVICES": "1",
               "WLR_HEADLESS_OUTPUTS": "1", "LANG": "C.UTF-8"}
        self.process = spawn(["sway", "-d", "-c", config], env=env, output=self._log, as_user=self.user)
        self.hand = None
        try:
            self.socket = wait_for("the compositor's socket", desk.deadline.within(20), self._socket)
            self.ipc = wait_for("the compositor's control socket", desk.deadline.within(20),
                                lambda: next(iter(glob.glob(os.path.join(self.runtime, "sway-ipc.*.sock"))), None))
            wait_for("the compositor to answer", desk.deadline.within(20), lambda: self.tree(quiet=True))
            self.name = self.socket
            self.hand = Hand(self, hand_program, desk.deadline.within(20))
        except Failure as failure:
            self.close()
            if self.process.poll() is not None:
                raise Unavailable("sway ended at its start: %s" % self.sway_log()[-2000:])
            raise failure

    def _socket(self):
        self.alive()
        found = [p for p in glob.glob(os.path.join(self.runtime, "wayland-*")) if not p.endswith(".lock")]
        return found[0] if found else None

    def alive(self):
        if self.process.poll() is not None:
            raise Failure("sway ended: %s" % self.sway_log()[-3000:])
        return True

    def sway_log(self):
        with contextlib.suppress(OSError):
            with open(self.log_path, encoding="utf-8", errors="replace") as f:
                return f.read()
        return ""

    def client_env(self):
        """What a client of the compositor is started with."""
        return {"WAYLAND_DISPLAY": self.socket, "GDK_BACKEND": "wayland"}

    # The compositor's view of its windows.

    def swaymsg(self, *args, quiet=False):
        done = subprocess.run(["swaymsg", "-s", self.ipc] + list(args), capture_output=True, text=True, timeout=20)
        if done.returncode != 0:
            if quiet:
                return None
            raise Failure("swaymsg %s: %s%s" % (" ".join(args), done.stdout, done.stderr))
        return done.stdout

    def tree(self, quiet=False):
        text = self.swaymsg("-t", "get_tree", quiet=quiet)
        return json.loads(text) if text else None

    def windows(self):
        """Every window (a node with an app id or a process) in the tree."""
        found = []

        def walk(node):
            if node.get("pid") and node.get("type") in ("con", "floating_con"):
                found.append(node)
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                walk(child)

        walk(self.tree())
        return found

    def window_of(self, pid=None, app_id=None):
        """The tree's node of the window of the process (or the app id), or None."""
        for node in self.windows():
            if (pid and node.get("pid") == pid) or (app_id and node.get("app_id") == app_id):
                return node
        return None

    def command(self, criteria, text):
        """A sway command for the windows the criteria pick ('[pid=123] resize set 1000 700')."""
        return self.swaymsg("%s %s" % (criteria, text))

    # Pictures.

    def grab(self, x, y, width, height):
        """The area of the output, as the compositor shows it."""
        path = os.path.join(self.dir, "grab.ppm")
        done = subprocess.run(["grim", "-t", "ppm", "-g", "%d,%d %dx%d" % (x, y, width, height), path],
                              capture_output=True, text=True, timeout=30,
                              env={"PATH": os.environ.get("PATH", ""), "WAYLAND_DISPLAY": self.socket,
                                   "XDG_RUNTIME_DIR": self.runtime})
        check(done.returncode == 0, "grim failed: %s" % done.stderr)
        with open(path, "rb") as f:
            data = f.read()
        # Binary PPM: "P6", width, height, the largest value, then the pixels.
        fields, at = [], 0
        while len(fields) < 4:
            while data[at:at + 1].isspace():
                at += 1
            end = at
            while not data[end:end + 1].isspace():
                end += 1
            fields.append(data[at:end])
            at = end
        check(fields[0] == b"P6" and fields[3] == b"255", "grim's picture is no 8-bit PPM")
        shot_width, shot_height = int(fields[1]), int(fields[2])
        return Shot(shot_width, shot_height, data[at + 1:at + 1 + shot_width * shot_height * 3])

    def close(self):
        if self.hand:
            with contextlib.suppress(Exception):
                self.hand.close()
        stop(self.process)
        with contextlib.suppress(Exception):
            self._log.close()


class Hand:
    """The test's hand on the compositor (wayland-hand): clicks, drags, and tokens for its own clicks."""

    def __init__(self, display, program, deadline):
        self.display = display
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "WAYLAND_DISPLAY": display.socket,
               "XDG_RUNTIME_DIR": display.runtime}
        self.process = spawn([program], env=env, output=subprocess.PIPE, as_user=display.user, stdin=subprocess.PIPE)
        self.lock = threading.Lock()
        self.lines = []
        self._deadline = deadline
        threading.Thread(target=self._read, daemon=True).start()
        self._answer("the hand's window", "ready", deadline)
        wait_for("the hand's window in the tree", deadline, lambda: display.window_of(app_id=HAND_APP_ID))

    def _read(self):
        for raw in self.process.stdout:
            with self.lock:
                self.lines.append(raw.decode(errors="replace").strip())

    def _answer(self, what, prefix, deadline):
        def find():
            if self.process.poll() is not None:
                raise Failure("the hand ended: %s" % self.lines[-5:])
            with self.lock:
                for i, line in enumerate(self.lines):
                    if line.startswith(prefix):
                        del self.lines[:i + 1]
                        return line
            return None

        return wait_for(what, deadline, find)

    def _send(self, text, prefix, deadline=None):
        self.process.stdin.write((text + "\n").encode())
        self.process.stdin.flush()
        return self._answer("the hand's answer to %r" % text, prefix, deadline or Deadline(20))

    def click(self, x, y):
        """A left click at the output's point."""
        width, height = self.display.size
        self._send("click %d %d %d %d" % (x, y, width, height), "clicked")

    def drag(self, start, end):
        """The left button pressed at start, the pointer moved to end, the button released."""
        width, height = self.display.size
        self._send("drag %d %d %d %d %d %d" % (start + end + (width, height)), "dragged")

    def token(self):
        """A click on the hand's own window and the activation token the compositor gives for it: what a
        notification service or a panel hands the program for the user's click on them."""
        self.click(HAND_SIZE[0] // 2, HAND_SIZE[1] // 2)
        line = self._send("token", "token ")
        token = line.split(" ", 1)[1]
        check(token != "-", "the compositor gave the hand no token for its click")
        return token

    def close(self):
        with contextlib.suppress(Exception):
            self.process.stdin.write(b"quit\n")
            self.process.stdin.flush()
        stop(self.process)
