#!/usr/bin/python3
"""End-to-end test of the desktop host: starts kelvo-desktop on the X display it is given (run it
under xvfb-run) against a CRM test server on 127.0.0.1, waits for what a person would see (the log's
set-up line, the CRM page loaded, the bar drawn in the test-mode colours from its boot answer), saves
screenshots of the window, then closes the window as the window manager would and checks that the
program ends with code 0 and writes its window-state file.

Scenarios: "online" (the CRM tab shows the test server's page) and "offline" (nothing listens on the
CRM port: the CRM tab shows the local offline page, served by the host's own scheme under its policy).
Every wait has a deadline; the program is killed when one passes, so the test never hangs."""

import argparse
import ctypes
import http.server
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

import gi

gi.require_version("Gdk", "3.0")
from gi.repository import Gdk  # noqa: E402

WINDOW_TITLE = "Kelvo (Test)"
TEST_BAR_BG = (0x7C, 0x2D, 0x12)  # the bar's fixed test-mode background, set once the boot answer arrives
CRM_BG = (0xE8, 0xF0, 0xFE)  # the test CRM page's background
POPUP_BG = (0xFE, 0xF3, 0xC7)  # the background of the page the CRM page opens in a new window
OFFLINE_BG = (0x10, 0x10, 0x10)  # the offline page's background (its style sheet loaded)
BAR_HEIGHT = 36

CRM_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>CRM e2e</title></head>
<body style="margin:0;background:%(background)s;font-family:sans-serif">
<h1 style="margin:24px">Kelvo CRM test server</h1>
<a id="pop" href="/popup" target="_blank" style="position:absolute;left:24px;top:200px;font-size:24px">Yeni pencere</a>
<p style="margin:24px">path: <span id="path"></span></p>
<script>
document.getElementById("path").textContent = location.pathname;
window.addEventListener("load", function () {
  fetch("/loaded?path=" + encodeURIComponent(location.pathname) +
        "&bridge=" + (typeof window.__kelvoInvoke === "function"));
});
</script>
</body></html>
"""


class Failure(Exception):
    pass


class CrmServer:
    """A tiny CRM: every path answers the test page; /loaded records what the page reported."""

    def __init__(self):
        self.loaded = []
        self.lock = threading.Lock()
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                if self.path.startswith("/loaded"):
                    with outer.lock:
                        outer.loaded.append(self.path)
                    body = b"ok"
                    kind = "text/plain"
                else:
                    background = "#fef3c7" if self.path.startswith("/popup") else "#e8f0fe"
                    body = (CRM_PAGE % {"background": background}).encode()
                    kind = "text/html; charset=utf-8"
                self.send_response(200)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def loaded_paths(self):
        with self.lock:
            return list(self.loaded)

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def free_port():
    """A loopback port on which nothing listens (bound, then released)."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# --- X11: find the window, ask it to close ------------------------------------------------------------


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int),
        ("serial", ctypes.c_ulong),
        ("send_event", ctypes.c_int),
        ("display", ctypes.c_void_p),
        ("window", ctypes.c_ulong),
        ("message_type", ctypes.c_ulong),
        ("format", ctypes.c_int),
        ("data", ctypes.c_long * 5),
    ]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]


class XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("rest", ctypes.c_char * 256)]


