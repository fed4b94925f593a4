#!/usr/bin/python3
"""A tab whose page cannot be shown, on the real host (see harness.py).

Page ended: the CRM tab's web process is killed while it shows a CRM route; the tab shows the program's
notice (Turkish, a button) instead of a frozen picture and a blank, the log names the tab, its address
without the query and the reason, and the notice's button, the bar's reload and the bar's back and
forward each bring the page back in a new process, with the route it had and the session's login.

Certificate refused: the CRM is served with a certificate for another name, then with a self-signed one;
the tab says the certificate was refused and why (not the user's internet), offers no way on to the page
but a retry through the same check, and the log has the engine's error; with a good certificate the
retry loads the CRM."""

import os
import signal
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import BAR_HEIGHT, CRM_HOST, CRM_ORIGIN, SETUP_LINE, check, near, wait_for  # noqa: E402

CRM_URL = CRM_ORIGIN + "/"
CARD_BG = (0x2F, 0x2F, 0x2F)
ROUTE = "/musteri/42"
ROUTE_QUERY = "sekme=notlar"


def card_drawn(shot):
    return harness.card_button(shot) is not None and shot.count(CARD_BG, (0, BAR_HEIGHT, shot.width, shot.height - BAR_HEIGHT)) > 20000


def press(app, command):
    """A click on the bar's button of the command."""
    x, y = app.bar_eval('var r = document.querySelector(\'[data-cmd="%s"]\').getBoundingClientRect();'
                        'return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];' % command)
    app.click(x, y)


def tab_text(app, url):
    """The text of the tab's document at url, read through the engine's inspector."""
    page = harness.Inspector(app.inspector_port, url, app.desk.deadline.within(30))
    try:
        return page.eval("return [document.title, document.body.innerText, "
                         "Array.from(document.links, function (a) { return a.href; })];")
    finally:
        page.close()


def web_processes():
    """The engine's web processes (pid, start) that a program of this scenario's namespace started and that
    still run (not ended, not waiting to be reaped), oldest first."""
    here = os.readlink("/proc/self/ns/net")
    ticks = os.sysconf("SC_CLK_TCK")

    def stat(pid):
        try:
            with open("/proc/%s/stat" % pid) as f:
                text = f.read()
        except OSError:
            return None, None, None, None
        fields = text[text.rindex(")") + 2:].split()
        return text[text.index("(") + 1:text.rindex(")")], fields[0], fields[1], int(fields[19]) / ticks

    def ours(pid):
        try:
            return os.readlink("/proc/%s/ns/net" % pid) == here
        except OSError:
            return False

    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        name, state, parent, start = stat(entry)
        if (name and name.startswith("WebKitWebProces") and state not in ("Z", "X")
                and (stat(parent)[0] or "").startswith("kelvo-desk") and ours(parent)):
            found.append((int(entry), start))
    return [pid for pid, _ in sorted(found, key=lambda p: p[1])]


def kill_tab_process(desk, bar_pid):
    """Kills the CRM tab's web process (every web process of the program but the bar's); gives its pid."""
    tab = wait_for("the tab's web process", desk.deadline.within(30),
                   lambda: [pid for pid in web_processes() if pid != bar_pid] or None)
    check(len(tab) == 1, "more than the tab's and the bar's web process: %r" % web_processes())
    os.kill(tab[0], signal.SIGKILL)
    return tab[0]


