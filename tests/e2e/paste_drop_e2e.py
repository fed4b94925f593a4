#!/usr/bin/python3
"""Pasting an image and dropping files into the CRM page on the real engine, as a user does it: the X
clipboard holds a PNG (xclip, as an image viewer's copy leaves it) and the user presses Ctrl+V in a text
field; files are dragged with the X pointer from another program's window (drag_source.py, as from a file
manager) and let go over the page, slowly or at once after a movement. The engine hands the page neither
(its own paste event comes empty; a drop of files it would open as an address where the page had not taken
the drag), so the program reads the clipboard's image and takes the drop from the engine, the page script
asks for the image or for that drop's files, and the page's own handlers get the image and the files
whole, each drop's alone. A drag that starts in the page itself is no drop from outside, whatever file
addresses it carries (see harness.py)."""

import base64
import os
import struct
import subprocess
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import BAR_HEIGHT, CRM_BG, check, near  # noqa: E402

# The page: a text field that takes pastes, a drop zone and a link-like element the page lets be dragged
# with file addresses of its own choosing. Every paste and drop the page's handlers get is reported, with
# its files read whole.
PAGE_BODY = """
<textarea id="field" style="position:absolute;left:24px;top:120px;width:320px;height:120px"></textarea>
<div id="zone" style="position:absolute;left:420px;top:120px;width:520px;height:360px;background:#cbd5e1">
  Dosyaları buraya bırakın</div>
<div id="got" style="position:absolute;left:960px;top:120px;width:300px;font-size:14px"></div>
<div id="lure" draggable="true" style="position:absolute;left:24px;top:320px;width:200px;height:60px;
  background:#fde68a">Sürükle</div>
<script>
function base64Of(buffer) {
  var bytes = new Uint8Array(buffer), text = "";
  for (var i = 0; i < bytes.length; i++) text += String.fromCharCode(bytes[i]);
  return btoa(text);
}
async function report(name, ev, transfer) {
  var files = [];
  for (var i = 0; i < transfer.files.length; i++) files.push(transfer.files[i]);
  var read = [];
  for (var k = 0; k < files.length; k++)
    read.push({name: files[k].name, type: files[k].type, data: base64Of(await files[k].arrayBuffer())});
  window.__e2e.report(name + (ev.isTrusted ? "-engine" : "-bridge"), {types: Array.from(transfer.types), files: read});
  show(name, files);
}
// What the page got, as a person sees it: each paste or drop with files under a heading of its own, each
// file's name, and the images themselves.
var shown = 0;
function show(name, files) {
  if (files.length === 0) return;
  var list = document.getElementById("got");
  var heading = document.createElement("div");
  heading.textContent = name + " " + (++shown) + ":";
  heading.style.cssText = "font-weight:bold;margin-top:6px";
  list.appendChild(heading);
  files.forEach(function (file) {
    var row = document.createElement("div");
    row.textContent = file.name + " (" + file.type + ", " + file.size + " B)";
    list.appendChild(row);
    if (file.type.indexOf("image/") === 0) {
      var img = document.createElement("img");
      img.src = URL.createObjectURL(file);
      img.style.cssText = "width:96px;image-rendering:pixelated;border:1px solid #334155";
      list.appendChild(img);
    }
  });
}
document.getElementById("field").addEventListener("paste", function (ev) { report("paste", ev, ev.clipboardData); });
// A drop the engine hands the page itself (the program takes every drop of files from it): seen here.
window.addEventListener("drop", function (ev) {
  if (ev.isTrusted) window.__engineDrop = {types: Array.from(ev.dataTransfer.types), files: ev.dataTransfer.files.length};
}, true);
var zone = document.getElementById("zone");
zone.addEventListener("dragover", function (ev) { ev.preventDefault(); });
zone.addEventListener("drop", function (ev) { ev.preventDefault(); report("drop", ev, ev.dataTransfer); });
document.getElementById("lure").addEventListener("dragstart", function (ev) {
  ev.dataTransfer.setData("text/uri-list", window.__lureUris || "");
  ev.dataTransfer.setData("text/plain", "sürüklenen");
  window.__dragStarted = true;
});
</script>
"""


def small_png(width=3, height=2):
    """A PNG of a few distinct pixels."""
    rows = b"".join(b"\0" + b"".join(bytes((x * 80 % 256, y * 120 % 256, 200)) for x in range(width))
                    for y in range(height))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")


def start_on_page(desk):
    desk.server.route("/", harness.crm_page(body=PAGE_BODY))
    app = desk.start_ready(log_filter="debug", inspect=True)
    page = app.page("/")
    app.wait_drawn("the CRM page", lambda s: near(s.pixel(s.width - 20, s.height - 20), CRM_BG))
    return app, page


