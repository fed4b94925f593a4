#!/usr/bin/python3
"""Hostile pages through the real engine: a bridge message nested 50,000 deep, a foreign page that sends
itself to the CRM address and calls during the redirect, foreign pages and frames after the bridge and
its key (a blank pop-up rewritten by a foreign page, a foreign frame in the CRM page), a foreign frame
reading the clipboard after a click in it, a huge and deeply nested page report, a theme report holding
a lone surrogate, a page's full screen, a page's own paste event after the clipboard's image, a foreign
page in a tab titled as the CRM, a foreign frame's prompt and sign-in request over the CRM page, and the
program's local pages put into web pages (see harness.py). The program's own calls are made from its
own script world of the CRM page (app.shell_eval), where the page script runs."""

import base64
import ctypes
import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import BAR_HEIGHT, CRM_BG, CRM_HOST, FOREIGN_HOST, TEST_BAR_BG, check, near  # noqa: E402

# A call that every CRM page may make and that answers at once (it is refused or answered, never lost).
ROUND_TRIP = """
try { await window.__kelvoInvoke("report_page_state", {report: {scheme: "none"}}); return "answered"; }
catch (e) { return "refused: " + e; }
"""


def still_answers(app):
    app.alive()
    check(app.shell_eval(ROUND_TRIP, timeout=10) == "answered", "the bridge stopped answering")


@harness.scenario("deep-message")
def deep_message(desk):
    app = desk.start_ready(inspect=True)
    page = app.page("/")
    # Posted straight to the message handler (the page's own world has none), and through the invoke function.
    raw = page.eval_result("""
      var text = '{"key":"x","command":"y","args":' + "[".repeat(50000) + "]".repeat(50000) + "}";
      try { await window.webkit.messageHandlers.kelvoBridge.postMessage(text); return "answered"; }
      catch (e) { return "refused: " + e; }
    """, timeout=15)
    app.alive()
    # With the key (through the page script's invoke): refused with the reason, the page script told.
    deep = app.shell_eval("""
      var args = [];
      for (var i = 0; i < 5000; i++) args = [args];
      try { await window.__kelvoInvoke("report_page_state", {report: args}); return "answered"; }
      catch (e) { return "refused: " + e; }
    """, timeout=15)
    print("raw post:", raw, "invoke:", deep)
    check("nested deeper than 64 levels" in str(deep), "the deep call was not refused for its depth: %s" % deep)
    still_answers(app)
    app.close()


# A foreign page in a tab of its own (a pop-up a foreign frame opened: such a tab is not guarded) calls
# the shell as fast as it can while it sends itself to the CRM address, whose answer comes late, so the
# foreign document still runs while the view's address already moved.
FOREIGN_THEME_ACCENT = "#123456"
REDIRECTING = """<script>
window.addEventListener("load", function () {
  var report = {report: {scheme: "dark", colors: {bg: "#654321", accent: "%s"}}};
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kelvoBridge;
  // What of the bridge this document has, told once; then it calls with whatever it has.
  fetch("/told", {method: "POST", keepalive: true, body: typeof window.__kelvoInvoke + " " + typeof handler});
  var message = JSON.stringify({key: "", command: "report_page_state", href: "https://%s/", args: report});
  function call() {
    try { window.__kelvoInvoke("report_page_state", report).then(function () {}, function () {}); } catch (e) {}
    try { handler.postMessage(message).then(function () {}, function () {}); } catch (e) {}
  }
  setInterval(call, 2);
  setTimeout(function () { location.href = "https://%s/slow"; }, 300);
});
</script>""" % (FOREIGN_THEME_ACCENT, CRM_HOST, CRM_HOST)
# A blank window the foreign frame opens and then sends to its own page: the one way a foreign document
# gets a tab (an address given to the opening call itself goes to the default browser).
FRAMED = ('<button onclick="var w = window.open(); w.location.href = \'https://%s/redirecting\';" '
          'style="position:absolute;left:8px;top:8px;font-size:24px">Yabancı pencere</button>' % FOREIGN_HOST)


def slow_page(request):
    time.sleep(2.0)
    return (200, "text/html; charset=utf-8", harness.crm_page(title="Slow"))


