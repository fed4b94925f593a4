#!/usr/bin/python3
"""Page notifications and downloads on a desktop: the CRM page at the test CRM origin (HTTPS on
loopback, see harness.py) under a window manager, with a stand-in notification service and file manager
on the scenario's session bus (notification_service.py) and a sound server of its own, so the test sees
exactly what a desktop would be sent.

On the user's click the CRM page's sound plays; an extra tab's and the chat tab's sound is muted and
their notification is closed at once and never reaches the desktop. The CRM page's web notification reaches the service with
its title and body exactly as written (the body escaped, since the service reads markup there), the
program's name and desktop entry and a default action. With the extra tab in front and the window
minimized, the service's default action (the user's click) brings the window back with the CRM tab in
front and the page's click handler runs. A download from the CRM page is saved into the downloads folder,
which the program makes, and ends with a toast whose click asks the file manager to show the saved file;
the same file again is saved beside it under a name of its own, and a transfer broken off halfway ends in
one failure toast and leaves nothing behind.

A page asking for the permission at load, a service that clicks before it answers, one that holds its
answers and a new owner of the service's name: see notification_service_answers."""

import html
import io
import json
import math
import os
import struct
import sys
import time
import urllib.parse
import wave

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import xdotool  # noqa: E402
from harness import BAR_HEIGHT, CRM_BG, check, wait_for  # noqa: E402

TITLE = "Yeni mesaj <1> & \"2\""
BODY = "Ayşe: <b>merhaba</b> & hoş geldin"
EXTRA_BG = (0xDC, 0xFC, 0xE7)
CHAT_BG = (0xFE, 0xF9, 0xC3)
CHAT_ICON = (157, 18)  # the chat tab's icon in the bar, the strip's first
APP_ID = "com.marelbrook.kelvo.desktop"
PDF = b"%PDF-1.4 kelvo e2e\n" + bytes(range(256)) * 64
WM_STATE_NORMAL, WM_STATE_ICONIC = 1, 3

# On the user's first click in the page: ask for the notification permission and play a tone (both need
# the user's gesture), each answer reported to the test.
ON_CLICK = """
  document.addEventListener("click", function () {
    Notification.requestPermission().then(function (p) { window.__e2e.report("permission", p); });
    var tone = new Audio("/tone.wav");
    tone.loop = true;
    window.__tone = tone;
    tone.play().then(function () { window.__e2e.report("playing", true); },
                     function (e) { window.__e2e.report("playing", String(e)); });
  }, {once: true});
  return null;
"""


