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
printed and every process the harness started is ended."""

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

CRM_HOST = "crm.kelvo.test"
FOREIGN_HOST = "foreign.kelvo.test"
UPDATE_HOST = "updates.kelvo.test"
REFUSED_HOST = "refused.kelvo.test"  # maps to 127.0.0.2, where nothing listens on port 443
UNKNOWN_HOST = "nowhere.kelvo.test"  # in no hosts file: the name does not resolve
CRM_ORIGIN = "https://%s" % CRM_HOST
FOREIGN_ORIGIN = "https://%s" % FOREIGN_HOST

WINDOW_TITLE = "Kelvo (Test)"
MAIN_WINDOW_TITLE = "Kelvo"  # outside test mode
BAR_HEIGHT = 36
TEST_BAR_BG = (0x7C, 0x2D, 0x12)  # the bar's fixed test-mode background
OFFLINE_BG = (0x10, 0x10, 0x10)  # the offline page's background
CRM_BG = (0xE8, 0xF0, 0xFE)  # the default background of crm_page()
SETUP_LINE = "kurulum tamamlandı"

_NS_MARK = "KELVO_E2E_NAMESPACE"
_CA_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)


# --- Deadlines --------------------------------------------------------------------------------------------


class Deadline:
    def __init__(self, seconds):
        self.at = time.monotonic() + seconds

    def left(self):
        return self.at - time.monotonic()

    def within(self, seconds):
        """A deadline that ends after `seconds` or with this one, whichever comes first."""
        inner = Deadline(0)
        inner.at = min(self.at, time.monotonic() + seconds)
        return inner


def wait_for(what, deadline, probe, step=0.1):
    """Calls probe until it gives a true value and returns that; Failure when the deadline passes."""
    while True:
        value = probe()
        if value:
            return value
        if deadline.left() <= 0:
            raise Failure("timed out waiting for " + what)
        time.sleep(min(step, max(deadline.left(), 0.01)))


# The windows as the window manager sees them (xdotool on the harness's display).

def xdotool(desk, *args):
    """xdotool's output for the arguments, or None when it fails."""
    done = subprocess.run(["xdotool", *map(str, args)], capture_output=True, text=True, timeout=30,
                          env={"DISPLAY": desk.display.name, "PATH": os.environ.get("PATH", "")})
    return done.stdout.strip() if done.returncode == 0 else None


def wm_geometry(desk, window):
    """x, y, width and height of a window by the window manager's frame, or None."""
    text = xdotool(desk, "getwindowgeometry", "--shell", window)
    if not text:
        return None
    values = dict(line.split("=", 1) for line in text.splitlines() if "=" in line)
    return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])


def wait_geometry(desk, what, window, probe):
    """The window's geometry once probe(geometry) holds."""
    def now():
        g = wm_geometry(desk, window) or (0, 0, 0, 0)
        return g if probe(g) else None

    return wait_for(what, desk.deadline, now, step=0.2)


# --- The namespace ------------------------------------------------------------------------------------------


SKIP_CODE = 77  # what CTest is told means "skipped" (kelvo_e2e_test)


def _unshare_command():
    unshare = shutil.which("unshare")
    if not unshare:
        raise Failure("unshare (util-linux) is missing")
    flags = ["--net", "--mount"]
    if os.geteuid() != 0:
        flags = ["--user", "--map-root-user"] + flags
    return [unshare] + flags


def namespace_refusal():
    """Why this machine makes no network and mount namespace for this process, or None when it does."""
    if os.environ.get(_NS_MARK) == "1":
        return None
    probe = subprocess.run(_unshare_command() + ["--", "true"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if probe.returncode == 0:
        return None
    return probe.stdout.decode(errors="replace").strip() or "unshare ended with code %d" % probe.returncode


def enter_namespace():
    """Re-runs this process inside a network and mount namespace of its own (no return when it does)."""
    if os.environ.get(_NS_MARK) == "1":
        return
    command = _unshare_command()
    # A machine that lets nobody make namespaces cannot run these tests without touching its network:
    # they are skipped there (CTest's skip code), loudly, never run against the real network.
    refusal = namespace_refusal()
    if refusal is not None:
        print("SKIPPED: this machine makes no network namespace for the test: " + refusal, flush=True)
        sys.exit(SKIP_CODE)
    env = dict(os.environ, **{_NS_MARK: "1"})
    sys.stdout.flush()
    sys.stderr.flush()
    os.execve(command[0], command + ["--", sys.executable] + sys.argv, env)


def _loopback_up():
    SIOCGIFFLAGS, SIOCSIFFLAGS, IFF_UP = 0x8913, 0x8914, 0x1
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        request = struct.pack("16sH14s", b"lo", 0, b"")
        flags = struct.unpack("16sH14s", fcntl.ioctl(s, SIOCGIFFLAGS, request))[1]
        fcntl.ioctl(s, SIOCSIFFLAGS, struct.pack("16sH14s", b"lo", flags | IFF_UP, b""))


_libc = ctypes.CDLL(None, use_errno=True)
_libc.mount.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_ulong, ctypes.c_void_p]


def _bind_over(source, target):
    MS_BIND = 4096
    if _libc.mount(source.encode(), target.encode(), None, MS_BIND, None) != 0:
        raise Failure("cannot bind %s over %s: %s" % (source, target, os.strerror(ctypes.get_errno())))


def _run(command, deadline_seconds=30):
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=deadline_seconds)
    if done.returncode != 0:
        raise Failure("%s failed:\n%s" % (command[0], done.stdout.decode(errors="replace")))


