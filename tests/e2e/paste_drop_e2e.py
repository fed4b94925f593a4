#!/usr/bin/python3
"""Pasting an image and dropping files into the CRM page on the real engine, as a user does it: the X
clipboard holds a PNG (xclip, as an image viewer's copy leaves it) and the user presses Ctrl+V in a text
field; files are dragged with the X pointer from another program's window (drag_source.py, as from a file
manager) and let go over the page. The engine hands the page neither (its own paste and drop events come
empty), so the page script asks the program, which read the clipboard's image and recorded the drop, and
the page's own handlers get the image and the files whole. A drag that starts in the page itself is no
drop from outside, whatever file addresses it carries (see harness.py)."""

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
  show(files);
}
// What the page got, as a person sees it: each file's name, and the images themselves.
function show(files) {
  var list = document.getElementById("got");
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
// The engine's own drop stops at the page script when it carries no files: seen here, on the window.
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


def invoke(app, command):
    """The page script's own call (in the program's script world of the page)."""
    return app.shell_eval('return await window.__kelvoInvoke("%s", {});' % command)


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
        check(engine and engine["files"] == 0, "the engine handed the page the files itself: %r" % engine)
        got = [(f["name"], f["type"], base64.b64decode(f["data"])) for f in bridged["files"]]
        check(got == [("not defteri.txt", "text/plain", "ilk satır\n".encode()), ("Çizim.PNG", "image/png", png)],
              "dropped files as the page got them: %r" % got)
        app.wait_log("dosyalar bırakıldı")
        check(invoke(app, "dropped_files") == [], "the drop was handed out twice")
        harness.time.sleep(1.0)
        app.screenshot("drop-files")
    finally:
        harness.stop(source)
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
    harness.wait_for("the page's drop to reach the program", desk.deadline.within(20),
                     lambda: (app.shell_eval("return window.__kelvoLastDrop || null;") or {}).get("type") == "bridge")
    check(app.shell_eval("return window.__kelvoLastDrop.delivered;") == 0, "the page was handed a file of its drag")
    check("dosyalar bırakıldı" not in app.log(), "the page's own drag was recorded as a drop")
    app.close()


if __name__ == "__main__":
    sys.exit(harness.main())