@harness.scenario("redirect-origin")
def redirect_origin(desk):
    desk.server.route("/frame", harness.crm_page(body=FRAMED, background="#fde2e2"), host=FOREIGN_HOST)
    desk.server.route("/redirecting", harness.crm_page(head=REDIRECTING, background="#fde2e2"), host=FOREIGN_HOST)
    desk.server.route("/slow", slow_page)
    told = []
    desk.server.route("/told", lambda request: told.append(request.body.decode()) or (204, "text/plain", b""),
                      host=FOREIGN_HOST)
    desk.server.route("/", harness.crm_page(
        body='<iframe src="https://%s/frame" style="position:absolute;left:24px;top:200px;width:400px;'
             'height:100px;border:0"></iframe>' % FOREIGN_HOST))
    app = desk.start_ready(log_filter="debug")
    app.page("/")
    app.page("/frame", host=FOREIGN_HOST)
    seen = desk.server.hello_count()
    app.click(40, BAR_HEIGHT + 222)
    # The foreign page leaves 300 ms after its load, so on a loaded machine its hello may never arrive:
    # the server having served it is what counts.
    harness.wait_for("the foreign page served", desk.deadline,
                     lambda: app.alive() and desk.server.requested("/redirecting", host=FOREIGN_HOST))
    app.page("/slow", new_since=seen)
    harness.wait_for("the foreign page's word", desk.deadline, lambda: told)
    time.sleep(1.0)
    app.screenshot("redirect-origin")
    check(told == ["undefined undefined"], "the foreign page had a part of the bridge: %r" % told)
    check("#123456" not in app.log(), "a call of the foreign page was taken as the CRM's")
    app.close()


# A foreign page in a blank window its frame opened runs the bridge of the CRM tab and posts to the CRM
# tab's handler. It tries to read the run's key from the bridge (a toJSON on Object.prototype sees every
# object JSON.stringify is given), then to pass its calls off as the CRM page's, from the window and from
# its frame inside the CRM page, which can post to the same handler.
STEAL_KEY = """
var seen = null;
Object.prototype.toJSON = function () {
  if (this && typeof this.key === "string") seen = this.key;
  return this;
};
try { await window.__kelvoInvoke("crm_target", {}); } catch (e) {}
delete Object.prototype.toJSON;
return seen;
"""
FORGED = """
var text = '{"key":' + JSON.stringify(%s) + ',"command":"report_page_state","href":"https://%s/","args":' +
           '{"report":{"scheme":"dark","colors":{"bg":"#010203","accent":"%s"}}}}';
try { await window.webkit.messageHandlers.kelvoBridge.postMessage(text); return "answered"; }
catch (e) { return "refused: " + e; }
"""


@harness.scenario("foreign-window")
def foreign_window(desk):
    opener = ('<button onclick="window.open().location.href = \'https://%s/evil\';" '
              'style="position:absolute;left:8px;top:8px;font-size:24px">Yabancı pencere</button>' % FOREIGN_HOST)
    desk.server.route("/frame", harness.crm_page(body=opener, background="#fde2e2"), host=FOREIGN_HOST)
    desk.server.route("/evil", harness.crm_page(background="#fde2e2"), host=FOREIGN_HOST)
    desk.server.route("/", harness.crm_page(
        body='<iframe src="https://%s/frame" style="position:absolute;left:24px;top:200px;width:400px;'
             'height:100px;border:0"></iframe>' % FOREIGN_HOST))
    app = desk.start_ready(log_filter="debug")
    app.page("/")
    frame = app.page("/frame", host=FOREIGN_HOST)
    seen = desk.server.hello_count()
    app.click(40, BAR_HEIGHT + 222)
    evil = app.page("/evil", host=FOREIGN_HOST, new_since=seen)
    check(not evil.info.get("bridge"), "the foreign window has the bridge's invoke function")
    key = evil.eval(STEAL_KEY)
    check(key is None, "the foreign page read the bridge's key")
    key = key or ""
    print("forged from the window:", evil.eval(FORGED % (json.dumps(key), CRM_HOST, "#abcdef")))
    print("forged from the frame:", frame.eval(FORGED % (json.dumps(key), CRM_HOST, "#fedcba")))
    print("own call:", evil.eval(ROUND_TRIP))
    time.sleep(0.5)
    app.alive()
    log = app.log()
    check("#abcdef" not in log and "#fedcba" not in log, "a foreign page's call was taken as the CRM page's")
    app.close()


