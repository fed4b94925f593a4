#!/usr/bin/python3
"""A stand-in StatusNotifierWatcher on the session bus of DBUS_SESSION_BUS_ADDRESS, as a desktop's panel
runs one: it owns the watcher's name, takes item and host registrations and prints one JSON line per
event on its standard output ({"ready": true} once the name is owned, {"item": service, "sender":
unique name} per registered item). Like a panel's task list it also listens for launcher-entry updates,
the badges programs send for their desktop file ({"launcher": uri, "properties": {...}, "sender": unique
name, "path": object path} per update). The harness starts it (harness.Desktop.tray_watcher)."""

import json
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

NAME = "org.kde.StatusNotifierWatcher"
PATH = "/StatusNotifierWatcher"
LAUNCHER_INTERFACE = "com.canonical.Unity.LauncherEntry"
XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""

items = []


def say(record):
    print(json.dumps(record), flush=True)


def on_call(connection, sender, path, interface, method, parameters, invocation):
    if method == "RegisterStatusNotifierItem":
        service = parameters.unpack()[0]
        items.append(service)
        say({"item": service, "sender": sender})
        connection.emit_signal(None, PATH, NAME, "StatusNotifierItemRegistered", GLib.Variant("(s)", (service,)))
    invocation.return_value(None)


def on_launcher_update(connection, sender, path, interface, signal, parameters):
    uri, properties = parameters.unpack()
    say({"launcher": uri, "properties": properties, "sender": sender, "path": path})


def on_get(connection, sender, path, interface, name):
    if name == "RegisteredStatusNotifierItems":
        return GLib.Variant("as", items)
    if name == "IsStatusNotifierHostRegistered":
        return GLib.Variant("b", True)
    return GLib.Variant("i", 0)


def main():
    node = Gio.DBusNodeInfo.new_for_xml(XML)
    loop = GLib.MainLoop()

    def on_bus(connection, name):
        connection.register_object(PATH, node.interfaces[0], on_call, on_get, None)
        connection.signal_subscribe(None, LAUNCHER_INTERFACE, "Update", None, None, Gio.DBusSignalFlags.NONE,
                                    on_launcher_update)

    Gio.bus_own_name(Gio.BusType.SESSION, NAME, Gio.BusNameOwnerFlags.NONE, on_bus,
                     lambda connection, name: say({"ready": True}), lambda connection, name: loop.quit())
    loop.run()
    return 1  # the name was lost or never owned


if __name__ == "__main__":
    sys.exit(main())