class X11:
    def __init__(self):
        self.lib = ctypes.CDLL("libX11.so.6")
        self.lib.XOpenDisplay.restype = ctypes.c_void_p
        self.lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.lib.XDefaultRootWindow.restype = ctypes.c_ulong
        self.lib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.lib.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                        ctypes.POINTER(ctypes.c_ulong),
                                        ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                        ctypes.POINTER(ctypes.c_uint)]
        self.lib.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
        self.lib.XInternAtom.restype = ctypes.c_ulong
        self.lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        self.lib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                        ctypes.POINTER(XEvent)]
        self.lib.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong,
                                                  ctypes.POINTER(XWindowAttributes)]
        self.lib.XFree.argtypes = [ctypes.c_void_p]
        self.lib.XFlush.argtypes = [ctypes.c_void_p]
        self.lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                                   ctypes.c_ulong]
        self.xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.display = self.lib.XOpenDisplay(None)
        if not self.display:
            raise Failure("cannot open the X display (run under xvfb-run)")

    def find(self, title):
        root = self.lib.XDefaultRootWindow(self.display)
        r, p = ctypes.c_ulong(), ctypes.c_ulong()
        children = ctypes.POINTER(ctypes.c_ulong)()
        count = ctypes.c_uint()
        if not self.lib.XQueryTree(self.display, root, ctypes.byref(r), ctypes.byref(p), ctypes.byref(children),
                                   ctypes.byref(count)):
            return None
        found = None
        for i in range(count.value):
            name = ctypes.c_char_p()
            if self.lib.XFetchName(self.display, children[i], ctypes.byref(name)) and name.value:
                if name.value.decode("utf-8", "replace") == title:
                    found = children[i]
                self.lib.XFree(name)
        if children:
            self.lib.XFree(children)
        return found

    def geometry(self, window):
        attrs = XWindowAttributes()
        self.lib.XGetWindowAttributes(self.display, window, ctypes.byref(attrs))
        return attrs.x, attrs.y, attrs.width, attrs.height

    def click(self, x, y):
        self.xtst.XTestFakeMotionEvent(self.display, -1, x, y, 0)
        self.xtst.XTestFakeButtonEvent(self.display, 1, 1, 0)
        self.xtst.XTestFakeButtonEvent(self.display, 1, 0, 0)
        self.lib.XFlush(self.display)

    def request_close(self, window):
        event = XEvent()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = window
        event.xclient.message_type = self.lib.XInternAtom(self.display, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = self.lib.XInternAtom(self.display, b"WM_DELETE_WINDOW", 0)
        event.xclient.data[1] = 0  # CurrentTime
        self.lib.XSendEvent(self.display, window, 0, 0, ctypes.byref(event))
        self.lib.XFlush(self.display)

    def close(self):
        self.lib.XCloseDisplay(self.display)


# --- Screen ---------------------------------------------------------------------------------------------


def grab(x, y, width, height):
    Gdk.Display.get_default().sync()
    return Gdk.pixbuf_get_from_window(Gdk.get_default_root_window(), x, y, width, height)


def pixel(pixbuf, x, y):
    data = pixbuf.get_pixels()
    at = y * pixbuf.get_rowstride() + x * pixbuf.get_n_channels()
    return tuple(data[at:at + 3])


def near(colour, wanted, tolerance=6):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, wanted))


def wait_for(what, deadline, check, step=0.2):
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure("timed out waiting for " + what)
        time.sleep(step)


# --- One run of the program --------------------------------------------------------------------------------


