"""The desktop tests' session bus and the stand-ins for the desktop's services on it: the bus itself
(SessionBus), the panel's tray watcher, the notification service and file manager, the package
installer, a sound server, the secret service, and the tray item and menu as a panel calls them.
harness.py gives every name of this module."""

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
from harness_sandbox import _read_line_from  # noqa: F401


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

    def __init__(self, folder, deadline, kind="session", any_user=False):
        read, write = os.pipe()
        prefix = "bus" if kind == "session" else kind + "-bus"
        path = os.path.join(folder, prefix)
        services = os.path.join(folder, prefix + "-services")
        os.makedirs(services, exist_ok=True)
        config = os.path.join(folder, prefix + ".conf")
        text = BUS_CONFIG % (kind, path, services)
        if any_user:  # clients of another user than the harness's (the program on a Wayland compositor)
            text = text.replace('<policy context="default">', '<policy context="default">\n    <allow user="*"/>')
        with open(config, "w") as f:
            f.write(text)
        self.process = spawn(["dbus-daemon", "--config-file=" + config, "--nofork", "--nopidfile",
                              "--print-address=%d" % write], pass_fds=(write,))
        os.close(write)
        try:
            self.address = _read_line_from(read, deadline.within(15), "the %s bus" % kind)
        finally:
            os.close(read)
        if any_user:
            os.chmod(path, 0o777)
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

    def invoke_with_token(self, notification, token, action="default"):
        """The click as a desktop sends it: the compositor's activation token for it, then the click."""
        self._control("InvokeWithToken", "uss", (notification["id"], action, token))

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