def tone():
    """Two seconds of a 440 Hz tone (WAV, 16-bit mono)."""
    out = io.BytesIO()
    with wave.open(out, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(22050)
        w.writeframes(b"".join(struct.pack("<h", int(8000 * math.sin(2 * math.pi * 440 * i / 22050)))
                               for i in range(22050 * 2)))
    return out.getvalue()


def download(page, path="/files/rapor.pdf", name="rapor.pdf"):
    """The CRM page downloads a file, as a link with the download attribute does."""
    page.eval("""
      var a = document.createElement("a");
      a.href = %s; a.download = %s;
      document.body.appendChild(a); a.click(); a.remove();
      return null;
    """ % (json.dumps(path), json.dumps(name)))


def read(path):
    with open(path, "rb") as f:
        return f.read()


def tab_area(colour):
    """A probe: the tab area (below the bar) is mostly the colour."""

    def probe(shot):
        box = (shot.width // 4, BAR_HEIGHT + 80, shot.width // 2, 40)
        return shot.count(colour, box) > box[2] * box[3] * 0.9

    return probe


def wm_state(desk, window):
    values = desk.display.x11.cardinals(window, "WM_STATE")
    return values[0] if values else None


def click_and_answer(desk, app, page):
    """The user's click in the page: its permission answer, once its tone plays (or fails to)."""
    page.eval(ON_CLICK)
    app.click(app.geometry()[2] // 2, BAR_HEIGHT + 300)
    answer = desk.server.wait_report("permission", desk.deadline, page)
    playing = desk.server.wait_report("playing", desk.deadline, page)
    check(playing is True, "the page's tone did not play: %r" % playing)
    return answer


def brief(streams):
    return [(s["index"], s["properties"].get("application.process.binary"), s.get("mute"), s.get("corked"))
            for s in streams]


def new_streams(sound, known, deadline):
    """The playback streams made since `known` (indices), once there is one."""
    return wait_for("a new playback stream", deadline,
                    lambda: [s for s in sound.streams() if s["index"] not in known])


@harness.scenario("page-notification", budget=480.0, window_manager=True)
def page_notification(desk):
    service = desk.notification_service()
    sound = desk.sound_server()
    wav = tone()
    desk.server.route("/tone.wav", lambda request: (200, "audio/wav", wav))
    desk.server.route("/opened", harness.crm_page(title="Opened", background="#dcfce7"))
    desk.server.route("/chat", harness.crm_page(title="Chat", background="#fef9c3"))
    desk.server.route("/files/rapor.pdf", lambda request: (
        200, "application/pdf", PDF, {"Content-Disposition": 'attachment; filename="rapor.pdf"'}))
    desk.server.route("/files/kesik.zip", lambda request: (
        200, "application/zip", harness.CutBody(PDF[:1000], len(PDF)),
        {"Content-Disposition": 'attachment; filename="kesik.zip"'}))
    app = desk.start_ready(env=sound.client_env(), log_filter="debug")
    window = app.window
    page = app.page("/")
    app.wait_drawn("the CRM page", tab_area(CRM_BG))

    # The CRM tab: granted, and its sound is heard.
    granted = click_and_answer(desk, app, page)
    check(granted == "granted", "the CRM page's notification permission: %r" % granted)
    crm_streams = new_streams(sound, set(), desk.deadline)
    check(not any(s.get("mute", True) for s in crm_streams), "the CRM tab's sound is muted: %r" % brief(crm_streams))
    page.eval("window.__tone.pause(); return null;")

    # An extra tab in front: refused, and its sound is muted.
    seen = desk.server.hello_count()
    page.eval('await window.__kelvoDesktop.openTab({url: "/opened", title: "Opened"}); return null;', timeout=60)
    extra = app.page("/opened", new_since=seen)
    app.wait_drawn("the extra tab in front", tab_area(EXTRA_BG))
    # The engine holds the CRM origin's permission for every view: what the tab is refused is the desktop.
    click_and_answer(desk, app, extra)
    extra_streams = new_streams(sound, {s["index"] for s in crm_streams}, desk.deadline)
    check(all(s.get("mute") for s in extra_streams), "the extra tab's sound is heard: %r" % brief(extra_streams))
    check(not any(s.get("mute", True) for s in sound.streams() if s["index"] in {c["index"] for c in crm_streams}),
          "the CRM tab's sound was muted with the extra tab's: %r" % brief(sound.streams()))
    extra.eval("window.__tone.pause(); return null;")

    # The chat tab in front, chosen in the bar: refused and muted as well.
    chat = app.page("/chat")
    app.click(*CHAT_ICON)
    app.wait_drawn("the chat tab in front", tab_area(CHAT_BG))
    known = {s["index"] for s in sound.streams()}
    click_and_answer(desk, app, chat)
    chat_streams = new_streams(sound, known, desk.deadline)
    check(all(s.get("mute") for s in chat_streams), "the chat tab's sound is heard: %r" % brief(chat_streams))
    chat.eval("window.__tone.pause(); return null;")
    # Its page notifies: closed at once, and nothing reaches the desktop.
    extra.eval("""
      var n = new Notification('Ek sekme', {body: 'sessiz'});
      n.onclose = function () { window.__e2e.report("extra closed", true); };
      n.onerror = function () { window.__e2e.report("extra closed", "error"); };
      return null;
    """)
    desk.server.wait_report("extra closed", desk.deadline, extra)

    # The CRM page's notification, as the service is sent it.
    page.eval("""
      var n = new Notification(%s, {body: %s});
      n.onshow = function () { window.__e2e.report("shown", true); };
      n.onclick = function () { window.__e2e.report("clicked", true); };
      window.__notification = n;
      return null;
    """ % (json.dumps(TITLE), json.dumps(BODY)))
    shown = service.wait_notified(desk.deadline, TITLE)
    check(shown["body"] == html.escape(BODY, quote=False), "the body as sent: %r" % shown["body"])
    check(shown["app_name"] == "Kelvo Desktop", "the application: %r" % shown["app_name"])
    check(shown["app_icon"] == APP_ID, "the icon: %r" % shown["app_icon"])
    check(shown["hints"].get("desktop-entry") == APP_ID, "the desktop entry: %r" % shown["hints"])
    check(shown["actions"][0::2] == ["default"], "the actions: %r" % shown["actions"])
    desk.server.wait_report("shown", desk.deadline, page)
    check(not any(r.get("name") == "clicked" for r in desk.server.reports), "a click before the user clicked")

    # The user's click on it, with the chat tab in front and the window minimized.
    xdotool(desk, "windowminimize", window)
    wait_for("the window minimized", desk.deadline, lambda: wm_state(desk, window) == WM_STATE_ICONIC)
    # Another client on the bus sending the service's click signal clicks nothing.
    desk.bus.emit("/org/freedesktop/Notifications", "org.freedesktop.Notifications", "ActionInvoked", "us",
                  (shown["id"], "default"))
    time.sleep(3.0)
    check(not any(r.get("name") == "clicked" for r in desk.server.reports) and
          wm_state(desk, window) == WM_STATE_ICONIC, "a click signal from another bus client was taken")
    service.invoke(shown)
    desk.server.wait_report("clicked", desk.deadline, page)
    wait_for("the window shown again", desk.deadline, lambda: wm_state(desk, window) == WM_STATE_NORMAL)
    wait_for("the window focused", desk.deadline, lambda: xdotool(desk, "getactivewindow") == str(window))
    app.wait_drawn("the CRM tab brought forward", tab_area(CRM_BG))
    check(wait_for("the CRM page visible", desk.deadline,
                   lambda: page.eval("return document.visibilityState;") == "visible"), "not visible")
    app.screenshot("page-notification-clicked")
    app.wait_log("bildirim tıklaması sayfaya iletildi", desk.deadline.within(30))

    # A download from the CRM page: saved into the downloads folder the program makes, then a toast whose
    # click asks the file manager to show the file.
    download(page)
    done = service.wait_notified(desk.deadline, "İndirme tamamlandı")
    saved = os.path.join(app.home, "Downloads", "rapor.pdf")
    check(done["body"] == html.escape("rapor.pdf \u2192 Downloads", quote=False), "the toast: %r" % done["body"])
    check(done["actions"][0::2] == ["default"], "the download toast's actions: %r" % done["actions"])
    check(read(saved) == PDF, "the saved file's bytes")
    check(not service.shown_items(), "the file manager was asked before the click")
    service.invoke(done)
    items = service.wait("the file manager's ShowItems", desk.deadline,
                         lambda records: next((r["show_items"] for r in records if "show_items" in r), None))
    check(items == ["file://" + urllib.parse.quote(saved)], "the shown items: %r" % items)

    # The same file again: saved beside the first under a name of its own, the first one kept.
    download(page)
    again = service.wait("the second download's toast", desk.deadline,
                         lambda records: [r["notify"] for r in records if "notify" in r][2:3])[0]
    check((again["summary"], again["body"]) == ("İndirme tamamlandı", "rapor (1).pdf \u2192 Downloads"),
          "the second download's toast: %r" % again)
    check(read(os.path.join(app.home, "Downloads", "rapor (1).pdf")) == PDF, "the second file's bytes")
    check(read(saved) == PDF, "the first file after the second download")
    check(sorted(os.listdir(os.path.dirname(saved))) == ["rapor (1).pdf", "rapor.pdf"],
          "the downloads folder: %r" % os.listdir(os.path.dirname(saved)))

    # A transfer broken off halfway: one toast that says so, without a click, and nothing left behind.
    download(page, "/files/kesik.zip", "kesik.zip")
    failed = service.wait("the failed download's toast", desk.deadline,
                          lambda records: [r["notify"] for r in records if "notify" in r][3:4])[0]
    check((failed["summary"], failed["body"], failed["actions"]) ==
          ("İndirme başarısız", "kesik.zip indirilemedi.", []), "the failed download's toast: %r" % failed)
    app.wait_log("indirme başarısız", desk.deadline.within(30))
    check(sorted(os.listdir(os.path.dirname(saved))) == ["rapor (1).pdf", "rapor.pdf"],
          "the downloads folder after the failed download: %r" % os.listdir(os.path.dirname(saved)))
    check("Ek sekme" not in [n["summary"] for n in service.notified()], "the extra tab's notification was shown")
    check(len(service.notified()) == 4, "notifications sent: %r" % service.notified())
    app.close()


# The CRM page asks for the permission as it loads, without a click; an iframe of another origin in it
# asks as well. Each answer is reported.
ASK_AT_LOAD = """<script>
  Notification.requestPermission().then(function (p) { window.__e2e.report("permission at load", p); });
</script>"""
FOREIGN_FRAME = ('<iframe src="https://%s/asks" style="position:absolute;left:24px;top:200px;width:300px;'
                 'height:80px;border:0"></iframe>' % harness.FOREIGN_HOST)
# An extra tab's page of the CRM origin that notifies as it loads.
NOTIFIES_AT_LOAD = """<script>
  var n = new Notification("Ek sekme", {body: "yüklenirken"});
  n.onclose = function () { window.__e2e.report("extra closed", Notification.permission); };
  n.onshow = function () { window.__e2e.report("extra shown", true); };
</script>"""


def notify_in(page, title):
    """The page creates a notification whose click, show and close it reports under the title."""
    page.eval("""
      var n = new Notification(%s, {body: "e2e"});
      n.onclick = function () { window.__e2e.report("clicked " + n.title, true); };
      n.onclose = function () { window.__e2e.report("closed " + n.title, true); };
      (window.__kept = window.__kept || []).push(n);
      return null;
    """ % json.dumps(title))


@harness.scenario("notification-service-answers", budget=360.0)
def notification_service_answers(desk):
    """A service that clicks before it answers, one that holds its answers, and a new service: no click
    is lost, the window answers the page meanwhile, and each service is asked its capabilities once."""
    service = desk.notification_service()
    desk.server.route("/", harness.crm_page(head=ASK_AT_LOAD, body=FOREIGN_FRAME))
    desk.server.route("/asks", harness.crm_page(head=ASK_AT_LOAD, background="#fde2e2"), host=harness.FOREIGN_HOST)
    desk.server.route("/notifies", harness.crm_page(head=NOTIFIES_AT_LOAD, background="#dcfce7"))
    desk.server.route("/files/rapor.pdf", lambda request: (
        200, "application/pdf", PDF, {"Content-Disposition": 'attachment; filename="rapor.pdf"'}))
    app = desk.start_ready(log_filter="debug")
    page = app.page("/")
    frame = app.page("/asks", host=harness.FOREIGN_HOST)

    # Asked at load, without a click: the CRM page is granted, the foreign frame in it is not.
    granted = desk.server.wait_report("permission at load", desk.deadline, page)
    check(granted == "granted", "the CRM page's permission asked at load: %r" % granted)
    foreign = desk.server.wait_report("permission at load", desk.deadline, frame)
    check(foreign != "granted", "the foreign frame's permission: %r" % foreign)

    # The user clicks before the service has answered: the page's click and the download's both arrive.
    service.click_first()
    notify_in(page, "Erken tıklama")
    service.wait_notified(desk.deadline, "Erken tıklama")
    desk.server.wait_report("clicked Erken tıklama", desk.deadline, page)
    download(page)
    service.wait_notified(desk.deadline, "İndirme tamamlandı")
    saved = os.path.join(app.home, "Downloads", "rapor.pdf")
    items = service.wait("the file manager's ShowItems", desk.deadline,
                         lambda records: next((r["show_items"] for r in records if "show_items" in r), None))
    check(items == ["file://" + urllib.parse.quote(saved)], "the shown items: %r" % items)
    service.click_first(False)

    # A service that holds its answer: the page's calls are answered meanwhile, and once the service
    # answers, the user's click on the notification reaches the page.
    service.hold()
    notify_in(page, "Bekleyen")
    held = service.wait_notified(desk.deadline, "Bekleyen")
    page.eval('await window.__kelvoDesktop.openTab({url: "/meanwhile", title: "Ara"}); return null;', timeout=60)
    service.hold(False)
    service.invoke(held)
    desk.server.wait_report("clicked Bekleyen", desk.deadline, page)
    check(len(service.capability_questions()) == 1,
          "capabilities asked of one service: %r" % service.capability_questions())

    # An extra tab of the CRM origin notifying as it loads: closed at once, nothing on the desktop.
    seen = desk.server.hello_count()
    page.eval('await window.__kelvoDesktop.openTab({url: "/notifies", title: "Ek"}); return null;', timeout=60)
    extra = app.page("/notifies", new_since=seen)
    desk.server.wait_report("extra closed", desk.deadline, extra)

    # Another service takes the name: it is asked for its capabilities before the next toast.
    service.close()
    desk.notifications = None
    fresh = desk.notification_service()
    notify_in(page, "Yeni hizmet")
    fresh.wait_notified(desk.deadline, "Yeni hizmet")
    check(len(fresh.capability_questions()) == 1,
          "capabilities asked of the new service: %r" % fresh.capability_questions())
    check("Ek sekme" not in [n["summary"] for n in service.notified() + fresh.notified()],
          "the extra tab's notification reached the desktop")
    check(not any(r.get("name") == "extra shown" for r in desk.server.reports), "the extra tab's notification shown")
    app.close()


# Each event of the page's notifications, in the order the page heard them.
RECORDS_EVENTS = """<script>
  window.__events = [];
  window.notifyRecorded = function (title) {
    var n = new Notification(title, {body: "e2e"});
    ["show", "click", "close"].forEach(function (kind) {
      n.addEventListener(kind, function () { window.__events.push(kind + " " + title); });
    });
    (window.__kept = window.__kept || []).push(n);
  };
</script>"""


@harness.scenario("muted-notification", budget=240.0)
def muted_notification(desk):
    """Muted from the tray: the page's notification reaches no desktop and is never reported shown."""
    watcher = desk.tray_watcher()
    service = desk.notification_service()
    desk.server.route("/", harness.crm_page(head=ASK_AT_LOAD + RECORDS_EVENTS))
    app = desk.start_ready(args=("--url", harness.CRM_ORIGIN + "/"), log_filter="debug")
    page = app.page("/")
    check(desk.server.wait_report("permission at load", desk.deadline, page) == "granted", "not granted")
    item = watcher.wait_item(desk.deadline)
    app.wait_log("tepsi ikonu kuruldu")
    harness.choose_tray_item(desk, item, "1 saat")
    app.wait_log("bildirimler susturuldu")
    page.eval('notifyRecorded("Susturulan"); return null;')
    app.wait_log("DEBUG bildirim susturuldu")
    harness.choose_tray_item(desk, item, "Sesi Aç")
    app.wait_log("bildirimler yeniden açıldı")
    page.eval('notifyRecorded("Açık"); return null;')
    service.wait_notified(desk.deadline, "Açık")
    events = wait_for("the later notification shown", desk.deadline,
                      lambda: (lambda e: e if "show Açık" in e else None)(page.eval("return window.__events;")))
    check(not [e for e in events if e in ("show Susturulan", "click Susturulan")],
          "the muted notification's events: %r" % events)
    check("Susturulan" not in [n["summary"] for n in service.notified()], "the muted notification was sent")
    harness.choose_tray_item(desk, item, "Çıkış Yap")
    wait_for("the program to end", desk.deadline.within(60), lambda: app.process.poll() is not None)


if __name__ == "__main__":
    raise SystemExit(harness.main())