@harness.scenario("tab-process-ended", budget=300.0, window_manager=True)
def tab_process_ended(desk):
    cookies = []  # the Cookie header of every request for the route

    def route(request):
        cookies.append(request.headers.get("Cookie") or "")
        return (200, "text/html; charset=utf-8", harness.crm_page(title="Müşteri 42", background="#fef3c7"))

    desk.server.route("/", lambda request: (200, "text/html; charset=utf-8", harness.crm_page(title="Ana"), {
        "Set-Cookie": "oturum=acik; Path=/; Secure; HttpOnly",  # a session's login, gone with the program
    }))
    desk.server.route(ROUTE, route)
    app = desk.start(("--url", CRM_URL), inspect=True)
    app.wait_log(SETUP_LINE)
    app.find_window()
    home = app.page("/")
    app.wait_drawn("the bar", lambda shot: not near(shot.pixel(shot.width // 2, 4), shot.pixel(shot.width // 2, 200)))
    seen = desk.server.hello_count()
    # The page goes to the route a moment after it answers; on a loaded machine the answer can lose that
    # race, and the route's own hello below is what counts.
    try:
        home.eval('setTimeout(function () { location.href = "%s?%s"; }, 500); return null;' % (ROUTE, ROUTE_QUERY))
    except harness.Failure as lost:
        print("the answer did not come before the page moved on: %s" % lost)
    page = app.page(ROUTE, new_since=seen)
    entries = page.eval("return history.length")
    processes = web_processes()
    check(len(processes) == 2, "not one web process for the tab and one for the bar: %r" % processes)
    tab_pid, bar_pid = processes

    # Killed: the tab shows the notice, not a frozen picture and then a blank.
    os.kill(tab_pid, signal.SIGKILL)
    shot = app.wait_drawn("the notice of the page that stopped", card_drawn, desk.deadline.within(60))
    app.screenshot("tab-process-ended")
    title, text, links = tab_text(app, CRM_ORIGIN + ROUTE + "?" + ROUTE_QUERY)
    check(title == "Sayfa durdu" and "Bu sayfa durdu" in text and "beklenmedik biçimde sona erdi" in text,
          "the notice's text: %r %r" % (title, text))
    check(links == [CRM_ORIGIN + ROUTE + "?" + ROUTE_QUERY], "the notice's links: %r" % links)
    line = app.wait_log("sekmenin sayfa işlemi sona erdi")
    check(line.endswith('id="crm" url=%s%s reason=Crashed' % (CRM_ORIGIN, ROUTE)), "the log line: %r" % line)

    # The notice's button: the route again, logged in, with no history entry added.
    seen, asked = desk.server.hello_count(), len(cookies)
    app.click(*harness.card_button(shot))
    page = app.page(ROUTE, new_since=seen)
    check(page.href == CRM_ORIGIN + ROUTE + "?" + ROUTE_QUERY, "the button loaded %s" % page.href)
    check("oturum=acik" in cookies[asked], "the login was lost: %r" % cookies[asked])
    check(page.eval("return history.length") == entries, "the button added history entries")
    app.screenshot("tab-process-back")

    # Killed again: the bar's reload brings the route back on its own.
    kill_tab_process(desk, bar_pid)
    app.wait_drawn("the notice again", card_drawn)
    seen, asked = desk.server.hello_count(), len(cookies)
    press(app, "nav_reload")
    page = app.page(ROUTE, new_since=seen)
    check(page.href == CRM_ORIGIN + ROUTE + "?" + ROUTE_QUERY and "oturum=acik" in cookies[asked],
          "the bar's reload: %s with %r" % (page.href, cookies[asked]))
    check(page.eval("return history.length") == entries, "the reload added history entries")

    # And once more: the bar's back and forward go along the tab's history.
    kill_tab_process(desk, bar_pid)
    app.wait_drawn("the notice once more", card_drawn)
    seen = desk.server.hello_count()
    press(app, "nav_back")
    app.page("/", new_since=seen)
    seen = desk.server.hello_count()
    press(app, "nav_forward")
    page = app.page(ROUTE, new_since=seen)
    check(page.href == CRM_ORIGIN + ROUTE + "?" + ROUTE_QUERY, "forward loaded %s" % page.href)
    check(bar_pid in web_processes(), "the bar's web process ended too")
    app.close()


# --- A certificate refused ---------------------------------------------------------------------------------


def certificates(sandbox):
    """(wrong host, self-signed): a certificate of the test CA for another name, and one the CRM's name
    signed itself; each as (certificate, key)."""
    folder = os.path.join(sandbox.dir, "tab-trouble")
    os.makedirs(folder, exist_ok=True)
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    other = [os.path.join(folder, n) for n in ("other.pem", "other.key", "other.csr", "other.ext", "ca.srl")]
    with open(other[3], "w") as f:
        f.write("basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                "extendedKeyUsage=serverAuth\nsubjectAltName=DNS:baska.kelvo.test\n")
    harness._run(["openssl", "req"] + ec + ["-keyout", other[1], "-out", other[2], "-subj", "/CN=baska.kelvo.test"])
    harness._run(["openssl", "x509", "-req", "-in", other[2], "-CA", sandbox.ca, "-CAkey",
                  os.path.join(sandbox.dir, "ca.key"), "-CAcreateserial", "-CAserial", other[4], "-out", other[0],
                  "-days", "2", "-extfile", other[3]])
    own = [os.path.join(folder, n) for n in ("self.pem", "self.key")]
    harness._run(["openssl", "req", "-x509"] + ec + ["-keyout", own[1], "-out", own[0], "-days", "2", "-subj",
                  "/CN=" + CRM_HOST, "-addext", "subjectAltName=DNS:" + CRM_HOST])
    return (other[0], other[1]), (own[0], own[1])


def serve_with(desk, certificate):
    """The CRM again, with another certificate (None: the test CA's own for the test hosts)."""
    desk.server.pause()
    desk.server = harness.TestServer(desk.sandbox, certificate)


@harness.scenario("certificate-refused", budget=300.0, window_manager=True)
def certificate_refused(desk):
    wrong_host, self_signed = certificates(desk.sandbox)
    serve_with(desk, wrong_host)
    app = desk.start(("--url", CRM_URL), inspect=True)
    app.wait_log(SETUP_LINE)
    app.find_window()
    tries = (
        ("wrong-host", "WrongHost", "başka bir ad için verilmiş"),
        ("self-signed", "UnknownIssuer", "kendinden imzalı olabilir"),
    )
    for count, (name, flag, said) in enumerate(tries, start=1):
        app.wait_log("sayfa yüklenemedi", desk.deadline.within(90), count=count)
        line = [l for l in app.log().splitlines() if "sayfa yüklenemedi" in l][count - 1]
        check("WARN" in line and "url=%s" % CRM_URL in line and "domain=" in line and "code=" in line
              and "error=" in line and "certificate=[%s]" % flag in line, "%s: the log line: %r" % (name, line))
        shot = app.wait_drawn("%s: the certificate's card" % name, card_drawn)
        app.screenshot("certificate-%s" % name)
        title, text, links = tab_text(app, CRM_URL)
        check(title == "Güvenli bağlantı kurulamadı" and "güvenlik sertifikası reddedildi" in text and said in text,
              "%s: the tab's text: %r %r" % (name, title, text))
        check("İnternet bağlantınızı" not in text, "%s: the tab blames the user's internet: %r" % (name, text))
        check(links == [CRM_URL], "%s: a way on to the page: %r" % (name, links))
        # The retry goes through the same check: with the next certificate, then with a good one.
        serve_with(desk, self_signed if name == "wrong-host" else None)
        seen = desk.server.hello_count()
        app.click(*harness.card_button(shot))
    app.page("/", new_since=seen)
    app.close()


if __name__ == "__main__":
    sys.exit(harness.main())