class Sandbox:
    """What the whole test process shares inside its namespace: certificates, hosts file, CA store."""

    def __init__(self):
        check(os.environ.get(_NS_MARK) == "1", "the harness runs only inside its namespace")
        self.dir = tempfile.mkdtemp(prefix="kelvo-e2e-")
        _loopback_up()
        # Name look-ups with AI_ADDRCONFIG (the engine's) find nothing while the only address is
        # 127.0.0.1; a second loopback address counts as configured.
        _run(["ip", "addr", "add", "127.0.0.2/8", "dev", "lo"])
        self.ca, self.cert, self.key = self._make_certificates()
        # The test build's own root (made when the build was configured with KELVO_TEST_ROOT, given by
        # KELVO_E2E_TEST_ROOT): a second server certificate for the same hosts is issued under it, for the
        # scenarios whose server must be trusted by the roots compiled into the test build.
        self.build_root = os.environ.get("KELVO_E2E_TEST_ROOT")
        self.build_root_cert = self.build_root_key = None
        if self.build_root:
            self.build_root_cert, self.build_root_key = self._issue(
                os.path.join(self.build_root, "root.pem"), os.path.join(self.build_root, "root.key"), "build-")
        hosts = os.path.join(self.dir, "hosts")
        with open(hosts, "w") as f:
            f.write("127.0.0.1 localhost\n::1 localhost\n")
            for name in (CRM_HOST, FOREIGN_HOST, UPDATE_HOST):
                f.write("127.0.0.1 %s\n" % name)
            f.write("127.0.0.2 %s\n" % REFUSED_HOST)
        resolv = os.path.join(self.dir, "resolv.conf")
        with open(resolv, "w") as f:
            f.write("nameserver 127.0.0.1\noptions timeout:1 attempts:1\n")
        bundle = os.path.join(self.dir, "ca-certificates.crt")
        with open(bundle, "wb") as out:
            try:
                with open(_CA_BUNDLE, "rb") as system:
                    out.write(system.read())
            except FileNotFoundError:
                pass
            for root in [self.ca] + ([os.path.join(self.build_root, "root.pem")] if self.build_root else []):
                with open(root, "rb") as ca:
                    out.write(b"\n" + ca.read())
        _bind_over(hosts, os.path.realpath("/etc/hosts"))
        _bind_over(resolv, os.path.realpath("/etc/resolv.conf"))
        ca_target = os.path.realpath(_CA_BUNDLE)
        if not os.path.exists(ca_target):
            os.makedirs(os.path.dirname(ca_target), exist_ok=True)
            open(ca_target, "a").close()
        _bind_over(bundle, ca_target)

    _EC = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]

    def _make_certificates(self):
        ca_key, ca = os.path.join(self.dir, "ca.key"), os.path.join(self.dir, "ca.pem")
        _run(["openssl", "req", "-x509"] + self._EC + ["-keyout", ca_key, "-out", ca, "-days", "2", "-subj",
              "/CN=Kelvo end-to-end test CA", "-addext", "basicConstraints=critical,CA:TRUE",
              "-addext", "keyUsage=critical,keyCertSign,cRLSign"])
        cert, key = self._issue(ca, ca_key, "")
        return ca, cert, key

    def _issue(self, ca, ca_key, prefix):
        """A server certificate for the test hosts issued by the CA: (certificate, key)."""
        key, csr, cert = (os.path.join(self.dir, prefix + n) for n in ("server.key", "server.csr", "server.pem"))
        ext = os.path.join(self.dir, prefix + "server.ext")
        names = ",".join("DNS:" + n for n in (CRM_HOST, FOREIGN_HOST, UPDATE_HOST, REFUSED_HOST))
        with open(ext, "w") as f:
            f.write("basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                    "extendedKeyUsage=serverAuth\nsubjectAltName=%s\n" % names)
        _run(["openssl", "req"] + self._EC + ["-keyout", key, "-out", csr, "-subj", "/CN=" + CRM_HOST])
        _run(["openssl", "x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial",
              "-CAserial", os.path.join(self.dir, prefix + "ca.srl"), "-out", cert, "-days", "2", "-extfile", ext])
        return cert, key

    def close(self):
        shutil.rmtree(self.dir, ignore_errors=True)


# --- Processes ------------------------------------------------------------------------------------------------


def _die_with_parent():
    PR_SET_PDEATHSIG = 1
    _libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)
    os.setpgid(0, 0)


def spawn(command, env=None, output=None, pass_fds=()):
    """A child process that dies with the harness and has a process group of its own."""
    return subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=output or subprocess.DEVNULL,
                            stderr=subprocess.STDOUT if output else subprocess.DEVNULL,
                            preexec_fn=_die_with_parent, pass_fds=pass_fds)


def stop(process, grace=3.0):
    if process is None or process.poll() is not None:
        return
    with contextlib.suppress(ProcessLookupError):
        os.killpg(process.pid, signal.SIGTERM)
    try:
        process.wait(timeout=grace)
    except subprocess.TimeoutExpired:
        with contextlib.suppress(ProcessLookupError):
            os.killpg(process.pid, signal.SIGKILL)
        process.wait(timeout=5)


def _read_line_from(fd, deadline, what):
    data = b""
    while not data.endswith(b"\n"):
        left = deadline.left()
        if left <= 0:
            raise Failure("timed out waiting for " + what)
        import select

        ready, _, _ = select.select([fd], [], [], left)
        if not ready:
            continue
        chunk = os.read(fd, 256)
        if not chunk:
            raise Failure(what + ": the process ended")
        data += chunk
    return data.decode().strip()


class XServer:
    """A private Xvfb on the first free display number."""

    # Two servers that start at once may both take the same free number; the one that loses ends before it
    # names its display, and starting it again finds the next number.
    ATTEMPTS = 5

    def __init__(self, deadline, size=(1400, 900)):
        self.size = size
        for attempt in range(self.ATTEMPTS):
            read, write = os.pipe()
            self.process = spawn(["Xvfb", "-displayfd", str(write), "-screen", "0", "%dx%dx24" % size,
                                  "-nolisten", "tcp", "-noreset"], pass_fds=(write,))
            os.close(write)
            try:
                self.name = ":" + _read_line_from(read, deadline.within(15), "the X display")
                break
            except Failure:
                try:
                    self.process.wait(timeout=2)
                    ended = True  # it ended by itself: the number was taken
                except subprocess.TimeoutExpired:
                    ended = False  # it never named a display
                stop(self.process)
                if not ended or attempt + 1 == self.ATTEMPTS:
                    raise
            finally:
                os.close(read)
        self.x11 = X11(self.name)

    def grab(self, x, y, width, height):
        return self.x11.grab(x, y, width, height)

    def close(self):
        with contextlib.suppress(Exception):
            self.x11.close()
        stop(self.process)


BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>%s</type>
  <keep_umask/>
  <listen>unix:path=%s</listen>
  <auth>EXTERNAL</auth>
  <servicedir>%s</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


class SessionBus:
    """A private session bus; `address` goes to DBUS_SESSION_BUS_ADDRESS. It starts no service on demand
    (its only service folder is empty): a desktop service is on it only when the scenario started one, so
    no call of the program can start a daemon the harness does not know of. With kind="system" it is the
    scenario's own system bus instead (for DBUS_SYSTEM_BUS_ADDRESS), never the machine's."""

    def __init__(self, folder, deadline, kind="session"):
        read, write = os.pipe()
        prefix = "bus" if kind == "session" else kind + "-bus"
        path = os.path.join(folder, prefix)
        services = os.path.join(folder, prefix + "-services")
        os.makedirs(services, exist_ok=True)
        config = os.path.join(folder, prefix + ".conf")
        with open(config, "w") as f:
            f.write(BUS_CONFIG % (kind, path, services))
        self.process = spawn(["dbus-daemon", "--config-file=" + config, "--nofork", "--nopidfile",
                              "--print-address=%d" % write], pass_fds=(write,))
        os.close(write)
        try:
            self.address = _read_line_from(read, deadline.within(15), "the %s bus" % kind)
        finally:
            os.close(read)
        self._connection = None

    def call(self, destination, path, interface, method, signature="", args=(), timeout_ms=10000):
        """A method call on the bus as any client makes it; gives the unpacked reply (a tuple). Arguments of
        type "v" are given as gvariant(type, value)."""
        Gio, GLib = _gio()
        if self._connection is None:
            flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
            self._connection = Gio.DBusConnection.new_for_address_sync(self.address, flags, None, None)
        parameters = GLib.Variant("(%s)" % signature, tuple(args)) if signature else None
        try:
            reply = self._connection.call_sync(destination, path, interface, method, parameters, None,
                                               Gio.DBusCallFlags.NONE, timeout_ms, None)
        except GLib.Error as error:
            raise Failure("%s.%s on %s: %s" % (interface, method, destination, error.message))
        return reply.unpack() if reply else ()

    def emit(self, path, interface, member, signature, args):
        """A signal broadcast on the bus by a client that owns no service name."""
        Gio, GLib = _gio()
        if self._connection is None:
            flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
            self._connection = Gio.DBusConnection.new_for_address_sync(self.address, flags, None, None)
        self._connection.emit_signal(None, path, interface, member, GLib.Variant("(%s)" % signature, tuple(args)))
        self._connection.flush_sync(None)

    def close(self):
        if self._connection is not None:
            with contextlib.suppress(Exception):
                self._connection.close_sync(None)
        stop(self.process)