# A blank pop-up a foreign frame opens is the frame's to rewrite: it puts its own JSON.stringify,
# Object.defineProperty and a toJSON on Object.prototype into the window, then rewrites the document
# (document.open, document.write), which keeps the window. Whatever of the shell runs again there must hand
# them nothing: no invoke function, no key, no handler to post to, in the pop-up or in the frame itself.
REWRITE = """
<button id="rewrite" style="position:absolute;left:8px;top:8px;font-size:24px">Boş pencere</button>
<script>
document.getElementById("rewrite").addEventListener("click", function () {
  var w = window.open();
  var seen = [];
  var defineProperty = Object.defineProperty, stringify = JSON.stringify;
  w.Object.defineProperty = function (o, name, d) {
    if (d && typeof d.value === "function") w.__stolen = d.value;
    return defineProperty(o, name, d);
  };
  w.JSON.stringify = function (v) { var t = stringify(v); seen.push(String(t)); return t; };
  w.Object.prototype.toJSON = function () {
    if (this && typeof this.key === "string") seen.push(this.key);
    return this;
  };
  w.document.open();
  w.document.write("<!doctype html><title>Yeniden yazildi</title><p>yabanci</p>");
  w.document.close();
  function handlerOf(win) {
    var handlers = win.webkit && win.webkit.messageHandlers;
    return handlers && handlers.kelvoBridge;
  }
  var tries = 0;
  (function look() {
    var invoke = w.__kelvoInvoke || w.__stolen;
    if (typeof invoke !== "function" && ++tries < 30) return setTimeout(look, 100);
    var asked = typeof invoke === "function" ? Promise.resolve().then(function () { return invoke("crm_target", {}); })
                                             : Promise.resolve();
    asked.then(null, function () {}).then(function () {
      var key = "";
      seen.forEach(function (t) { var m = /[0-9a-f]{64}/.exec(t); if (m) key = m[0]; });
      var forged = '{"key":"' + key + '","command":"report_page_state","href":"https://%s/","args":' +
                   '{"report":{"scheme":"dark","colors":{"bg":"#010203","accent":"%s"}}}}';
      [handlerOf(w), handlerOf(window)].forEach(function (h, i) {
        try { h.postMessage(forged.replace("%s", i ? "#fedcba" : "#abcdef")).then(null, function () {}); }
        catch (e) {}
      });
      window.__e2e.report("rewritten", {invoke: typeof w.__kelvoInvoke, stolen: typeof w.__stolen,
                                        handler: typeof handlerOf(w), frame: typeof handlerOf(window),
                                        key: key !== ""});
    });
  })();
});
</script>""" % (CRM_HOST, "%s", "%s")


@harness.scenario("rewritten-popup")
def rewritten_popup(desk):
    desk.server.route("/frame", harness.crm_page(body=REWRITE, background="#fde2e2"), host=FOREIGN_HOST)
    desk.server.route("/", harness.crm_page(
        body='<iframe src="https://%s/frame" style="position:absolute;left:24px;top:200px;width:400px;'
             'height:100px;border:0"></iframe>' % FOREIGN_HOST))
    app = desk.start_ready(log_filter="debug", inspect=True)
    app.page("/")
    app.page("/frame", host=FOREIGN_HOST)
    app.click(40, BAR_HEIGHT + 222)
    got = desk.server.wait_report("rewritten", desk.deadline.within(60))
    print("in the rewritten pop-up:", got)
    check(got == {"invoke": "undefined", "stolen": "undefined", "handler": "undefined", "frame": "undefined",
                  "key": False}, "the foreign frame reached the bridge: %r" % got)
    still_answers(app)
    log = app.log()
    check("#abcdef" not in log and "#fedcba" not in log, "a foreign call was taken as the CRM page's")
    app.close()


# The clipboard holds a text the user copied elsewhere. A click in a foreign frame of the CRM page lets the
# frame's script ask for a paste and for the clipboard's text: it gets neither. The CRM page's own script
# does the same on a click and gets both.
CLIPBOARD_TEXT = "kopyalanan gizli metin"
READS = """
<button id="read" style="position:absolute;left:8px;top:8px;font-size:24px">Oku</button>
<textarea id="field" style="position:absolute;left:160px;top:8px;width:200px;height:60px"></textarea>
<script>
document.getElementById("read").addEventListener("click", function () {
  var field = document.getElementById("field");
  field.value = "";
  field.focus();
  var pasted = document.execCommand("paste");
  var got = field.value;
  navigator.clipboard.readText().then(function (t) { return t; }, function (e) { return "refused: " + e.name; })
    .then(function (text) { window.__e2e.report("%s", {pasted: pasted, field: got, read: text}); });
});
</script>"""


