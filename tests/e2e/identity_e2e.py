#!/usr/bin/python3
"""The program's window as docks and panels see it under X: both parts of its WM_CLASS are the desktop
file's identifier (the StartupWMClass of its launcher), so a dock that matches windows by class shows it
under the launcher's icon and badge."""

import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import check  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def identifier():
    with open(os.path.join(ROOT, "appconfig", "identity.json")) as f:
        return json.load(f)["identifier"]


def wm_class(desk, window):
    """The window's WM_CLASS as xprop reads it: (instance, class)."""
    done = subprocess.run(["xprop", "-id", str(window), "-notype", "WM_CLASS"], capture_output=True, text=True,
                          timeout=30, env={"DISPLAY": desk.display.name, "PATH": os.environ.get("PATH", "")})
    check(done.returncode == 0, "xprop failed: %s" % done.stderr)
    # WM_CLASS = "instance", "class"
    parts = done.stdout.split("=", 1)[1].strip()
    return tuple(part.strip().strip('"') for part in parts.split(","))


@harness.scenario("window-class", budget=120.0)
def window_class(desk):
    app = desk.start_ready()
    expected = identifier()
    got = wm_class(desk, app.window)
    print("WM_CLASS:", got)
    check(got == (expected, expected), "WM_CLASS is %s, not both %s" % (got, expected))
    app.close()


if __name__ == "__main__":
    sys.exit(harness.main())