def _gio():
    import gi

    gi.require_version("Gio", "2.0")
    from gi.repository import Gio, GLib

    return Gio, GLib


def gvariant(kind, value):
    """A D-Bus variant argument for SessionBus.call."""
    return _gio()[1].Variant(kind, value)


class StandIn:
    """A stand-in for a desktop service: a script beside this file, run on the scenario's bus, that prints
    one JSON record per line ({"ready": true} once it serves). Records are kept in order."""

    def __init__(self, desk, script, what, args=()):
        path = os.path.join(os.path.dirname(os.path.abspath(__file__)), script)
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "DBUS_SESSION_BUS_ADDRESS": desk.bus.address}
        if desk.system:
            env["DBUS_SYSTEM_BUS_ADDRESS"] = desk.system.address
        self.what = what
        self.process = spawn([sys.executable, path] + list(args), env=env, output=subprocess.PIPE)
        self.records, self.other = [], []
        self.lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()
        self.wait(what, desk.deadline.within(30), lambda records: next((r for r in records if r.get("ready")), None))

    def _read(self):
        for raw in self.process.stdout:
            text = raw.decode(errors="replace").strip()
            with self.lock:
                try:
                    self.records.append(json.loads(text))
                except ValueError:
                    self.other.append(text)

    def wait(self, what, deadline, pick):
        """pick(records) until it gives a record."""

        def find():
            if self.process.poll() is not None:
                raise Failure("%s ended: %s" % (self.what, "\n".join(self.other[-20:])))
            with self.lock:
                return pick(list(self.records))

        return wait_for(what, deadline, find)

    def kept(self, key):
        """The values of every record with this key so far."""
        with self.lock:
            return [r[key] for r in self.records if key in r]

    def close(self):
        stop(self.process)


class TrayWatcher(StandIn):
    """The stand-in StatusNotifierWatcher of a desktop's panel (tray_watcher.py) on the scenario's bus."""

    def __init__(self, desk):
        super().__init__(desk, "tray_watcher.py", "the tray watcher")

    def wait_item(self, deadline, new_since=0):
        """The registration of a tray item (after the first new_since ones): {"item": ..., "sender": ...}."""

        def pick(records):
            items = [r for r in records if "item" in r]
            return items[new_since] if len(items) > new_since else None

        return self.wait("a tray item to register", deadline, pick)

    def item_count(self):
        with self.lock:
            return sum(1 for r in self.records if "item" in r)

    def launcher_updates(self):
        """The launcher-entry updates seen so far: {"launcher": uri, "properties": {...}, "sender", "path"}."""
        with self.lock:
            return [r for r in self.records if "launcher" in r]


