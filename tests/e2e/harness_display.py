"""The desktop tests' display: a private X display (XServer, Xvfb) with an optional window manager
(openbox), the X11 client that finds, grabs, clicks and closes windows (X11), screenshots (Shot), and a
headless Wayland compositor (WaylandDisplay, in harness_wayland). harness.py gives every name of this
module."""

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
from harness_sandbox import _libc, _read_line_from  # noqa: F401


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
