#!/usr/bin/python3
"""The program's whole life on a desktop: kelvo-desktop on the X display it is given (run it under
xvfb-run), with a window manager (openbox) so that moves, maximizing and focus are real, against a CRM
page served on 127.0.0.1. Private configuration, data and runtime folders; nothing of the machine's is
touched.

Life: start; resize and move the window; minimize it and start a second time with "--url" and a query
(the second start ends with code 0, the first logs the hand-over and brings its window forward);
maximize; end with SIGTERM (the quit: exit hooks run, the window state is written); start again and find
the window maximized, un-maximize it and find the earlier size and place; kill it outright and check
that the guard it left does not stop the next start, which again takes hand-overs.

Every wait has a deadline; every program still running is killed at the end."""

import argparse
import ctypes
import http.server
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

HAND_OVER_LINE = "ikinci kopya engellendi, mevcut pencere öne alınıyor"
SETUP_LINE = "kurulum tamamlandı"
IDENTIFIER = "com.marelbrook.kelvo.desktop"


class Failure(Exception):
    pass


def wait_for(what, predicate, timeout=30.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.1)
    raise Failure("timed out waiting for " + what)


class CrmServer:
    def __init__(self):
        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                body = b"<!doctype html><title>CRM</title><body style='background:#e8f0fe'><h1>CRM</h1>"
                self.send_response(200)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()


# --- The window manager's view of the window, through xdotool and a client message ------------------


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]


class X11:
    def __init__(self):
        lib = ctypes.CDLL("libX11.so.6")
        lib.XOpenDisplay.restype = ctypes.c_void_p
        lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        lib.XDefaultRootWindow.restype = ctypes.c_ulong
        lib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        lib.XInternAtom.restype = ctypes.c_ulong
        lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        lib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                   ctypes.POINTER(XEvent)]
        lib.XFlush.argtypes = [ctypes.c_void_p]
        lib.XGetWindowProperty.argtypes = [
            ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long, ctypes.c_int,
            ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_int),
            ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
        lib.XFree.argtypes = [ctypes.c_void_p]
        self.lib = lib
        self.display = lib.XOpenDisplay(None)
        if not self.display:
            raise Failure("cannot open the X display (run under xvfb-run)")

    def window_manager_running(self):
        """True once a window manager has announced itself on the root window."""
        root = self.lib.XDefaultRootWindow(self.display)
        atom = self.lib.XInternAtom(self.display, b"_NET_SUPPORTING_WM_CHECK", 0)
        kind, fmt, count, after, data = (ctypes.c_ulong(), ctypes.c_int(), ctypes.c_ulong(), ctypes.c_ulong(),
                                         ctypes.c_void_p())
        self.lib.XGetWindowProperty(self.display, root, atom, 0, 1, 0, 0, ctypes.byref(kind), ctypes.byref(fmt),
                                    ctypes.byref(count), ctypes.byref(after), ctypes.byref(data))
        if data:
            self.lib.XFree(data)
        return count.value > 0

    def set_maximized(self, window, on):
        """Asks the window manager to maximize or restore the window (_NET_WM_STATE)."""
        event = XEvent()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = window
        event.xclient.message_type = self.lib.XInternAtom(self.display, b"_NET_WM_STATE", 0)
        event.xclient.format = 32
        event.xclient.data[0] = 1 if on else 0
        event.xclient.data[1] = self.lib.XInternAtom(self.display, b"_NET_WM_STATE_MAXIMIZED_VERT", 0)
        event.xclient.data[2] = self.lib.XInternAtom(self.display, b"_NET_WM_STATE_MAXIMIZED_HORZ", 0)
        event.xclient.data[3] = 1
        root = self.lib.XDefaultRootWindow(self.display)
        self.lib.XSendEvent(self.display, root, 0, (1 << 20) | (1 << 19), ctypes.byref(event))
        self.lib.XFlush(self.display)


def xdotool(*args):
    done = subprocess.run(["xdotool", *map(str, args)], capture_output=True, text=True, timeout=20)
    return done.stdout.strip() if done.returncode == 0 else None


def visible_window(title="Kelvo"):
    found = xdotool("search", "--onlyvisible", "--name", "^%s$" % title)
    return int(found.split()[0]) if found else None


def geometry(window):
    """(x, y, width, height) of the window as the window manager placed it."""
    text = xdotool("getwindowgeometry", "--shell", window)
    if not text:
        return None
    values = dict(line.split("=", 1) for line in text.splitlines() if "=" in line)
    return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])


# --- The program --------------------------------------------------------------------------------------