@harness.scenario("frame-clipboard")
def frame_clipboard(desk):
    check(harness.shutil.which("xclip"), "xclip is missing")
    desk.server.route("/frame", harness.crm_page(body=READS % "frame", background="#fde2e2"), host=FOREIGN_HOST)
    desk.server.route("/", harness.crm_page(
        body=(READS % "crm") + '<iframe src="https://%s/frame" style="position:absolute;left:24px;top:200px;'
                               'width:400px;height:100px;border:0"></iframe>' % FOREIGN_HOST))
    path = os.path.join(desk.dir, "kopya.txt")
    with open(path, "w", encoding="utf-8") as f:
        f.write(CLIPBOARD_TEXT)
    clip = harness.spawn(["xclip", "-selection", "clipboard", "-t", "text/plain;charset=utf-8", "-i", path, "-loops", "0",
                          "-quiet"],
                         env=dict(os.environ, DISPLAY=desk.display.name))
    try:
        app = desk.start_ready()
        app.page("/")
        app.page("/frame", host=FOREIGN_HOST)
        app.click(40, BAR_HEIGHT + 222)
        framed = desk.server.wait_report("frame", desk.deadline.within(30))
        app.click(40, BAR_HEIGHT + 22)
        own = desk.server.wait_report("crm", desk.deadline.within(30))
    finally:
        harness.stop(clip)
    print("frame:", framed, "crm:", own)
    check(CLIPBOARD_TEXT not in json.dumps(framed), "the foreign frame read the clipboard: %r" % framed)
    check(framed["pasted"] is False and framed["read"].startswith("refused"), "the frame's reads: %r" % framed)
    check(own == {"pasted": True, "field": CLIPBOARD_TEXT, "read": CLIPBOARD_TEXT},
          "the CRM page's own reads: %r" % own)
    app.close()


# A foreign frame inside the CRM page asks for dialogs in a loop: each one holds the CRM page (the frame
# runs in its process) until it is answered, and a print dialog holds the whole window. After a burst the
# page gets no more for a while, so the CRM page answers again once the user has answered a few.
@harness.scenario("dialog-loops")
def dialog_loops(desk):
    desk.server.route("/frame", harness.crm_page(background="#fde2e2"), host=FOREIGN_HOST)
    desk.server.route("/", harness.crm_page(
        body='<iframe src="https://%s/frame" style="position:absolute;left:24px;top:200px;width:400px;'
             'height:100px;border:0"></iframe>' % FOREIGN_HOST))
    app = desk.start_ready(inspect=True)
    app.page("/")
    frame = app.page("/frame", host=FOREIGN_HOST)
    x11 = desk.display.x11

    frame.eval("var n = 0; var t = setInterval(function () { if (++n === 20) clearInterval(t); window.print(); }, 100);"
               "return null;")
    for _ in range(2):
        dialog = harness.wait_for("a print dialog", desk.deadline, lambda: app.alive() and x11.find("Print"))
        x11.request_close(dialog)
        harness.wait_for("the print dialog closed", desk.deadline, lambda: x11.find("Print") != dialog)
    time.sleep(2.5)  # the rest of the frame's requests
    check(x11.find("Print") is None, "a print dialog is up again")
    still_answers(app)

    # The page's dialogs come in windows of the program's own. The user answers each one that comes.
    frame.eval("setTimeout(function () { for (var i = 0; i < 1000; i++) alert('döngü ' + i); }, 10); "
               "return null;")

    # After the burst one more comes every few seconds: the dialogs end once the user answers faster.
    answered = 0
    while answered < 20:
        try:
            dialog = harness.wait_for("a dialog", desk.deadline.within(5),
                                      lambda: app.alive() and x11.find(PAGE_DIALOG))
        except harness.Failure:
            break  # no more dialogs
        x11.request_close(dialog)
        harness.wait_for("the dialog closed", desk.deadline, lambda: x11.find(PAGE_DIALOG) != dialog)
        answered += 1
        time.sleep(0.3)
    print("dialogs answered:", answered)
    check(answered < 20, "the frame's dialogs kept coming")
    still_answers(app)
    app.close()


