#!/usr/bin/python3
"""A stand-in for the desktop's package installer (PackageKit's org.freedesktop.PackageKit) on the system
bus of DBUS_SYSTEM_BUS_ADDRESS: a bus the test made, never the machine's. It prints one JSON line per
event on its standard output: {"ready": true} once it owns the name, {"create_transaction": path},
{"hints": [...]} and {"install_files": {"transaction", "flags", "files", "sha256", "size", "sender"}},
the file's digest and size taken when the call arrives (the program removes its temporary copy once the
install has ended).

--answer success: the package's files are installed under --root as the package system does it (each
file written beside its place and renamed over it, so a running program keeps its old file), then the
transaction finishes with success. The other answers end with an ErrorCode and a failed Finished, as
PackageKit's do: not-authorized (48, the person or the system refused the authorization), dependencies
(13, the package's dependencies cannot be met), other (29, the local install failed). --delay: the
seconds the transaction takes after InstallFiles (the time a person takes to answer the password
dialog)."""

import argparse
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

NAME = "org.freedesktop.PackageKit"
PATH = "/org/freedesktop/PackageKit"
XML = """
<node>
  <interface name="org.freedesktop.PackageKit">
    <method name="CreateTransaction"><arg type="o" direction="out"/></method>
  </interface>
  <interface name="org.freedesktop.PackageKit.Transaction">
    <method name="SetHints"><arg type="as" direction="in"/></method>
    <method name="InstallFiles"><arg type="t" direction="in"/><arg type="as" direction="in"/></method>
    <signal name="ErrorCode"><arg type="u"/><arg type="s"/></signal>
    <signal name="Finished"><arg type="u"/><arg type="u"/></signal>
    <signal name="Destroy"/>
  </interface>
</node>
"""
EXIT_SUCCESS, EXIT_FAILED = 1, 2
ERRORS = {
    "not-authorized": (48, "Failed to obtain authentication."),
    "dependencies": (13, "The following packages have unmet dependencies: kelvo-desktop: Depends: libkelvo-missing0"),
    "other": (29, "The local install failed"),
}

state = {"next": 0, "args": None}


def say(record):
    print(json.dumps(record), flush=True)


def install(package, root):
    """The package's files under root, each renamed into its place."""
    tree = tempfile.mkdtemp(prefix="unpacked-", dir=root)
    try:
        subprocess.run(["dpkg-deb", "--extract", package, tree], check=True)
        for folder, _, names in os.walk(tree):
            for name in names:
                source = os.path.join(folder, name)
                target = os.path.join(root, os.path.relpath(source, tree))
                os.makedirs(os.path.dirname(target), exist_ok=True)
                shutil.copy2(source, target + ".dpkg-new")
                os.rename(target + ".dpkg-new", target)
    finally:
        shutil.rmtree(tree, ignore_errors=True)


def finish(connection, path, package):
    if state["args"].answer == "success":
        install(package, state["args"].root)
        connection.emit_signal(None, path, NAME + ".Transaction", "Finished", GLib.Variant("(uu)", (EXIT_SUCCESS, 10)))
    else:
        connection.emit_signal(None, path, NAME + ".Transaction", "ErrorCode",
                               GLib.Variant("(us)", ERRORS[state["args"].answer]))
        connection.emit_signal(None, path, NAME + ".Transaction", "Finished", GLib.Variant("(uu)", (EXIT_FAILED, 10)))
    connection.emit_signal(None, path, NAME + ".Transaction", "Destroy", None)
    return GLib.SOURCE_REMOVE


def on_call(connection, sender, path, interface, method, parameters, invocation):
    if method == "CreateTransaction":
        state["next"] += 1
        transaction = "/%d_kelvo_e2e" % state["next"]
        connection.register_object(transaction, node.interfaces[1], on_call, None, None)
        say({"create_transaction": transaction, "sender": sender})
        invocation.return_value(GLib.Variant("(o)", (transaction,)))
    elif method == "SetHints":
        say({"hints": parameters.unpack()[0], "transaction": path})
        invocation.return_value(None)
    elif method == "InstallFiles":
        flags, files = parameters.unpack()
        record = {"transaction": path, "flags": flags, "files": files, "sender": sender}
        try:
            with open(files[0], "rb") as f:
                data = f.read()
            record.update(sha256=hashlib.sha256(data).hexdigest(), size=len(data))
        except (OSError, IndexError) as error:
            record["error"] = str(error)
        say({"install_files": record})
        invocation.return_value(None)
        GLib.timeout_add(int(state["args"].delay * 1000), finish, connection, path, files[0] if files else "")
    else:
        invocation.return_error_literal(Gio.dbus_error_quark(), Gio.DBusError.UNKNOWN_METHOD, method)


node = Gio.DBusNodeInfo.new_for_xml(XML)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--answer", choices=("success",) + tuple(ERRORS), required=True)
    parser.add_argument("--root", required=True)
    parser.add_argument("--delay", type=float, default=0.3)
    state["args"] = parser.parse_args()
    loop = GLib.MainLoop()
    connection = Gio.bus_get_sync(Gio.BusType.SYSTEM, None)
    connection.register_object(PATH, node.interfaces[0], on_call, None, None)
    Gio.bus_own_name_on_connection(connection, NAME, Gio.BusNameOwnerFlags.NONE,
                                   lambda c, n: say({"ready": True}), lambda c, n: loop.quit())
    loop.run()
    return 1  # the name was lost or never owned


if __name__ == "__main__":
    sys.exit(main())