class Life:
    def __init__(self, program, root, crm_url, screenshots):
        self.program = program
        self.root = root
        self.crm_url = crm_url
        self.screenshots = screenshots
        self.running = []
        runtime = os.path.join(root, "runtime")
        os.makedirs(runtime, mode=0o700)
        self.env = dict(os.environ)
        self.env.update({
            "HOME": root,
            "XDG_CONFIG_HOME": os.path.join(root, "config"),
            "XDG_DATA_HOME": os.path.join(root, "data"),
            "XDG_RUNTIME_DIR": runtime,
            "KELVO_LOG": "info",
            "NO_AT_BRIDGE": "1",
        })
        self.env.pop("LOCALAPPDATA", None)
        self.env.pop("KELVO_URL", None)
        self.log_path = os.path.join(root, "data", "KelvoDesktop", "kelvo.log")
        self.state_path = os.path.join(root, "config", IDENTIFIER, ".window-state.json")

    def log(self):
        try:
            with open(self.log_path, encoding="utf-8", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def start(self, *args):
        process = subprocess.Popen([self.program, *args], env=self.env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.PIPE)
        self.running.append(process)
        return process

    def start_first(self):
        setups = self.log().count(SETUP_LINE)
        process = self.start("--url", self.crm_url)
        wait_for("set-up", lambda: self.log().count(SETUP_LINE) > setups or process.poll() is not None)
        if process.poll() is not None:
            raise Failure("the program ended at start: %s" % process.stderr.read().decode(errors="replace"))
        return process, wait_for("the main window", visible_window)

    def end(self, process, sig):
        process.send_signal(sig)
        try:
            return process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            raise Failure("the program did not end after signal %d" % sig)

    def state(self):
        with open(self.state_path, encoding="utf-8") as f:
            return json.load(f)["main"]

    def screenshot(self, name):
        os.makedirs(self.screenshots, exist_ok=True)
        subprocess.run(["import", "-window", "root", os.path.join(self.screenshots, name)], timeout=30)

    def kill_all(self):
        for process in self.running:
            if process.poll() is None:
                process.kill()
                process.wait()


def check(condition, text):
    if not condition:
        raise Failure(text)
    print("ok:", text)


def run(life, x11):
    first, window = life.start_first()
    xdotool("windowsize", window, 1000, 700)
    xdotool("windowmove", window, 120, 80)
    wait_for("the new size and place", lambda: geometry(window) == (120, 80, 1000, 700))

    # A second start while the first runs: handed over, ended with 0, the first window brought forward.
    xdotool("windowminimize", window)
    wait_for("the window minimized", lambda: visible_window() is None)
    hand_overs = life.log().count(HAND_OVER_LINE)
    started = time.monotonic()
    second = life.start("--url", "https://crm.example.invalid/x?token=secret")
    code = second.wait(timeout=20)
    check(code == 0, "the second start ends with code 0 (after %.1f s)" % (time.monotonic() - started))
    wait_for("the hand-over line", lambda: life.log().count(HAND_OVER_LINE) > hand_overs)
    check('%s args=3 url="https://crm.example.invalid/x"' % HAND_OVER_LINE in life.log(),
          "the first instance logs the hand-over with the address without its query")
    check(wait_for("the window shown again", visible_window) == window, "the first window is shown again")
    wait_for("the window focused", lambda: xdotool("getactivewindow") == str(window))
    check(first.poll() is None, "one instance keeps running")
    time.sleep(1)  # let the page draw for the picture
    life.screenshot("second-start.png")

    # Maximize, then quit with SIGTERM: the exit hooks write the state.
    x11.set_maximized(window, True)
    wait_for("the window maximized", lambda: (geometry(window) or (0, 0, 0, 0))[2] > 1000)
    check(life.end(first, signal.SIGTERM) == 0, "SIGTERM ends the program with code 0")
    check("sonlandırma sinyali alındı, çıkılıyor signal=SIGTERM" in life.log(), "the quit signal is logged")
    saved = life.state()
    check(saved["maximized"] and saved["visible"], "the saved state is maximized and visible")
    check((saved["width"], saved["height"], saved["prev_x"], saved["prev_y"]) == (1000, 700, 120, 80),
          "the size and place before maximizing are kept: %s" % saved)

    # Start again: maximized; un-maximized it returns to where it was.
    third, window = life.start_first()
    wait_for("the window maximized again", lambda: (geometry(window) or (0, 0, 0, 0))[2] > 1000)
    x11.set_maximized(window, False)
    check(wait_for("the earlier size and place", lambda: geometry(window) == (120, 80, 1000, 700), 15),
          "un-maximized, the window is back at 120,80 in 1000x700")

    # A guard left by a killed instance does not stop the next start, which takes hand-overs again.
    third.kill()
    third.wait()
    fourth, window = life.start_first()
    hand_overs = life.log().count(HAND_OVER_LINE)
    check(life.start().wait(timeout=20) == 0, "after a killed instance, the next start is first again")
    wait_for("the hand-over line", lambda: life.log().count(HAND_OVER_LINE) > hand_overs)
    check('%s args=1 url="-"' % HAND_OVER_LINE in life.log(), "a start without --url logs url \"-\"")
    check(life.end(fourth, signal.SIGINT) == 0, "SIGINT ends the program with code 0")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--screenshots", required=True)
    options = parser.parse_args()
    for tool in ("openbox", "xdotool", "import"):
        if not shutil.which(tool):
            print("missing tool: " + tool, file=sys.stderr)
            return 1
    root = tempfile.mkdtemp(prefix="kelvo-life-")
    server = CrmServer()
    wm = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                          env=dict(os.environ, HOME=root, XDG_CONFIG_HOME=os.path.join(root, "wm")))
    life = Life(options.program, root, "http://127.0.0.1:%d/" % server.port, options.screenshots)
    try:
        x11 = X11()
        wait_for("the window manager", x11.window_manager_running, 20)
        run(life, x11)
        print("lifecycle: all passed")
        return 0
    except Failure as failure:
        print("FAILED:", failure, file=sys.stderr)
        print(life.log()[-4000:], file=sys.stderr)
        return 1
    finally:
        life.kill_all()
        wm.kill()
        wm.wait()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