class NotificationService(StandIn):
    """The stand-in notification service and file manager (notification_service.py) on the scenario's bus:
    what it is sent (notified(), shown_items()) and the user's click on a notification (invoke())."""

    def __init__(self, desk):
        StandIn.__init__(self, desk, "notification_service.py", "the notification service")
        self.bus = desk.bus

    def notified(self):
        return self.kept("notify")

    def shown_items(self):
        return self.kept("show_items")

    def wait_notified(self, deadline, summary):
        """The first notification with this summary."""
        return self.wait("a notification %r" % summary, deadline,
                         lambda records: next((r["notify"] for r in records
                                               if "notify" in r and r["notify"]["summary"] == summary), None))

    def invoke(self, notification, action="default"):
        """What the service sends when the user clicks the notification (its default action)."""
        self._control("Invoke", "us", (notification["id"], action))

    def click_first(self, on=True):
        """From now on every notification with a default action is clicked before the service answers."""
        self._control("ClickFirst", "b", (on,))

    def hold(self, on=True):
        """Holds the service's answers (Notify, GetCapabilities) back; hold(False) gives them."""
        self._control("Hold", "b", (on,))

    def capability_questions(self):
        return self.kept("capabilities")

    def _control(self, method, signature, args):
        self.bus.call("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                      "org.kelvo.e2e.NotificationControl", method, signature, args)


class PackageInstaller(StandIn):
    """The stand-in PackageKit (package_installer.py) on the scenario's system bus: the transactions it
    was asked for and the files handed to it (installs()), answering success (it then installs the
    package's files under root, each renamed into place as the package system does) or failure."""

    def __init__(self, desk, answer, root):
        StandIn.__init__(self, desk, "package_installer.py", "the package installer", ("--answer", answer, "--root", root))

    def installs(self):
        return self.kept("install_files")


class SoundServer:
    """A sound server of the scenario's own (pulseaudio, one null sink, on a socket in the desktop's folder).
    A program started with env=sound.client_env() plays into it; streams() lists its playback streams as a
    desktop's mixer sees them."""

    def __init__(self, desk):
        folder = tempfile.mkdtemp(prefix="sound-", dir=desk.dir)
        runtime = os.path.join(folder, "runtime")
        os.makedirs(runtime, mode=0o700)
        self.socket = os.path.join(folder, "native")
        self.env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": folder, "XDG_RUNTIME_DIR": runtime,
                    "XDG_CONFIG_HOME": os.path.join(folder, "config"), "PULSE_SERVER": "unix:" + self.socket,
                    "LANG": "C.UTF-8"}
        self.process = spawn(["pulseaudio", "-n", "--daemonize=no", "--use-pid-file=no", "--exit-idle-time=-1",
                              "--realtime=no", "--high-priority=no", "--disable-shm=yes", "--log-target=stderr",
                              "-L", "module-null-sink sink_name=e2e",
                              "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + self.socket],
                             env=self.env)

        def serving():
            check(self.process.poll() is None, "pulseaudio ended with code %s" % self.process.returncode)
            return self._pactl("info") is not None

        wait_for("the sound server", desk.deadline.within(30), serving, step=0.2)

    def _pactl(self, *args):
        done = subprocess.run(["pactl"] + list(args), env=self.env, capture_output=True, timeout=30)
        return done.stdout.decode("utf-8", "replace") if done.returncode == 0 else None

    def client_env(self):
        return {"PULSE_SERVER": "unix:" + self.socket}

    def streams(self):
        """Every playback stream now, in the order the server made them: {"index", "mute", "corked",
        "properties"}."""
        text = self._pactl("list", "sink-inputs")
        check(text is not None, "pactl could not list the sound server's streams")
        streams, in_properties = [], False
        for line in text.splitlines():
            stripped = line.strip()
            if line.startswith("Sink Input #"):
                streams.append({"index": int(line.split("#", 1)[1]), "properties": {}})
                in_properties = False
            elif not streams:
                continue
            elif stripped.startswith("Mute: "):
                streams[-1]["mute"] = stripped == "Mute: yes"
            elif stripped.startswith("Corked: "):
                streams[-1]["corked"] = stripped == "Corked: yes"
            elif stripped == "Properties:":
                in_properties = True
            elif in_properties and " = " in stripped:
                key, value = stripped.split(" = ", 1)
                streams[-1]["properties"][key] = value.strip('"')
        return streams

    def close(self):
        stop(self.process)


SECRETS_NAME = "org.freedesktop.secrets"


class SecretService:
    """gnome-keyring's secret service on the scenario's bus, with an unlocked login collection of its own
    (kept in a folder of the desktop). `lookup` and `search` read entries as any client does (secret-tool)."""

    def __init__(self, desk):
        home = tempfile.mkdtemp(prefix="keyring-", dir=desk.dir)
        runtime = os.path.join(home, "runtime")
        os.makedirs(runtime, mode=0o700)
        self.env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "DBUS_SESSION_BUS_ADDRESS": desk.bus.address,
                    "HOME": home, "XDG_DATA_HOME": os.path.join(home, "data"), "XDG_RUNTIME_DIR": runtime,
                    "LANG": "C.UTF-8"}
        self.process = spawn(["/bin/sh", "-c", "printf kelvo-e2e | exec gnome-keyring-daemon --foreground --unlock "
                              "--components=secrets"], env=self.env)
        deadline = desk.deadline.within(60)

        def owned():
            check(self.process.poll() is None, "gnome-keyring-daemon ended with code %s" % self.process.returncode)
            return desk.bus.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                 "NameHasOwner", "s", (SECRETS_NAME,))[0]

        def collection():
            try:
                desk.bus.call(SECRETS_NAME, "/org/freedesktop/secrets/collection/login",
                              "org.freedesktop.DBus.Properties", "Get", "ss", ("org.freedesktop.Secret.Collection",
                                                                              "Label"))
                return True
            except Failure:
                return False

        wait_for("the secret service on the bus", deadline, owned)
        wait_for("the login collection", deadline, collection)

    def _tool(self, *args):
        return subprocess.run(["secret-tool"] + list(args), env=self.env, capture_output=True, timeout=30)

    def lookup(self, **attributes):
        """The secret (text) of the entry with these attributes, or None."""
        done = self._tool("lookup", *[x for pair in attributes.items() for x in pair])
        return done.stdout.decode("utf-8") if done.returncode == 0 else None

    def search(self, **attributes):
        """Every entry with these attributes: a dict per entry of label, secret and attribute.<name>."""
        done = self._tool("search", "--all", "--unlock", *[x for pair in attributes.items() for x in pair])
        entries = []
        for line in (done.stdout + done.stderr).decode("utf-8", "replace").splitlines():
            if line.startswith("["):
                entries.append({})
            elif " = " in line and entries:
                key, value = line.split(" = ", 1)
                entries[-1][key.strip()] = value
        return entries

    def close(self):
        stop(self.process)


def tray_address(item):
    """The bus name and object path of a registered tray item, as a panel reads them from its service."""
    service = item["item"]
    return (item["sender"], service) if service.startswith("/") else (service, "/StatusNotifierItem")


def tray_properties(desk, item):
    """Every property of the tray item, as a panel reads them (GetAll)."""
    destination, path = tray_address(item)
    return desk.bus.call(destination, path, "org.freedesktop.DBus.Properties", "GetAll", "s",
                         ("org.kde.StatusNotifierItem",))[0]


def call_tray_item(desk, item, method, x=0, y=0):
    """A pointer action a panel passes on to the item: Activate (left click), SecondaryActivate, ContextMenu."""
    destination, path = tray_address(item)
    desk.bus.call(destination, path, "org.kde.StatusNotifierItem", method, "ii", (x, y))


def tray_menu(desk, item):
    """The item's exported menu: its root (id, properties, children), each child in the same form."""
    destination, path = tray_address(item)
    menu = tray_properties(desk, item)["Menu"]
    _, layout = desk.bus.call(destination, menu, "com.canonical.dbusmenu", "GetLayout", "iias", (0, -1, []))
    return menu, layout


def find_menu_entry(layout, label):
    """The (id, properties, children) entry of the menu with this label, or None."""
    node_id, properties, children = layout
    if properties.get("label") == label:
        return layout
    return next((found for found in (find_menu_entry(c, label) for c in children) if found is not None), None)


def choose_tray_item(desk, item, label):
    """Chooses the tray menu's item with this label as a panel does: the item's menu over the bus."""
    destination, _ = tray_address(item)
    menu, layout = tray_menu(desk, item)
    chosen = find_menu_entry(layout, label)
    check(chosen is not None, "no tray menu item %r in %r" % (label, layout))
    desk.bus.call(destination, menu, "com.canonical.dbusmenu", "Event", "isvu",
                  (chosen[0], "clicked", gvariant("i", 0), 0))


class WindowManager:
    def __init__(self, display, home):
        self.process = spawn(["openbox", "--sm-disable"], env={"DISPLAY": display, "HOME": home,
                                                               "PATH": os.environ.get("PATH", "/usr/bin:/bin")})

    def close(self):
        stop(self.process)


# --- X11: windows, input, close ---------------------------------------------------------------------------


class _XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _XClientMessageEvent), ("pad", ctypes.c_long * 24)]


class _XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("rest", ctypes.c_char * 256)]


class _XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte)), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int),
                ("red_mask", ctypes.c_ulong), ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong)]


# Xlib's default error handler ends the process. Windows come and go between a query and the next
# request (a window manager's own windows, a program's pop-ups), so a request about a window that is gone
# must fail that request only.
_XErrorHandler = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
_ignore_x_error = _XErrorHandler(lambda display, event: 0)


