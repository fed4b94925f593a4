#!/usr/bin/python3
"""Hostile pages through the real engine: a bridge message nested 50,000 deep, a foreign page that sends
itself to the CRM address and calls during the redirect, foreign pages and frames after the bridge and
its key (a blank pop-up rewritten by a foreign page, a foreign frame in the CRM page), a foreign frame
reading the clipboard after a click in it, a huge and deeply nested page report, a theme report holding
a lone surrogate, and a page's full screen (see harness.py). The program's own calls are made from its
own script world of the CRM page (app.shell_eval), where the page script runs."""

import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import BAR_HEIGHT, CRM_HOST, FOREIGN_HOST, check  # noqa: E402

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

    # The page's own dialogs are drawn inside the view, which they dim; their one button sits below the
    # view's middle. The user answers each one that comes.
    frame.eval("setTimeout(function () { for (var i = 0; i < 1000; i++) alert('döngü ' + i); }, 10); "
               "return null;")
    width, height = app.geometry()[2:]

    def dimmed(shot):
        return not harness.near(shot.pixel(width - 60, height - 60), harness.CRM_BG, 12)

    # After the burst one more comes every few seconds: the dialogs end once the user answers faster.
    answered = 0
    while answered < 20:
        try:
            app.wait_drawn("a dialog", dimmed, desk.deadline.within(5))
        except harness.Failure:
            break  # no more dialogs
        app.click(width // 2, BAR_HEIGHT + (height - BAR_HEIGHT) // 2 + 57)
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


if __name__ == "__main__":
    sys.exit(harness.main())