def drag(desk, start, end, steps=40, started=None):
    """Presses the first button at start (screen coordinates), moves in steps to end and lets go there;
    started: a probe that is waited for (the button held) once the pointer has left the start."""
    x11 = desk.display.x11
    x11.move(*start)
    x11.button(True)
    for step in range(1, steps + 1):
        x11.move(start[0] + (end[0] - start[0]) * step // steps, start[1] + (end[1] - start[1]) * step // steps)
        harness.time.sleep(0.03)
        if step == 5 and started:
            harness.wait_for("the drag to start", desk.deadline.within(20), started)
    harness.time.sleep(0.3)
    x11.button(False)


def quick_drag(desk, start, over, end, heard):
    """Presses the first button at start, moves in steps to over (a place of the page that takes no drop)
    until heard() says the page hears the drag there, then moves to end and lets go in the same instant,
    as a hurried hand does: the last movement reaches neither the source's next position nor the page."""
    x11 = desk.display.x11
    x11.move(*start)
    x11.button(True)
    steps = 12
    for step in range(1, steps + 1):
        x11.move(start[0] + (over[0] - start[0]) * step // steps, start[1] + (over[1] - start[1]) * step // steps)
        harness.time.sleep(0.03)
    harness.wait_for("the page to hear the drag", desk.deadline.within(20), heard)
    x11.move(*end)
    x11.button(False)


def drag_source(desk, *files):
    """Another program's window (drag_source.py, as a file manager) at the display's right, offering the
    files."""
    source = harness.spawn([sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)), "drag_source.py"),
                            "1300", "100"] + list(files),
                           env=dict(os.environ, DISPLAY=desk.display.name, GDK_BACKEND="x11", NO_AT_BRIDGE="1"),
                           output=subprocess.PIPE)
    harness.wait_for("the drag source's window", desk.deadline.within(30),
                     lambda: desk.display.x11.find("Kelvo e2e drag source"))
    harness.time.sleep(0.5)
    return source


def reports(desk, name):
    with desk.server.lock:
        return [r["value"] for r in desk.server.reports if r.get("name") == name]


def dropped(desk, count):
    """The files of the page's count-th bridged drop, as (name, bytes), once it has come."""
    got = harness.wait_for("drop %d to reach the page" % count, desk.deadline.within(20),
                           lambda: reports(desk, "drop-bridge")[count - 1:count])
    return [(f["name"], base64.b64decode(f["data"])) for f in got[0]["files"]]


def invoke(app, command, args="{}"):
    """The page script's own call (in the program's script world of the page)."""
    return app.shell_eval('return await window.__kelvoInvoke("%s", %s);' % (command, args))


@harness.scenario("paste-image")
def paste_image(desk):
    check(harness.shutil.which("xclip"), "xclip is missing")
    app, page = start_on_page(desk)
    png = small_png()
    path = os.path.join(desk.dir, "kopya.png")
    with open(path, "wb") as f:
        f.write(png)
    check(invoke(app, "clipboard_image") is None, "an image before anything was copied")
    clip = harness.spawn(["xclip", "-selection", "clipboard", "-t", "image/png", "-i", path, "-loops", "0", "-quiet"],
                         env=dict(os.environ, DISPLAY=desk.display.name))
    try:
        harness.wait_for("the clipboard to hold the image", desk.deadline.within(15),
                         lambda: invoke(app, "clipboard_image") == base64.b64encode(png).decode())
        app.click(100, BAR_HEIGHT + 170)
        harness.time.sleep(0.3)
        desk.display.x11.keys("Control_L", "v")
        # The engine's own paste event carries no image; the page script's carries it, byte for byte.
        engine = desk.server.wait_report("paste-engine", desk.deadline.within(20))
        check(engine["files"] == [], "the engine handed the page the image itself: %r" % engine)
        bridged = desk.server.wait_report("paste-bridge", desk.deadline.within(20))
        check(len(bridged["files"]) == 1, "pasted files: %r" % bridged)
        pasted = bridged["files"][0]
        check(pasted["type"] == "image/png" and pasted["name"].startswith("pano-") and pasted["name"].endswith(".png"),
              "pasted file %r" % pasted)
        check(base64.b64decode(pasted["data"]) == png, "the pasted bytes differ from the copied image")
        harness.time.sleep(1.0)
        app.screenshot("paste-image")
    finally:
        harness.stop(clip)
    app.close()