class X11:
    def __init__(self, name):
        lib = self.lib = ctypes.CDLL("libX11.so.6")
        lib.XSetErrorHandler.restype = ctypes.c_void_p
        lib.XSetErrorHandler.argtypes = [_XErrorHandler]
        lib.XSetErrorHandler(_ignore_x_error)
        lib.XOpenDisplay.restype = ctypes.c_void_p
        lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        lib.XDefaultRootWindow.restype = ctypes.c_ulong
        lib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        lib.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                   ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                   ctypes.POINTER(ctypes.c_uint)]
        lib.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
        lib.XInternAtom.restype = ctypes.c_ulong
        lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        lib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                   ctypes.POINTER(_XEvent)]
        lib.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(_XWindowAttributes)]
        lib.XTranslateCoordinates.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int,
                                              ctypes.c_int, ctypes.POINTER(ctypes.c_int),
                                              ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong)]
        lib.XFree.argtypes = [ctypes.c_void_p]
        lib.XGetWindowProperty.argtypes = [
            ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long, ctypes.c_int,
            ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_int),
            ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
        lib.XGetImage.restype = ctypes.POINTER(_XImage)
        lib.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                  ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        lib.XFlush.argtypes = [ctypes.c_void_p]
        lib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
        xtst = self.xtst = ctypes.CDLL("libXtst.so.6")
        xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                              ctypes.c_ulong]
        xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        lib.XStringToKeysym.restype = ctypes.c_ulong
        lib.XStringToKeysym.argtypes = [ctypes.c_char_p]
        lib.XKeysymToKeycode.restype = ctypes.c_ubyte
        lib.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.name = name
        self.display = lib.XOpenDisplay(name.encode())
        check(self.display, "cannot open the X display " + name)
        self.lock = threading.Lock()

    def _children(self, window):
        r, p = ctypes.c_ulong(), ctypes.c_ulong()
        children = ctypes.POINTER(ctypes.c_ulong)()
        count = ctypes.c_uint()
        if not self.lib.XQueryTree(self.display, window, ctypes.byref(r), ctypes.byref(p), ctypes.byref(children),
                                   ctypes.byref(count)):
            return []
        found = [children[i] for i in range(count.value)]
        if children:
            self.lib.XFree(children)
        return found

    def _name(self, window):
        name = ctypes.c_char_p()
        if self.lib.XFetchName(self.display, window, ctypes.byref(name)) and name.value:
            text = name.value.decode("utf-8", "replace")
            self.lib.XFree(name)
            return text
        return None

    def find(self, title, depth=3):
        """The window with this title: a child of the root, or under a window manager's frame."""
        with self.lock:
            level = [self.lib.XDefaultRootWindow(self.display)]
            for _ in range(depth):
                following = []
                for window in level:
                    for child in self._children(window):
                        if self._name(child) == title:
                            return child
                        following.append(child)
                level = following
        return None

    def geometry(self, window):
        """x, y (on the screen), width and height of a window."""
        with self.lock:
            attrs = _XWindowAttributes()
            self.lib.XGetWindowAttributes(self.display, window, ctypes.byref(attrs))
            x, y, child = ctypes.c_int(), ctypes.c_int(), ctypes.c_ulong()
            self.lib.XTranslateCoordinates(self.display, window, self.lib.XDefaultRootWindow(self.display), 0, 0,
                                           ctypes.byref(x), ctypes.byref(y), ctypes.byref(child))
            return x.value, y.value, attrs.width, attrs.height

    def grab(self, x, y, width, height):
        """The screen's pixels in that rectangle (a 24-bit TrueColor screen, as the harness makes)."""
        with self.lock:
            self.lib.XSync(self.display, 0)
            root = self.lib.XDefaultRootWindow(self.display)
            image = self.lib.XGetImage(self.display, root, x, y, width, height, 0xFFFFFFFF, 2)  # ZPixmap
            check(bool(image), "the screen could not be read")
            try:
                img = image.contents
                check(img.bits_per_pixel == 32, "unexpected screen format")
                raw = ctypes.string_at(img.data, img.bytes_per_line * height)
                rgb = bytearray(width * height * 3)
                for row in range(height):
                    line = raw[row * img.bytes_per_line:row * img.bytes_per_line + width * 4]
                    out = row * width * 3
                    rgb[out:out + width * 3:3] = line[2::4]
                    rgb[out + 1:out + width * 3:3] = line[1::4]
                    rgb[out + 2:out + width * 3:3] = line[0::4]
            finally:
                self.lib.XFree(img.data)
                self.lib.XFree(image)
        return Shot(width, height, bytes(rgb))

    def move(self, x, y):
        with self.lock:
            self.xtst.XTestFakeMotionEvent(self.display, -1, x, y, 0)
            self.lib.XFlush(self.display)

    def button(self, down, number=1):
        with self.lock:
            self.xtst.XTestFakeButtonEvent(self.display, number, 1 if down else 0, 0)
            self.lib.XFlush(self.display)

    def click(self, x, y):
        self.move(x, y)
        self.button(True)
        self.button(False)

    def keys(self, *names):
        """Presses the keys named by their keysyms ("Control_L", "v") in order, then lets them go in reverse."""
        def lookup(display):
            return [self.lib.XKeysymToKeycode(display, self.lib.XStringToKeysym(n.encode())) for n in names]

        with self.lock:
            codes = lookup(self.display)
        # A connection keeps the key map it first read; one read while the server was still setting up its
        # keyboard lacks keys. A new connection reads the server's map as it is now.
        for _ in range(50):
            if all(codes):
                break
            time.sleep(0.2)
            display = self.lib.XOpenDisplay(self.name.encode())
            if display:
                codes = lookup(display)
                self.lib.XCloseDisplay(display)
        check(all(codes), "no key for one of %r" % (names,))
        with self.lock:
            for code in codes:
                self.xtst.XTestFakeKeyEvent(self.display, code, 1, 0)
            for code in reversed(codes):
                self.xtst.XTestFakeKeyEvent(self.display, code, 0, 0)
            self.lib.XFlush(self.display)

    def window_manager_running(self):
        """True once a window manager has announced itself on the root window."""
        with self.lock:
            root = self.lib.XDefaultRootWindow(self.display)
            atom = self.lib.XInternAtom(self.display, b"_NET_SUPPORTING_WM_CHECK", 0)
            kind, fmt, count, after = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_ulong(), ctypes.c_ulong()
            data = ctypes.c_void_p()
            self.lib.XGetWindowProperty(self.display, root, atom, 0, 1, 0, 0, ctypes.byref(kind), ctypes.byref(fmt),
                                        ctypes.byref(count), ctypes.byref(after), ctypes.byref(data))
            if data:
                self.lib.XFree(data)
            return count.value > 0

    def cardinals(self, window, name, most=1 << 20):
        """A 32-bit property of the window as unsigned numbers (_NET_WM_ICON, WM_STATE), None when unset."""
        with self.lock:
            atom = self.lib.XInternAtom(self.display, name.encode(), 0)
            kind, fmt, count, after = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_ulong(), ctypes.c_ulong()
            data = ctypes.c_void_p()
            self.lib.XGetWindowProperty(self.display, window, atom, 0, most, 0, 0, ctypes.byref(kind),
                                        ctypes.byref(fmt), ctypes.byref(count), ctypes.byref(after),
                                        ctypes.byref(data))
            if not data:
                return None
            try:
                if fmt.value != 32:
                    return None
                # Xlib hands 32-bit items over as C longs.
                values = ctypes.cast(data, ctypes.POINTER(ctypes.c_ulong))
                return [values[i] & 0xFFFFFFFF for i in range(count.value)]
            finally:
                self.lib.XFree(data)

    def set_maximized(self, window, on):
        """Asks the window manager to maximize the window or to restore it (_NET_WM_STATE)."""
        with self.lock:
            event = _XEvent()
            event.xclient.type = 33  # ClientMessage
            event.xclient.window = window
            event.xclient.message_type = self.lib.XInternAtom(self.display, b"_NET_WM_STATE", 0)
            event.xclient.format = 32
            event.xclient.data[0] = 1 if on else 0
            event.xclient.data[1] = self.lib.XInternAtom(self.display, b"_NET_WM_STATE_MAXIMIZED_VERT", 0)
            event.xclient.data[2] = self.lib.XInternAtom(self.display, b"_NET_WM_STATE_MAXIMIZED_HORZ", 0)
            event.xclient.data[3] = 1  # from a normal application
            root = self.lib.XDefaultRootWindow(self.display)
            self.lib.XSendEvent(self.display, root, 0, (1 << 20) | (1 << 19), ctypes.byref(event))
            self.lib.XFlush(self.display)

    def request_close(self, window):
        with self.lock:
            event = _XEvent()
            event.xclient.type = 33  # ClientMessage
            event.xclient.window = window
            event.xclient.message_type = self.lib.XInternAtom(self.display, b"WM_PROTOCOLS", 0)
            event.xclient.format = 32
            event.xclient.data[0] = self.lib.XInternAtom(self.display, b"WM_DELETE_WINDOW", 0)
            self.lib.XSendEvent(self.display, window, 0, 0, ctypes.byref(event))
            self.lib.XFlush(self.display)

    def close(self):
        self.lib.XCloseDisplay(self.display)