def run_scenario(program, name, online, out_dir, budget):
    deadline = time.monotonic() + budget
    home = tempfile.mkdtemp(prefix="kelvo-e2e-")
    os.chmod(home, 0o700)
    server = CrmServer() if online else None
    port = server.port if server else free_port()
    env = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "DISPLAY": os.environ["DISPLAY"],
        "HOME": home,
        "XDG_CONFIG_HOME": os.path.join(home, "config"),
        "XDG_DATA_HOME": os.path.join(home, "data"),
        "XDG_CACHE_HOME": os.path.join(home, "cache"),
        "XDG_RUNTIME_DIR": home,
        "LOCALAPPDATA": os.path.join(home, "local"),
        "NO_COLOR": "1",
        "NO_AT_BRIDGE": "1",
        "GDK_BACKEND": "x11",
        "KELVO_LOG": "info",
    }
    if "XAUTHORITY" in os.environ:
        env["XAUTHORITY"] = os.environ["XAUTHORITY"]
    log_path = os.path.join(home, "local", "KelvoDesktop-test", "kelvo.log")
    state_path = os.path.join(home, "config", "com.marelbrook.kelvo.desktop", ".window-state.json")
    output = open(os.path.join(home, "program-output.txt"), "w+")
    process = subprocess.Popen([program, "--test", "--url=http://127.0.0.1:%d/" % port], env=env,
                               stdout=output, stderr=subprocess.STDOUT)
    x11 = X11()
    try:
        def log_text():
            try:
                with open(log_path, encoding="utf-8") as f:
                    return f.read()
            except FileNotFoundError:
                return ""

        def alive():
            if process.poll() is not None:
                output.seek(0)
                raise Failure("the program ended early with code %s:\n%s\n%s" %
                              (process.returncode, output.read(), log_text()))
            return True

        wait_for("the set-up line", deadline, lambda: alive() and "kurulum tamamlandı" in log_text())
        if not online and "CRM'e ulaşılamadı, çevrimdışı sayfası açılıyor" not in log_text():
            raise Failure("no offline line in the log:\n" + log_text())
        if online:
            # The main tab's page loaded, with the bridge's invoke function defined before its scripts.
            paths = wait_for("the CRM page to load", deadline,
                             lambda: alive() and [p for p in server.loaded_paths() if "path=%2F&" in p])
            if "bridge=true" not in paths[0]:
                raise Failure("the invoke function was missing in the CRM page: " + paths[0])

        window = wait_for("the main window", deadline, lambda: alive() and x11.find(WINDOW_TITLE))
        x, y, width, height = x11.geometry(window)
        if (width, height) != (1280, 820):
            raise Failure("window size %dx%d, expected 1280x820" % (width, height))
        tab_colour = CRM_BG if online else OFFLINE_BG

        def drawn():
            alive()
            shot = grab(x, y, width, height)
            bar = pixel(shot, width // 2, BAR_HEIGHT // 2)
            tab = pixel(shot, width - 20, height - 20)
            return shot if near(bar, TEST_BAR_BG) and near(tab, tab_colour) else None

        # The bar takes its test-mode colours only from the answer to its bar_ready call.
        shot = wait_for("the bar and the tab to be drawn", deadline, drawn)
        os.makedirs(out_dir, exist_ok=True)
        picture = os.path.join(out_dir, "desktop-%s.png" % name)
        shot.savev(picture, "png", [], [])
        print("screenshot:", picture)

        if online:
            # A link with a target opens a new window: a new active extra tab holding the opened page.
            x11.click(x + 40, y + BAR_HEIGHT + 212)
            popup = wait_for("the opened page to load", deadline,
                             lambda: alive() and [p for p in server.loaded_paths() if "path=%2Fpopup&" in p])
            if "bridge=true" not in popup[0]:
                raise Failure("the invoke function was missing in the opened page: " + popup[0])
            tab_colour = POPUP_BG
            shot = wait_for("the new tab to be drawn", deadline, drawn)
            picture = os.path.join(out_dir, "desktop-new-tab.png")
            shot.savev(picture, "png", [], [])
            print("screenshot:", picture)

        # Close as the window manager would; in test mode that ends the program.
        x11.request_close(window)
        wait_for("the program to end", deadline, lambda: process.poll() is not None)
        if process.returncode != 0:
            output.seek(0)
            raise Failure("exit code %d:\n%s" % (process.returncode, output.read()))
        with open(state_path, encoding="utf-8") as f:
            state = json.load(f)
        main = state.get("main")
        if not main or main["width"] != 1280 or main["height"] != 820 or main["visible"] is not True:
            raise Failure("unexpected window state: %r" % state)
        print("scenario %s: ok" % name)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
        x11.close()
        output.close()
        if server:
            server.close()
        shutil.rmtree(home, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--screenshots", required=True)
    parser.add_argument("--budget", type=float, default=45.0, help="seconds for each scenario")
    args = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        print("no DISPLAY: run under xvfb-run -a", file=sys.stderr)
        return 2
    try:
        run_scenario(args.program, "online", True, args.screenshots, args.budget)
        run_scenario(args.program, "offline", False, args.screenshots, args.budget)
    except Failure as failure:
        print("FAILED:", failure, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
