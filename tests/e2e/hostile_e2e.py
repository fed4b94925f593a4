#!/usr/bin/python3
"""Hostile page messages through the real engine: a bridge message nested 50,000 deep, a foreign page
that sends itself to the CRM address and calls during the redirect, a huge and deeply nested page
report, and a theme report holding a lone surrogate (see harness.py)."""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import CRM_HOST, FOREIGN_HOST, check  # noqa: E402

# A call that every CRM page may make and that answers at once (it is refused or answered, never lost).
ROUND_TRIP = """
try { await window.__kelvoInvoke("report_page_state", {report: {scheme: "none"}}); return "answered"; }
catch (e) { return "refused: " + e; }
"""


def still_answers(app, page):
    app.alive()
    check(page.eval(ROUND_TRIP, timeout=10) == "answered", "the bridge stopped answering")


@harness.scenario("deep-message", expect_fail="the host copies a deeply nested message before it checks it")
def deep_message(desk):
    app = desk.start_ready()
    page = app.page("/")
    # Posted straight to the message handler, without the key, and through the invoke function.
    raw = page.eval_result("""
      var text = '{"key":"x","command":"y","args":' + "[".repeat(50000) + "]".repeat(50000) + "}";
      try { await window.webkit.messageHandlers.kelvoBridge.postMessage(text); return "answered"; }
      catch (e) { return "refused: " + e; }
    """, timeout=15)
    app.alive()
    deep = page.eval_result("""
      var text = '{"key":"x","command":"y","args":' + "[".repeat(50000) + "]".repeat(50000) + "}";
      try { await window.__kelvoInvoke("report_page_state", JSON.parse(text).args); return "answered"; }
      catch (e) { return "refused: " + e; }
    """, timeout=15)
    print("raw post:", raw, "invoke:", deep)
    still_answers(app, page)
    app.close()


# The foreign page calls the shell as fast as it can while it sends itself to the CRM address, whose
# answer comes late, so the foreign document still runs while the view's address already moved.
FOREIGN_THEME_ACCENT = "#123456"
REDIRECTING = """<script>
window.addEventListener("load", function () {
  var report = {report: {scheme: "dark", colors: {bg: "#654321", accent: "%s"}}};
  function call() {
    try { window.__kelvoInvoke("report_page_state", report).then(function () {}, function () {}); } catch (e) {}
  }
  setInterval(call, 2);
  setTimeout(function () { location.href = "https://%s/slow"; }, 300);
});
</script>""" % (FOREIGN_THEME_ACCENT, CRM_HOST)


def slow_page(request):
    time.sleep(2.0)
    return (200, "text/html; charset=utf-8", harness.crm_page(title="Slow"))


@harness.scenario("redirect-origin", expect_fail="calls made during a redirect are judged by the view's new address")
def redirect_origin(desk):
    desk.server.route("/", harness.crm_page(head=REDIRECTING, background="#fde2e2"), host=FOREIGN_HOST)
    desk.server.route("/slow", slow_page)
    app = desk.start_ready(log_filter="debug")
    page = app.page("/")
    seen = desk.server.hello_count()
    page.eval('location.href = "https://%s/";' % FOREIGN_HOST)
    app.page("/slow", new_since=seen)
    time.sleep(1.0)
    check("accent=#123456" not in app.log() and "accent=\"#123456\"" not in app.log(),
          "a call of the foreign page was taken as the CRM's")
    app.close()


@harness.scenario("huge-report")
def huge_report(desk):
    app = desk.start_ready()
    page = app.page("/")
    answer = page.eval("""
      var nested = {};
      for (var i = 0; i < 20000; i++) nested = {n: nested};
      var wide = [];
      for (var j = 0; j < 200000; j++) wide.push(j);
      var report = {scheme: "dark", colors: {bg: "#000000", accent: "#ff0000"}, extra: nested, more: wide};
      try { await window.__kelvoInvoke("report_page_state", {report: report}); return "answered"; }
      catch (e) { return "refused: " + String(e).slice(0, 200); }
    """, timeout=30)
    print("huge report:", answer)
    still_answers(app, page)
    app.close()


@harness.scenario("lone-surrogate", expect_fail="a lone surrogate fails the whole call as a malformed message")
def lone_surrogate(desk):
    app = desk.start_ready(log_filter="debug")
    page = app.page("/")
    answer = page.eval("""
      var report = {title: "cut \\ud83d", scheme: "dark", colors: {bg: "#0b1020", accent: "#22c55e"}};
      try { await window.__kelvoInvoke("report_page_state", {report: report}); return "answered"; }
      catch (e) { return "refused: " + e; }
    """)
    check(answer == "answered", "the report was refused: %s" % answer)
    app.wait_log("#22c55e")
    app.close()


if __name__ == "__main__":
    sys.exit(harness.main())