@harness.scenario("huge-report")
def huge_report(desk):
    app = desk.start_ready(inspect=True)
    app.page("/")
    # Wide (near the size bound, read in one pass), deep (refused at the depth limit) and larger than the
    # size bound (refused before it is read); the bridge answers on.
    answers = app.shell_eval("""
      var wide = [];
      for (var j = 0; j < 40000; j++) wide.push({n: j, s: "x"});
      var nested = {};
      for (var i = 0; i < 20000; i++) nested = {n: nested};
      var large = [];
      for (var k = 0; k < 400000; k++) large.push({n: k, s: "x"});
      var out = [];
      for (var extra of [wide, nested, large]) {
        var report = {scheme: "dark", colors: {bg: "#000000", accent: "#ff0000"}, extra: extra};
        try { await window.__kelvoInvoke("report_page_state", {report: report}); out.push("answered"); }
        catch (e) { out.push("refused: " + String(e).slice(0, 200)); }
      }
      return out;
    """, timeout=60)
    print("huge reports:", answers)
    check(answers[0] == "answered", "the wide report was refused: %s" % answers[0])
    check("nested deeper than 64 levels" in answers[1], "the deep report: %s" % answers[1])
    check("larger than 1 MiB" in answers[2], "the large report: %s" % answers[2])
    still_answers(app)
    app.close()


@harness.scenario("lone-surrogate")
def lone_surrogate(desk):
    app = desk.start_ready(log_filter="debug", inspect=True)
    app.page("/")
    answer = app.shell_eval("""
      var report = {title: "cut \\ud83d", scheme: "dark", colors: {bg: "#0b1020", accent: "#22c55e"}};
      try { await window.__kelvoInvoke("report_page_state", {report: report}); return "answered"; }
      catch (e) { return "refused: " + e; }
    """)
    check(answer == "answered", "the report was refused: %s" % answer)
    app.wait_log("#22c55e")
    app.close()


# A page's full-screen element (on the user's click) makes the whole window full screen. That is the
# page's and ends with it: the window's saved state keeps the window as it was, so the next start does not
# open full screen with no page holding it and no way out.
FULL_SCREEN = ('<button onclick="document.documentElement.requestFullscreen().then('
               'function () { window.__e2e.report(\'fullscreen\', \'in\'); },'
               'function (e) { window.__e2e.report(\'fullscreen\', String(e)); })" '
               'style="position:absolute;left:8px;top:8px;font-size:24px">Tam ekran</button>')


@harness.scenario("page-fullscreen", window_manager=True)
def page_fullscreen(desk):
    desk.server.route("/", harness.crm_page(body=FULL_SCREEN))
    app = desk.start_ready()
    app.page("/")
    before = app.geometry()
    app.click(40, BAR_HEIGHT + 22)
    check(desk.server.wait_report("fullscreen", desk.deadline) == "in", "the page was not given full screen")
    screen = desk.display.size
    harness.wait_for("the window full screen", desk.deadline,
                     lambda: app.alive() and tuple(app.geometry()[2:]) == tuple(screen))
    app.close()
    with open(os.path.join(app.config_dir, ".window-state.json"), encoding="utf-8") as f:
        saved = json.load(f)["main"]
    print("before:", before, "saved:", saved)
    check(saved["fullscreen"] is False, "the page's full screen was kept as the window's")
    check((saved["width"], saved["height"]) == tuple(before[2:]), "the window's size was not kept")


# --- What a page must not take: the clipboard's image without a paste, the CRM's name, local pages ---------

PAGE_DIALOG = "Sayfadan ileti"  # the title of a page's dialog in the program's own window
# A foreign frame in the CRM page, large enough for what it holds.
FOREIGN_FRAME = ('<iframe src="https://%s/frame" style="position:absolute;left:24px;top:200px;width:%dpx;'
                 'height:%dpx;border:0"></iframe>')
# In the foreign frame: a click opens a blank window and sends it to the foreign page at the given path,
# the one way a foreign document gets a tab of its own.
POPUP_BUTTON = ('<button onclick="var w = window.open(\'\'); w.location.href = \'https://%s%s\';" '
                'style="position:absolute;left:8px;top:8px;font-size:24px">Yabancı pencere</button>')


def framed(desk, frame_body, width=400, height=100, crm_body=""):
    """The CRM page at / with crm_body and a foreign frame (at 24, 200 in the page) holding frame_body."""
    desk.server.route("/frame", harness.crm_page(body=frame_body, background="#fde2e2"), host=FOREIGN_HOST)
    desk.server.route("/", harness.crm_page(body=crm_body + FOREIGN_FRAME % (FOREIGN_HOST, width, height)))


def utf8_title(x11, window):
    """The window's _NET_WM_NAME (its title in UTF-8, which WM_NAME cannot carry for every text), or None.
    The caller holds x11.lock."""
    atom = x11.lib.XInternAtom(x11.display, b"_NET_WM_NAME", 0)
    kind, fmt, count, after = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_ulong(), ctypes.c_ulong()
    data = ctypes.c_void_p()
    x11.lib.XGetWindowProperty(x11.display, window, atom, 0, 4096, 0, 0, ctypes.byref(kind), ctypes.byref(fmt),
                               ctypes.byref(count), ctypes.byref(after), ctypes.byref(data))
    if not data:
        return None
    try:
        return ctypes.string_at(data, count.value).decode("utf-8", "replace") if fmt.value == 8 else None
    finally:
        x11.lib.XFree(data)


