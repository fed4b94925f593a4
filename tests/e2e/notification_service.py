#!/usr/bin/python3
"""Stand-ins for a desktop's notification service (org.freedesktop.Notifications) and file manager
(org.freedesktop.FileManager1) on the session bus of DBUS_SESSION_BUS_ADDRESS. It owns both names and
prints one JSON line per event on its standard output: {"ready": true} once both names are owned,
{"notify": {...}} per notification it is sent (the id it answered, app_name, app_icon, summary, body,
actions, the hints' string values), {"show_items": [uri, ...]} per ShowItems call.

The user's click is asked for over the bus: the method Invoke(u id, s action) of the interface
org.kelvo.e2e.NotificationControl at /org/freedesktop/Notifications sends ActionInvoked(id, action)
from the service, as a notification service does when the user clicks a notification;
InvokeWithToken(u id, s action, s token) sends ActivationToken(id, token) first, the compositor's
token for the click that a desktop hands on with it. The service
says it reads markup in the body (the "body-markup" capability), as the common ones do, and prints
{"capabilities": sender} each time it is asked. The same interface changes how it answers:
ClickFirst(true) clicks every notification that has a default action before the service answers its
Notify (the answer follows a moment later), as a service whose user clicks at once may; Hold(true)
keeps every answer to Notify and GetCapabilities back until Hold(false) gives them in order, as a
service that does not answer. The harness starts it (harness.Desktop.notification_service)."""

import json
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

NOTIFY_NAME = "org.freedesktop.Notifications"
NOTIFY_PATH = "/org/freedesktop/Notifications"
FILES_NAME = "org.freedesktop.FileManager1"
FILES_PATH = "/org/freedesktop/FileManager1"
XML = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/>
    </method>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="ActivationToken"><arg type="u"/><arg type="s"/></signal>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
  <interface name="org.kelvo.e2e.NotificationControl">
    <method name="Invoke"><arg type="u" direction="in"/><arg type="s" direction="in"/></method>
    <method name="InvokeWithToken">
      <arg type="u" direction="in"/><arg type="s" direction="in"/><arg type="s" direction="in"/>
    </method>
    <method name="ClickFirst"><arg type="b" direction="in"/></method>
    <method name="Hold"><arg type="b" direction="in"/></method>
  </interface>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
    <method name="ShowFolders"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
  </interface>
</node>
"""

state = {"next_id": 0, "owned": set(), "click_first": False, "hold": False, "held": []}


def say(record):
    print(json.dumps(record), flush=True)


def answer(invocation, value):
    if state["hold"]:
        state["held"].append((invocation, value))
    else:
        invocation.return_value(value)


def on_notify_call(connection, sender, path, interface, method, parameters, invocation):
    if interface == "org.kelvo.e2e.NotificationControl":
        if method == "Invoke":
            nid, action = parameters.unpack()
            connection.emit_signal(None, NOTIFY_PATH, NOTIFY_NAME, "ActionInvoked", GLib.Variant("(us)", (nid, action)))
        elif method == "InvokeWithToken":
            # As a desktop does: the compositor's token for the click, then the click.
            nid, action, token = parameters.unpack()
            connection.emit_signal(None, NOTIFY_PATH, NOTIFY_NAME, "ActivationToken", GLib.Variant("(us)", (nid, token)))
            connection.emit_signal(None, NOTIFY_PATH, NOTIFY_NAME, "ActionInvoked", GLib.Variant("(us)", (nid, action)))
        elif method == "ClickFirst":
            state["click_first"] = parameters.unpack()[0]
        elif method == "Hold":
            state["hold"] = parameters.unpack()[0]
            if not state["hold"]:
                held, state["held"] = state["held"], []
                for waiting, value in held:
                    waiting.return_value(value)
        invocation.return_value(None)
    elif method == "Notify":
        app_name, replaces, icon, summary, body, actions, hints, timeout = parameters.unpack()
        state["next_id"] += 1
        nid = replaces or state["next_id"]
        say({"notify": {"id": nid, "app_name": app_name, "app_icon": icon, "summary": summary, "body": body,
                        "actions": actions, "timeout": timeout,
                        "hints": {k: v for k, v in hints.items() if isinstance(v, str)}, "sender": sender}})
        value = GLib.Variant("(u)", (nid,))
        if state["click_first"] and "default" in actions[0::2]:
            connection.emit_signal(None, NOTIFY_PATH, NOTIFY_NAME, "ActionInvoked", GLib.Variant("(us)", (nid, "default")))
            connection.flush_sync(None)
            GLib.timeout_add(300, lambda: answer(invocation, value) and False)
        else:
            answer(invocation, value)
    elif method == "GetCapabilities":
        say({"capabilities": sender})
        answer(invocation, GLib.Variant("(as)", (["actions", "body", "body-markup"],)))
    elif method == "GetServerInformation":
        invocation.return_value(GLib.Variant("(ssss)", ("e2e stand-in", "kelvo", "1", "1.2")))
    else:
        invocation.return_value(None)


def on_files_call(connection, sender, path, interface, method, parameters, invocation):
    uris, _ = parameters.unpack()
    say({"show_items" if method == "ShowItems" else "show_folders": uris})
    invocation.return_value(None)


def main():
    node = Gio.DBusNodeInfo.new_for_xml(XML)
    loop = GLib.MainLoop()
    connection = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    for interface in node.interfaces[:2]:
        connection.register_object(NOTIFY_PATH, interface, on_notify_call, None, None)
    connection.register_object(FILES_PATH, node.interfaces[2], on_files_call, None, None)

    def acquired(name):
        state["owned"].add(name)
        if len(state["owned"]) == 2:
            say({"ready": True})

    for name in (NOTIFY_NAME, FILES_NAME):
        Gio.bus_own_name_on_connection(connection, name, Gio.BusNameOwnerFlags.NONE,
                                       lambda c, n: acquired(n), lambda c, n: loop.quit())
    loop.run()
    return 1  # a name was lost or never owned


if __name__ == "__main__":
    sys.exit(main())