# --- The engine's remote inspector: running code in the bar view ------------------------------------------


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class WebSocket:
    """A WebSocket client on loopback (websocket-client, Debian's python3-websocket): text messages."""

    def __init__(self, port, path, deadline):
        import websocket

        self._timeout = websocket.WebSocketTimeoutException
        try:
            self.connection = websocket.create_connection("ws://127.0.0.1:%d%s" % (port, path),
                                                          timeout=max(deadline.left(), 1))
        except (OSError, websocket.WebSocketException) as error:
            raise Failure("the inspector refused the connection: %s" % error)

    def send(self, text):
        self.connection.send(text)

    def receive(self, timeout):
        """The next text message, or None when none came in time."""
        self.connection.settimeout(max(timeout, 0.01))
        try:
            return self.connection.recv()
        except self._timeout:
            return None

    def close(self):
        with contextlib.suppress(Exception):
            self.connection.close()


# The script world of the program's own scripts in a CRM page (the page script's side and the bridge).
SHELL_WORLD = "kelvo-shell"


class Inspector:
    """A page of the program reached through the engine's remote inspector (WEBKIT_INSPECTOR_HTTP_SERVER on a
    loopback port of the test's namespace); `eval` runs code there as the page's own script would, or, with
    world, as a script of that script world of the page's main frame (the program's own, SHELL_WORLD)."""

    def __init__(self, port, url, deadline, world=None):
        import re
        import urllib.request

        def find():
            with contextlib.suppress(OSError):
                listing = urllib.request.urlopen("http://127.0.0.1:%d/" % port, timeout=5).read().decode()
                for block in listing.split("<tbody>"):
                    found = re.search(r"/socket/(\d+)/(\d+)/WebPage", block)
                    if found and '<div class="targeturl">%s</div>' % url in block:
                        return found.group(0)
            return None

        self.socket = WebSocket(port, wait_for("the inspector's target " + url, deadline, find, step=0.3), deadline)
        self.next_id = 0
        self.target = None
        # A page target announces the target that takes its commands; an older engine takes them itself.
        end = deadline.within(20)
        while self.target is None and end.left() > 0:
            text = self.socket.receive(max(end.left(), 0.05))
            if text:
                message = json.loads(text)
                if message.get("method") == "Target.targetCreated":
                    self.target = message["params"]["targetInfo"]["targetId"]
        self.contexts = []
        self.context = None
        if world:
            # The engine names each script world's context once the page domain is on; the main frame's
            # come first.
            self._call("Page.enable", {}, deadline)
            self._call("Runtime.enable", {}, deadline)

            def named():
                frames = [c["frameId"] for c in self.contexts if c.get("type") == "normal"]
                found = [c["id"] for c in self.contexts
                         if c.get("name") == world and frames and c.get("frameId") == frames[0]]
                if not found:
                    self._call("Runtime.evaluate", {"expression": "1"}, deadline)  # takes in what came
                return found[-1] if found else None

            self.context = wait_for("the page's script world " + world, deadline, named, step=0.2)

    def _call(self, method, params, deadline):
        self.next_id += 1
        inner = {"id": self.next_id, "method": method, "params": params}
        if self.target:
            self.next_id += 1
            self.socket.send(json.dumps({"id": self.next_id, "method": "Target.sendMessageToTarget",
                                         "params": {"targetId": self.target, "message": json.dumps(inner)}}))
        else:
            self.socket.send(json.dumps(inner))
        while deadline.left() > 0:
            text = self.socket.receive(max(deadline.left(), 0.05))
            if not text:
                continue
            message = json.loads(text)
            if message.get("method") == "Target.dispatchMessageFromTarget":
                message = json.loads(message["params"]["message"])
            if message.get("method") == "Runtime.executionContextCreated":
                self.contexts.append(message["params"]["context"])
            if message.get("id") == inner["id"]:
                check("error" not in message, "inspector: %r" % message.get("error"))
                return message["result"]
        raise Failure("the inspector did not answer " + method)

    def _value(self, expression, deadline):
        params = {"expression": expression, "returnByValue": True}
        if self.context is not None:
            params["contextId"] = self.context
        result = self._call("Runtime.evaluate", params, deadline)
        check(not result.get("wasThrown"), "in the page: %r" % result.get("result"))
        return result["result"].get("value")

    def eval(self, code, timeout=10.0):
        """Runs code as the body of an async function in the page; its value (JSON) or Failure."""
        deadline = Deadline(timeout)
        slot = "__e2eInspector%d" % (self.next_id + 1)
        self._value("window.%s = null; (async function () { %s })().then("
                    "function (v) { window.%s = JSON.stringify({ok: true, value: v === undefined ? null : v}); },"
                    "function (e) { window.%s = JSON.stringify({ok: false, error: String(e)}); }); true" %
                    (slot, code, slot, slot), deadline)
        done = wait_for("the page's answer", deadline, lambda: self._value("window.%s" % slot, deadline), step=0.1)
        done = json.loads(done)
        check(done["ok"], "in the page: %s" % done.get("error"))
        return done["value"]

    def close(self):
        self.socket.close()


# --- Screenshots -----------------------------------------------------------------------------------------------