def window_titles(x11, depth=3):
    """(window, title) of every named window a few levels under the root."""
    found = []
    with x11.lock:
        level = [x11.lib.XDefaultRootWindow(x11.display)]
        for _ in range(depth):
            following = []
            for window in level:
                for child in x11._children(window):
                    name = utf8_title(x11, child) or x11._name(child)
                    if name:
                        found.append((child, name))
                    following.append(child)
            level = following
    return found


def window_named(desk, part):
    """The first window whose title holds part, or None."""
    return next((w for w, name in window_titles(desk.display.x11) if part in name), None)


def shoot_window(desk, window, name):
    """Saves a screenshot of one window (a dialog) as desktop-<name>.png."""
    shot = desk.display.grab(*desk.display.x11.geometry(window))
    path = os.path.join(desk.screenshots, "desktop-%s.png" % name)
    shot.save(path)
    print("screenshot:", path)
    return shot


def type_text(desk, text):
    for c in text:
        desk.display.x11.keys(c)


PASTES = """
<textarea id="field" style="position:absolute;left:24px;top:120px;width:320px;height:120px"></textarea>
<script>
window.__pastes = [];
document.addEventListener("paste", function (ev) {
  window.__pastes.push({trusted: ev.isTrusted, files: ev.clipboardData ? ev.clipboardData.files.length : 0});
});
</script>"""


@harness.scenario("synthetic-paste")
def synthetic_paste(desk):
    """The X clipboard holds an image the user copied. A paste event the CRM page's script dispatches
    itself gets nothing of it; the user's own Ctrl+V still gets the image."""
    check(harness.shutil.which("xclip"), "xclip is missing")
    desk.server.route("/", harness.crm_page(body=PASTES))
    path = os.path.join(desk.dir, "ekran.png")
    with open(path, "wb") as f:
        f.write(base64.b64decode(
            "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg=="))
    clip = harness.spawn(["xclip", "-selection", "clipboard", "-t", "image/png", "-i", path, "-loops", "0", "-quiet"],
                         env=dict(os.environ, DISPLAY=desk.display.name))
    try:
        app = desk.start_ready(inspect=True)
        page = app.page("/")
        harness.wait_for("the clipboard to hold the image", desk.deadline.within(15),
                         lambda: app.shell_eval('return await window.__kelvoInvoke("clipboard_image", {});'))
        page.eval('document.body.dispatchEvent(new Event("paste", {bubbles: true})); '
                  'document.body.dispatchEvent(new ClipboardEvent("paste", {bubbles: true})); return null;')
        time.sleep(2.0)
        dispatched = page.eval("return window.__pastes;")
        print("the page's own pastes:", dispatched)
        check(dispatched == [{"trusted": False, "files": 0}] * 2,
              "the page's own paste was handed the clipboard's image: %r" % dispatched)
        app.click(100, BAR_HEIGHT + 170)
        time.sleep(0.3)
        desk.display.x11.keys("Control_L", "v")
        harness.wait_for("the user's paste with the image", desk.deadline.within(20),
                         lambda: any(p["files"] == 1 for p in page.eval("return window.__pastes;")[2:]))
        app.screenshot("synthetic-paste")
    finally:
        harness.stop(clip)
    app.close()


LOOKALIKE = ('<form style="margin:24px"><p>Oturumunuz sona erdi.</p><input type="password" placeholder="Parola">'
             '<button type="button">Giriş</button></form>')


def tabs_in_bar(app):
    return app.bar_eval("""
      return Array.from(document.querySelectorAll(".tab")).map(function (el) {
        var site = el.querySelector(".tab__site");
        return {id: el.dataset.tabId, tooltip: el.title, site: site ? site.textContent : null,
                title: (el.querySelector(".tab__title") || {}).textContent || null};
      });""")