@harness.scenario("drop-files")
def drop_files(desk):
    app, page = start_on_page(desk)
    folder = os.path.join(desk.dir, "belgeler")
    os.makedirs(folder)
    note, picture = os.path.join(folder, "not defteri.txt"), os.path.join(folder, "Çizim.PNG")
    with open(note, "w", encoding="utf-8") as f:
        f.write("ilk satır\n")
    png = small_png(4, 4)
    with open(picture, "wb") as f:
        f.write(png)
    source = harness.spawn([sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)), "drag_source.py"),
                            "1300", "100", note, picture],
                           env=dict(os.environ, DISPLAY=desk.display.name, GDK_BACKEND="x11", NO_AT_BRIDGE="1"),
                           output=subprocess.PIPE)
    try:
        harness.wait_for("the drag source's window", desk.deadline.within(30),
                         lambda: desk.display.x11.find("Kelvo e2e drag source"))
        harness.time.sleep(0.5)
        wx, wy, _, _ = app.geometry()
        drag(desk, (1340, 140), (wx + 600, wy + BAR_HEIGHT + 300))
        bridged = desk.server.wait_report("drop-bridge", desk.deadline.within(20))
        engine = page.eval("return window.__engineDrop || null;")
        check(engine is None, "the engine dropped the files itself: %r" % engine)
        got = [(f["name"], f["type"], base64.b64decode(f["data"])) for f in bridged["files"]]
        check(got == [("not defteri.txt", "text/plain", "ilk satır\n".encode()), ("Çizim.PNG", "image/png", png)],
              "dropped files as the page got them: %r" % got)
        app.wait_log("dosyalar bırakıldı")
        number = app.shell_eval("return window.__kelvoLastDrop.drop;")
        check(invoke(app, "dropped_files", '{"drop": %d}' % number) == [], "the drop was handed out twice")
        harness.time.sleep(1.0)
        app.screenshot("drop-files")
    finally:
        harness.stop(source)
    app.close()


@harness.scenario("quick-drop")
def quick_drop(desk):
    """A drop let go at once after a movement reaches the page at the place it was let go, with its file
    alone; the next drop, of another file, hands the page that file alone."""
    app, page = start_on_page(desk)
    first, second = os.path.join(desk.dir, "teklif.txt"), os.path.join(desk.dir, "sözleşme.pdf")
    with open(first, "w", encoding="utf-8") as f:
        f.write("ilk belge\n")
    with open(second, "wb") as f:
        f.write(b"%PDF-1.4 ikinci belge\n")
    wx, wy, _, _ = app.geometry()
    zone = (wx + 600, wy + BAR_HEIGHT + 300)

    def heard():
        seen = app.shell_eval("return window.__kelvoLastDrop || null;") or {}
        return seen.get("type") == "dragover"

    source = drag_source(desk, first)
    try:
        quick_drag(desk, (1340, 140), (wx + 200, wy + BAR_HEIGHT + 600), zone, heard)
        check(dropped(desk, 1) == [("teklif.txt", "ilk belge\n".encode())], "the quick drop: %r" % dropped(desk, 1))
        harness.time.sleep(0.5)
        app.screenshot("drop-quick")
    finally:
        harness.stop(source)
    source = drag_source(desk, second)
    try:
        drag(desk, (1340, 140), zone)
        got = dropped(desk, 2)
        check(got == [("sözleşme.pdf", b"%PDF-1.4 ikinci belge\n")], "the slow drop after it handed the page %r" % got)
        harness.time.sleep(0.5)
        app.screenshot("drop-after-quick")
    finally:
        harness.stop(source)
    check("izin verilmeyen şema" not in app.log(), "the engine tried to open a dropped file's address")
    check(page.eval("return typeof window.__kelvoDropped;") == "undefined", "the page sees the drops' hook")
    check(len(reports(desk, "drop-bridge")) == 2, "drops the page got: %r" % reports(desk, "drop-bridge"))
    app.close()


@harness.scenario("page-drag")
def page_drag(desk):
    """A page that lets the user drag something of its own, carrying file addresses, gets no file read."""
    app, page = start_on_page(desk)
    secret = os.path.join(desk.dir, "gizli.txt")
    with open(secret, "w") as f:
        f.write("gizli\n")
    page.eval('window.__lureUris = "file://%s\\r\\n";' % secret)
    wx, wy, _, _ = app.geometry()
    drag(desk, (wx + 100, wy + BAR_HEIGHT + 350), (wx + 600, wy + BAR_HEIGHT + 300),
         started=lambda: page.eval("return window.__dragStarted === true;"))
    # The drop is the page's own, as the engine hands it over, and nothing is read for it.
    engine = desk.server.wait_report("drop-engine", desk.deadline.within(20))
    check(engine["files"] == [], "the page's drag carried files: %r" % engine)
    check((app.shell_eval("return window.__kelvoLastDrop || null;") or {}).get("type") == "drop",
          "the page script took the page's drop further: %r" % app.shell_eval("return window.__kelvoLastDrop;"))
    check("dosyalar bırakıldı" not in app.log(), "the page's own drag was recorded as a drop")
    app.close()


if __name__ == "__main__":
    sys.exit(harness.main())