class Shot:
    """Pixels of a screenshot, three bytes (red, green, blue) each, row by row."""

    def __init__(self, width, height, rgb):
        self.width, self.height, self.data = width, height, rgb
        self.stride, self.channels = width * 3, 3

    def pixel(self, x, y):
        at = y * self.stride + x * self.channels
        return tuple(self.data[at:at + 3])

    def count(self, colour, box=None, tolerance=6):
        """How many pixels in box (x, y, width, height; the whole shot by default) are near colour."""
        x0, y0, w, h = box or (0, 0, self.width, self.height)
        return sum(1 for y in range(y0, y0 + h) for x in range(x0, x0 + w)
                   if near(self.pixel(x, y), colour, tolerance))

    def save(self, path):
        """Writes the shot as a PNG file."""
        os.makedirs(os.path.dirname(path), exist_ok=True)
        rows = b"".join(b"\0" + self.data[y * self.stride:(y + 1) * self.stride] for y in range(self.height))

        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

        header = struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0)
        with open(path + ".tmp", "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 6)) +
                    chunk(b"IEND", b""))
        os.replace(path + ".tmp", path)


def near(colour, wanted, tolerance=6):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, wanted))


def hex_rgb(text):
    text = text.lstrip("#")
    return tuple(int(text[i:i + 2], 16) for i in (0, 2, 4))


# --- The HTTPS test server -------------------------------------------------------------------------------------

AGENT_JS = r"""
(function () {
  if (window.__e2e) return;
  var id = "p" + Math.random().toString(36).slice(2) + Date.now().toString(36);
  var AsyncFunction = (async function () {}).constructor;
  function post(path, data) {
    var text;
    try { text = JSON.stringify(data); } catch (e) { text = JSON.stringify({ page: id, unserialisable: String(e) }); }
    return fetch(path, { method: "POST", body: text, cache: "no-store", headers: { "Content-Type": "application/json" } });
  }
  window.__e2e = {
    id: id,
    report: function (name, value) { return post("/__e2e/report", { page: id, name: name, value: value }); },
  };
  function hello() {
    post("/__e2e/hello", { page: id, href: location.href, title: document.title,
                           bridge: typeof window.__kelvoInvoke === "function",
                           desktop: typeof window.__kelvoDesktop === "object" && window.__kelvoDesktop !== null });
  }
  function run(job) {
    Promise.resolve().then(function () { return new AsyncFunction(job.code)(); }).then(
      function (value) { return post("/__e2e/result", { page: id, job: job.id, ok: true, value: value === undefined ? null : value }); },
      function (err) { return post("/__e2e/result", { page: id, job: job.id, ok: false, error: String(err && err.message !== undefined ? err.message : err) }); });
  }
  var seen = 0;  // the last job received: the server hands a job again whose answer never arrived
  function poll() {
    fetch("/__e2e/next?page=" + id + "&seen=" + seen, { cache: "no-store" }).then(function (r) { return r.json(); }).then(
      function (job) { if (job && job.code !== undefined && job.id > seen) { seen = job.id; run(job); } setTimeout(poll, 0); },
      function () { setTimeout(poll, 250); });
  }
  if (document.readyState === "loading") window.addEventListener("DOMContentLoaded", hello); else hello();
  poll();
})();
"""


def crm_page(body="", head="", title="CRM e2e", background="#e8f0fe", style=""):
    """A test page: the agent, then head, a body of the given background, then body."""
    return ("<!doctype html><html><head><meta charset=\"utf-8\"><title>%s</title><script>%s</script>%s</head>"
            "<body style=\"margin:0;background:%s;font-family:sans-serif;%s\">"
            "<h1 style=\"margin:24px\">Kelvo CRM test server</h1>%s</body></html>" %
            (title, AGENT_JS, head, background, style, body))


class CutBody(bytes):
    """A body the server sends only in part: it declares `declared` bytes, sends these and closes the
    connection, as a transfer broken off halfway."""

    def __new__(cls, sent, declared):
        body = bytes.__new__(cls, sent)
        body.declared = declared
        return body


class Request:
    def __init__(self, handler, body):
        self.method = handler.command
        self.host = (handler.headers.get("Host") or "").split(":")[0].lower()
        parts = urllib.parse.urlsplit(handler.path)
        self.path, self.query = parts.path, urllib.parse.parse_qs(parts.query)
        self.headers = handler.headers
        self.body = body

    def json(self):
        return json.loads(self.body.decode("utf-8"))


class Page:
    """A page that said hello to the server; eval runs code in it."""

    def __init__(self, server, info):
        self.server, self.id, self.info = server, info["page"], info
        self.href = info.get("href", "")
        self.path = urllib.parse.urlsplit(self.href).path

    def eval(self, code, timeout=10.0):
        """Runs code as the body of an async function in the page; its value (JSON) or Failure."""
        ok, value = self.eval_result(code, timeout)
        if not ok:
            raise Failure("page %s: %s" % (self.href, value))
        return value

    def eval_result(self, code, timeout=10.0):
        """(True, value) or (False, error text) of code run in the page."""
        return self.server._run_job(self.id, code, timeout)

    def __repr__(self):
        return "<page %s>" % self.href