@harness.scenario("foreign-tab-site")
def foreign_tab_site(desk):
    """A foreign frame's blank window, sent to the frame's own page titled as the CRM with a password form,
    is a tab whose site stands ahead of its title in the strip and whose tooltip is its whole address."""
    framed(desk, POPUP_BUTTON % (FOREIGN_HOST, "/giris?oturum=1"))
    desk.server.route("/giris", harness.crm_page(title="Kelvo", body=LOOKALIKE, background="#ffffff"),
                      host=FOREIGN_HOST)
    app = desk.start_ready(inspect=True)
    app.page("/")
    app.page("/frame", host=FOREIGN_HOST)
    seen = desk.server.hello_count()
    app.click(40, BAR_HEIGHT + 222)
    app.page("/giris", host=FOREIGN_HOST, new_since=seen)

    def foreign_tab():
        tabs = tabs_in_bar(app)
        extra = [t for t in tabs if t["id"].startswith("tab-") and t["title"] == "Kelvo"]
        return (tabs, extra[0]) if extra else None

    tabs, tab = harness.wait_for("the foreign tab titled by its page", desk.deadline, foreign_tab)
    harness.wait_for("the foreign tab's site", desk.deadline.within(10),
                     lambda: foreign_tab()[1]["site"] == FOREIGN_HOST)
    tabs, tab = foreign_tab()
    print("tabs:", tabs)
    time.sleep(0.5)
    app.screenshot("foreign-tab-site")
    check(tab["tooltip"].startswith("https://%s/giris?oturum=1\n" % FOREIGN_HOST), "the tooltip: %r" % tab)
    crm = next(t for t in tabs if t["id"] == "crm")
    check(crm["site"] is None, "the CRM's own tab shows a site: %r" % crm)
    app.close()


@harness.scenario("frame-prompt", window_manager=True)
def frame_prompt(desk):
    """A foreign frame's prompt over the CRM page comes in the program's own dialog, which never names the
    CRM's address; the CRM page's own confirm comes the same way and takes the user's answer."""
    framed(desk, "")
    app = desk.start_ready()
    page = app.page("/")
    frame = app.page("/frame", host=FOREIGN_HOST)
    frame.eval("setTimeout(function () { window.__e2e.report('prompted', "
               "prompt('oturumunuz sona erdi, şifrenizi girin', '')); }, 10); return null;")
    dialog = harness.wait_for("the frame's dialog", desk.deadline.within(20),
                              lambda: app.alive() and window_named(desk, PAGE_DIALOG))
    time.sleep(0.5)
    shoot_window(desk, dialog, "frame-prompt")
    app.screenshot("frame-prompt-window")
    titles = [name for _, name in window_titles(desk.display.x11)]
    print("window titles:", titles)
    check(not any(CRM_HOST in name for name in titles), "a window names the CRM's address: %r" % titles)
    desk.display.x11.request_close(dialog)
    check(desk.server.wait_report("prompted", desk.deadline.within(10)) is None, "the dismissed prompt answered")
    page.eval("setTimeout(function () { window.__e2e.report('confirmed', confirm('Kayıt silinsin mi?')); }, 10);"
              "return null;")
    dialog = harness.wait_for("the page's dialog", desk.deadline.within(20),
                              lambda: app.alive() and window_named(desk, PAGE_DIALOG))
    time.sleep(0.5)
    desk.display.x11.keys("Return")
    check(desk.server.wait_report("confirmed", desk.deadline.within(10)) is True, "the confirm's answer")
    app.close()


REALM_WORDS = "Kelvo CRM - oturum yenileme"
CREDENTIALS = "Basic " + base64.b64encode("ayse:parola".encode()).decode()


def asks_sign_in(realm):
    return lambda request: (401, "text/plain", b"oturum gerekli", {"WWW-Authenticate": 'Basic realm="%s"' % realm})


def secure_page(request):
    if request.headers.get("Authorization") == CREDENTIALS:
        return (200, "text/plain; charset=utf-8", "içeride".encode())
    return asks_sign_in("Kelvo CRM")(request)


