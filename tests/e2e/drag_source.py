#!/usr/bin/python3
"""A file manager's window as far as a drag goes: a small window at a given place on the display that
offers the files named on its command line (text/uri-list) to whatever they are dragged onto. It prints
one JSON line {"ready": true} once shown, one {"dragged": [...]} line when a drop target took the list,
and {"ended": true} when the drag is over.

    drag_source.py X Y FILE...
"""

import json
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import GLib, Gdk, Gtk  # noqa: E402

SIZE = 80


def say(record):
    print(json.dumps(record), flush=True)


def main():
    x, y, files = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3:]
    uris = [GLib.filename_to_uri(path, None) for path in files]
    window = Gtk.Window(title="Kelvo e2e drag source")
    window.set_decorated(False)
    window.set_default_size(SIZE, SIZE)
    window.move(x, y)
    box = Gtk.EventBox()
    box.add(Gtk.Label(label="files"))
    window.add(box)
    box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
    box.drag_source_add_uri_targets()

    def data_get(widget, context, selection, info, time):
        selection.set_uris(uris)
        say({"dragged": uris})

    box.connect("drag-data-get", data_get)
    box.connect("drag-end", lambda *args: say({"ended": True}))
    window.connect("destroy", Gtk.main_quit)

    def shown(*args):
        GLib.idle_add(lambda: say({"ready": True}) and False)

    window.connect("map-event", shown)
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