class TestServer:
    """HTTPS on 127.0.0.1:443 for every test host. Routes by (host, path); unrouted paths of the CRM and
    foreign hosts answer crm_page(), other hosts 404."""

    def __init__(self, sandbox, certificate=None):
        self.lock = threading.Condition()
        self.routes = {}
        self.requests = []
        self.pages = []
        self.reports = []
        self.jobs = {}  # page id -> queue of jobs
        self.handed = {}  # page id -> the last job handed to one of its polls
        self.results = {}
        self.next_job = 0
        self.default_background = {CRM_HOST: "#e8f0fe", FOREIGN_HOST: "#fde2e2"}
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def handle_any(self):
                try:
                    length = int(self.headers.get("Content-Length") or 0)
                    body = self.rfile.read(length) if length else b""
                    request = Request(self, body)
                    answer = outer._answer(request)
                except Exception:
                    answer = (500, "text/plain", traceback.format_exc())
                status, kind, content = answer[:3]
                extra = answer[3] if len(answer) > 3 else {}
                if isinstance(content, str):
                    content = content.encode("utf-8")
                self.send_response(status)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(getattr(content, "declared", len(content))))
                self.send_header("Cache-Control", "no-store")
                for name, value in extra.items():
                    self.send_header(name, value)
                self.end_headers()
                if self.command != "HEAD":
                    self.wfile.write(content)
                if isinstance(content, CutBody):
                    self.close_connection = True

            do_GET = do_POST = do_HEAD = do_PUT = do_DELETE = handle_any

            def log_message(self, *args):
                pass

        self.connections = []

        class Server(http.server.ThreadingHTTPServer):
            daemon_threads = True
            allow_reuse_address = True

            def handle_error(self, request, client_address):
                pass  # a page that goes away mid-answer is not the test's failure

            def get_request(self):
                sock, address = super().get_request()
                sock.settimeout(30)
                with outer.lock:
                    outer.connections.append(sock)
                return sock, address

        self._server_class, self._handler = Server, Handler
        self._context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self._context.load_cert_chain(*(certificate or (sandbox.cert, sandbox.key)))
        self._listen()

    def _listen(self):
        self.httpd = self._server_class(("127.0.0.1", 443), self._handler)
        self.httpd.socket = self._context.wrap_socket(self.httpd.socket, server_side=True,
                                                      do_handshake_on_connect=False)
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def pause(self):
        """The CRM goes down: nothing listens on its port and every open connection is cut."""
        self.close()
        with self.lock:
            cut, self.connections = self.connections, []
        for sock in cut:
            with contextlib.suppress(OSError):
                sock.shutdown(socket.SHUT_RDWR)

    def resume(self):
        """The CRM is back, with the same routes and what it has seen."""
        self._listen()

    # Routes and answers.

    def route(self, path, handler, host=CRM_HOST):
        """handler(Request) -> (status, content_type, body[, headers]); a str/bytes handler is an HTML page."""
        if isinstance(handler, (str, bytes)):
            page = handler
            handler = lambda request: (200, "text/html; charset=utf-8", page)  # noqa: E731
        with self.lock:
            self.routes[(host, path)] = handler

    def _answer(self, request):
        with self.lock:
            self.requests.append((request.host, request.method, request.path))
            handler = self.routes.get((request.host, request.path))
        if request.path.startswith("/__e2e/"):
            return self._agent(request)
        if handler:
            return handler(request)
        if request.host in self.default_background:
            return (200, "text/html; charset=utf-8", crm_page(background=self.default_background[request.host]))
        return (404, "text/plain", "not found")

    def _agent(self, request):
        kind = request.path[len("/__e2e/"):]
        if kind == "next":
            page = request.query.get("page", [""])[0]
            seen = int(request.query.get("seen", ["0"])[0] or 0)
            with self.lock:
                jobs = self.jobs.setdefault(page, queue.Queue())
                handed = self.handed.get(page)
            # A poll the engine cancelled took its job with it: the page says it never received it.
            if handed and handed["id"] > seen:
                return (200, "application/json", json.dumps(handed))
            try:
                job = jobs.get(timeout=0.3)
            except queue.Empty:
                return (200, "application/json", "{}")
            with self.lock:
                self.handed[page] = job
            return (200, "application/json", json.dumps(job))
        data = request.json()
        with self.lock:
            if kind == "hello":
                data["host"] = request.host
                self.pages.append(data)
            elif kind == "report":
                self.reports.append(data)
            elif kind == "result":
                self.results[data["job"]] = data
            self.lock.notify_all()
        return (200, "application/json", "{}")

    def _run_job(self, page, code, timeout):
        with self.lock:
            self.next_job += 1
            job = {"id": self.next_job, "code": code}
            jobs = self.jobs.setdefault(page, queue.Queue())
        jobs.put(job)
        end = time.monotonic() + timeout
        with self.lock:
            while job["id"] not in self.results:
                left = end - time.monotonic()
                if left <= 0:
                    raise Failure("the page did not answer in %.0f s: %s" % (timeout, code[:200]))
                self.lock.wait(left)
            result = self.results.pop(job["id"])
        return (True, result.get("value")) if result.get("ok") else (False, result.get("error"))

    # Waiting for pages and reports.

    def find_pages(self, path=None, host=CRM_HOST):
        with self.lock:
            found = [Page(self, p) for p in self.pages if p.get("host") == host]
        return [p for p in found if path is None or p.path == path]

    def wait_page(self, deadline, path="/", host=CRM_HOST, new_since=0):
        """The latest page at path on host that said hello (after the first new_since hellos)."""

        def probe():
            with self.lock:
                found = [p for p in self.pages[new_since:] if p.get("host") == host]
            found = [Page(self, p) for p in found]
            found = [p for p in found if path is None or p.path == path]
            return found[-1] if found else None

        return wait_for("a page at %s%s" % (host, path), deadline, probe)

    def hello_count(self):
        with self.lock:
            return len(self.pages)

    def wait_report(self, name, deadline, page=None):
        def probe():
            with self.lock:
                for r in self.reports:
                    if r.get("name") == name and (page is None or r.get("page") == page.id):
                        return r
            return None

        return wait_for("the page report " + name, deadline, probe)["value"]

    def requested(self, path, host=CRM_HOST):
        with self.lock:
            return [r for r in self.requests if r[0] == host and r[2] == path]

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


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
        if inspect:
            full["WEBKIT_INSPECTOR_HTTP_SERVER"] = "127.0.0.1:%d" % self.inspector_port
        if desk.system:
            full["DBUS_SYSTEM_BUS_ADDRESS"] = desk.system.address
        full.update(env or {})
        fd, self.output_path = tempfile.mkstemp(prefix="program-output-", suffix=".txt", dir=self.home)
        os.close(fd)
        self.output = open(self.output_path, "w+")
        self.process = spawn([program or desk.program] + list(args), env=full, output=self.output)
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
        self.window = wait_for("the main window", deadline,
                               lambda: self.alive() and self.desk.display.x11.find(title))
        return self.window

    def geometry(self):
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
        self.desk.display.x11.click(wx + x, wy + y)

    def close(self, deadline=None):
        """Closes the window as the window manager would; the program must end with code 0."""
        deadline = deadline or self.desk.deadline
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

    def __init__(self, sandbox, program, screenshots, budget, window_manager=False, build_root=False, screen=None):
        self.sandbox, self.program, self.screenshots = sandbox, program, screenshots
        self.deadline = Deadline(budget)
        self.dir = tempfile.mkdtemp(prefix="desk-", dir=sandbox.dir)
        self.display = self.bus = self.system = self.server = self.wm = self.watcher = self.secrets = None
        self.notifications = self.sound = self.installer = None
        self.programs = []
        try:
            self.display = XServer(self.deadline, **({"size": screen} if screen else {}))
            self.bus = SessionBus(self.dir, self.deadline)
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
        return "\n".join(text)


# --- Scenarios and the runner ----------------------------------------------------------------------------

_scenarios = []


def scenario(name, budget=150.0, expect_fail=None, window_manager=False, build_root=False, screen=None):
    """Registers a scenario function taking a Desktop. expect_fail: why it fails until a fix lands.
    build_root: the test server's certificate is issued under the test build's own root. screen: the
    display's (width, height), 1400x900 by default."""

    def register(function):
        _scenarios.append({"name": name, "run": function, "budget": budget, "expect_fail": expect_fail,
                           "window_manager": window_manager, "build_root": build_root, "screen": screen})
        return function

    return register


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
    failed = []
    sandbox = Sandbox()
    try:
        for s in selected:
            started = time.monotonic()
            desk = None
            try:
                desk = Desktop(sandbox, os.path.abspath(args.program), args.screenshots, s["budget"],
                               s["window_manager"], s["build_root"], s["screen"])
                s["run"](desk)
                outcome, detail = "ok", ""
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
    return 0