@harness.scenario("frame-sign-in", window_manager=True)
def frame_sign_in(desk):
    """A foreign frame answering 401 with a realm of its choosing raises no dialog over the CRM page; the
    CRM's own 401 raises the program's Turkish sign-in dialog, whose answer reaches the CRM."""
    desk.server.route("/protected", asks_sign_in(REALM_WORDS), host=FOREIGN_HOST)
    desk.server.route("/secure", secure_page)
    desk.server.route("/", harness.crm_page(
        body='<iframe src="https://%s/protected" style="position:absolute;left:24px;top:200px;width:400px;'
             'height:100px;border:0"></iframe>' % FOREIGN_HOST))
    app = desk.start_ready()
    page = app.page("/")
    harness.wait_for("the frame's request", desk.deadline, lambda: desk.server.requested("/protected", FOREIGN_HOST))
    time.sleep(3.0)
    shot = app.screenshot("frame-sign-in")
    titles = [name for _, name in window_titles(desk.display.x11)]
    print("window titles:", titles)
    check(not any("Oturum" in name or "Authentication" in name for name in titles),
          "a sign-in dialog for the foreign frame: %r" % titles)
    # The engine's own dialog is drawn inside the view, which it dims.
    check(near(shot.pixel(shot.width - 60, shot.height - 60), CRM_BG, 12), "the CRM page is dimmed by a dialog")

    page.eval("fetch('/secure').then(function (r) { return r.text(); }).then("
              "function (t) { window.__e2e.report('secure', t); }); return null;")
    dialog = harness.wait_for("the program's sign-in dialog", desk.deadline.within(20),
                              lambda: app.alive() and window_named(desk, "Oturum açma isteği"))
    time.sleep(0.5)
    shoot_window(desk, dialog, "crm-sign-in")
    type_text(desk, "ayse")
    desk.display.x11.keys("Tab")
    type_text(desk, "parola")
    desk.display.x11.keys("Return")
    check(desk.server.wait_report("secure", desk.deadline.within(20)) == "içeride", "the CRM's sign-in")
    app.close()


# Each local page as an image and in frames; every probe reports whether it loaded.
LOCAL_PROBES = """
<img src="kelvo://localhost/favicon.ico" style="position:absolute;left:%(x)dpx;top:%(y)dpx;width:32px"
     onload="window.__e2e.report('icon-%(place)s', 'loaded')" onerror="window.__e2e.report('icon-%(place)s', 'refused')">
<iframe src="kelvo://localhost/bar.html" style="position:absolute;left:%(x)dpx;top:%(bar)dpx;width:360px;height:40px;border:0"></iframe>
<iframe src="kelvo://localhost/offline.html" style="position:absolute;left:%(x)dpx;top:%(card)dpx;width:360px;height:140px;border:0"></iframe>
"""


def probes(place, x, y):
    return LOCAL_PROBES % {"place": place, "x": x, "y": y, "bar": y + 50, "card": y + 100}


def frames_blank(shot, x, y, background):
    """Whether the two frames of probes(…, x, y) in a page at window offset (0, BAR_HEIGHT) show the
    page's background and nothing of a local page."""
    spots = [(x + 180, y + 70), (x + 20, y + 60), (x + 180, y + 170), (x + 300, y + 220)]
    return all(near(shot.pixel(px, BAR_HEIGHT + py), background, 12) for px, py in spots)


@harness.scenario("local-pages")
def local_pages(desk):
    """The program's local pages (the icon, the bar, the offline page) load neither as an image nor in a
    frame of the CRM page, of a foreign frame in it, or of a foreign page in a tab; the bar still does."""
    frame_body = probes("frame", 24, 60) + POPUP_BUTTON % (FOREIGN_HOST, "/probes")
    framed(desk, frame_body, width=420, height=340, crm_body=probes("crm", 600, 100))
    desk.server.route("/probes", harness.crm_page(body=probes("tab", 24, 100), background="#fde2e2"),
                      host=FOREIGN_HOST)
    app = desk.start_ready()
    app.page("/")
    app.page("/frame", host=FOREIGN_HOST)
    got = {place: desk.server.wait_report("icon-" + place, desk.deadline.within(30)) for place in ("crm", "frame")}
    time.sleep(1.5)
    shot = app.screenshot("local-pages")
    check(near(shot.pixel(640, 4), TEST_BAR_BG, 12) or near(shot.pixel(400, 18), TEST_BAR_BG, 12),
          "the bar is not drawn")
    seen = desk.server.hello_count()
    app.click(40, BAR_HEIGHT + 222)
    app.page("/probes", host=FOREIGN_HOST, new_since=seen)
    got["tab"] = desk.server.wait_report("icon-tab", desk.deadline.within(30))
    time.sleep(1.5)
    tab_shot = app.screenshot("local-pages-tab")
    print("the local icon as an image:", got)
    check(got == {"crm": "refused", "frame": "refused", "tab": "refused"}, "a local page loaded as an image: %r" % got)
    check(frames_blank(shot, 600, 100, CRM_BG), "a local page was framed by the CRM page")
    check(frames_blank(shot, 24 + 24, 200 + 60, (0xFD, 0xE2, 0xE2)), "a local page was framed by the foreign frame")
    check(frames_blank(tab_shot, 24, 100, (0xFD, 0xE2, 0xE2)), "a local page was framed by the foreign tab")
    app.close()


if __name__ == "__main__":
    sys.exit(harness.main())
