#!/usr/bin/python3
"""The device token on the desktop, on the real path (see harness.py): the page script in the CRM tab asks
the shell whether it wants a token, asks the CRM for one and hands it over; the shell keeps it in the
desktop's secret service (gnome-keyring on the scenario's bus) or, without one, in its private token file,
loads it at the next start of the same user, and forgets it when the bar revokes it, after one DELETE of
the token at the CRM. The token's value is in no log line.

"keyring": the CRM server's certificate is issued under the test build's own root (KELVO_E2E_TEST_ROOT),
which the test build compiles in beside the bundle: the revocation reaches the server.
"file": the server's certificate comes from the harness's authority, which the system store inside the
namespace trusts (so the engine shows the page) but the compiled-in roots do not: the revocation sends
nothing, and the token is forgotten all the same.
"file-then-keyring": the token a start without a secret service left in its file goes to the secret
service once one is there."""

import json
import os
import secrets
import stat
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import CRM_BG, CRM_HOST, SETUP_LINE, check, near, wait_for  # noqa: E402

IDENTIFIER = "com.marelbrook.kelvo.desktop"
TOKEN_PATH = "/api/user/security/tokens"
TOKEN_ID = 42
XSRF = "xsrf-e2e-value"
TOKEN_FILE = "token-crm_kelvo_test.json"

RECEIVED = "cihaz token'ı alındı token_id=Some(%d)" % TOKEN_ID
FOUND = "kayıtlı token bulundu account=" + CRM_HOST
NONE_YET = "kayıtlı token yok; giriş bekleniyor account=" + CRM_HOST
FROM_FILE = "token anahtarlıktan değil dosyadan okundu"
TO_FILE = "anahtarlığa yazılamadı, dosyaya düşülüyor error=depolama hatası: "
REVOKED = "cihaz token'ı iptal edildi"
MOVED = "dosyadaki token anahtarlığa taşındı"


class Crm:
    """The CRM's side: a login cookie on its page, the token endpoint and the revocation endpoint."""

    def __init__(self, desk):
        self.token = "e2e-device-token-" + secrets.token_hex(16)
        self.issued = []  # the token requests: their headers and bodies
        self.revocations = []  # (method, headers, body) of each request at the token's own address
        self.issue = True
        desk.server.route("/", lambda request: (200, "text/html; charset=utf-8", harness.crm_page(),
                                                {"Set-Cookie": "XSRF-TOKEN=%s; Path=/; Secure" % XSRF}))
        desk.server.route(TOKEN_PATH, self._token)
        desk.server.route("%s/%d" % (TOKEN_PATH, TOKEN_ID), self._revoke)

    def _token(self, request):
        self.issued.append({"method": request.method, "xsrf": request.headers.get("X-XSRF-TOKEN"),
                            "body": request.body.decode("utf-8", "replace")})
        if not self.issue:
            return (503, "application/json", '{"success":false}')
        # White space around the token: the shell keeps it without.
        body = {"success": True, "data": {"token": "  %s \n" % self.token, "token_meta": {"id": TOKEN_ID}}}
        return (201, "application/json", json.dumps(body))

    def _revoke(self, request):
        self.revocations.append((request.method, dict(request.headers.items()), request.body))
        return (200, "application/json", '{"success":true}')


def is_record(text, crm, before):
    """Whether the stored text is the token's record: its value, its id, and the time it was saved (in
    milliseconds since 1970) from the start of the run on."""
    try:
        record = json.loads(text)
    except (TypeError, ValueError):
        return False
    saved = record.get("saved_at")
    return (list(record) == ["token", "id", "saved_at"] and record["token"] == crm.token and
            record["id"] == TOKEN_ID and isinstance(saved, int) and before <= saved <= time.time() * 1000 + 1000)


def status(app):
    """The page script's own call: should it ask the CRM for a token now?"""
    return app.shell_eval('return await window.__kelvoInvoke("device_token_status", {});')


def token_file(app):
    return os.path.join(app.config_dir, TOKEN_FILE)


def check_token_never_logged(crm, *apps):
    for app in apps:
        for text, what in ((app.log(), "log"), (app.program_output(), "output")):
            check(crm.token not in text, "the token's value is in the program's %s" % what)


def first_run_stores(desk, crm):
    """A first start: the page script is told to ask, asks the CRM, and hands the token over."""
    app = desk.start_ready(inspect=True)
    page = app.page("/")
    app.wait_log(RECEIVED)
    check(NONE_YET in app.log(), "the first start did not log that it has no token")
    check(len(crm.issued) == 1, "the CRM was asked %d times for a token" % len(crm.issued))
    asked = crm.issued[0]
    check(asked["method"] == "POST" and asked["xsrf"] == XSRF and json.loads(asked["body"]) == {"name": "Masaüstü"},
          "unexpected token request: %r" % asked)
    # Held now: the page is not told to ask again.
    check(status(app) is False, "the page was told to ask again with a token held")
    return app, page


def next_run_loads(desk, first):
    """The same user starts the program again; the token is loaded at set-up."""
    seen = desk.server.hello_count()
    app = desk.start(same_user_as=first, inspect=True)
    app.wait_log(SETUP_LINE, count=2)
    app.find_window()
    page = app.page("/", new_since=seen)
    app.wait_log(FOUND)
    check(status(app) is False, "with the loaded token, the page was told to ask for one")
    return app, page


def revoke_from_bar(app):
    """The bar's revocation, as the bar page calls it."""
    app.bar_eval('await window.__kelvoInvoke("auth_revoke", {}); return true;', timeout=30)
    app.wait_log(REVOKED)


def told_to_ask_again(desk, crm, app, issued_before):
    """After the revocation the page is told to ask again: our call answers true, or the page script's own
    check got there first and asked the CRM (which now gives nothing)."""
    wait_for("the page to be told to ask again", desk.deadline,
             lambda: len(crm.issued) > issued_before or status(app) is True, step=0.5)


@harness.scenario("keyring", budget=240.0, build_root=True)
def keyring(desk):
    store = desk.secret_service()
    crm = Crm(desk)
    before = int(time.time() * 1000)
    app, page = first_run_stores(desk, crm)
    stored = wait_for("the keyring entry", desk.deadline, lambda: store.lookup(service=IDENTIFIER, user=CRM_HOST))
    check(is_record(stored, crm, before), "the keyring entry is not the token's record: %r" % stored)
    entries = store.search(service=IDENTIFIER, user=CRM_HOST)
    check(len(entries) == 1 and entries[0].get("label") == "Kelvo Desktop cihaz token'ı (%s)" % CRM_HOST and
          entries[0].get("schema") == IDENTIFIER and entries[0].get("attribute.user") == CRM_HOST, "unexpected keyring entries: %r" % entries)
    check(FROM_FILE not in app.log() and TO_FILE not in app.log(), "the token went to the file")
    check(not os.path.exists(token_file(app)), "a token file was written beside the keyring entry")

    # A CRM page cannot revoke: the command is the bar's alone.
    ok, error = app.shell_eval('return await window.__kelvoInvoke("auth_revoke", {}).then('
                               'function () { return [true, null]; }, function (e) { return [false, String(e)]; });')
    check(not ok and store.lookup(service=IDENTIFIER, user=CRM_HOST) == stored,
          "the CRM page's revocation was not refused: %r" % ((ok, error),))
    app.wait_drawn("the CRM page", lambda shot: near(shot.pixel(shot.width - 20, shot.height - 20), CRM_BG))
    app.screenshot("auth-keyring")
    app.close()

    second, page = next_run_loads(desk, app)
    check(second.log().count(FROM_FILE) == 0, "the token was read from the file, not the keyring")
    crm.issue = False
    issued = len(crm.issued)
    revoke_from_bar(second)
    check(len(crm.revocations) == 1, "%d requests at the token's address" % len(crm.revocations))
    method, headers, body = crm.revocations[0]
    check(method == "DELETE", "the revocation's method was %s" % method)
    check(headers.get("Authorization") == "Bearer " + crm.token, "the revocation's bearer is not the token")
    check(headers.get("Accept") == "application/json", "the revocation's Accept: %r" % headers.get("Accept"))
    check(body == b"" and headers.get("Content-Length", "0") == "0", "the revocation had a body")
    check(store.lookup(service=IDENTIFIER, user=CRM_HOST) is None, "the keyring entry is still there")
    told_to_ask_again(desk, crm, second, issued)
    check_token_never_logged(crm, app, second)
    second.close()


@harness.scenario("file", budget=240.0)
def token_file_fallback(desk):
    crm = Crm(desk)
    before = int(time.time() * 1000)
    app, page = first_run_stores(desk, crm)
    app.wait_log(TO_FILE)
    path = token_file(app)
    with open(path, encoding="utf-8") as f:
        check(is_record(f.read(), crm, before), "the token file is not the token's record")
    check(stat.S_IMODE(os.stat(path).st_mode) == 0o600, "the token file's mode is not 0600")
    check(stat.S_IMODE(os.stat(os.path.dirname(path)).st_mode) == 0o700, "the token folder's mode is not 0700")
    app.close()

    second, page = next_run_loads(desk, app)
    check(FROM_FILE in second.log(), "the next start did not say it read the file")
    crm.issue = False
    issued = len(crm.issued)
    revoke_from_bar(second)
    # The harness's authority is in the system store but not among the compiled-in roots.
    check(crm.revocations == [], "the revocation reached a server the compiled-in roots do not vouch for")
    check(not os.path.exists(path), "the token file is still there")
    told_to_ask_again(desk, crm, second, issued)
    check_token_never_logged(crm, app, second)
    second.close()


@harness.scenario("file-then-keyring", budget=240.0)
def file_then_keyring(desk):
    """A login while the secret service is away leaves the token in its file; once the service is back, the
    next start hands the token to it with its time and removes the file."""
    crm = Crm(desk)
    app, page = first_run_stores(desk, crm)
    app.wait_log(TO_FILE)
    path = token_file(app)
    with open(path, encoding="utf-8") as f:
        record = f.read()
    app.close()

    store = desk.secret_service()
    second, page = next_run_loads(desk, app)
    second.wait_log(MOVED)
    check(FROM_FILE in second.log(), "the next start did not say it read the file")
    check(store.lookup(service=IDENTIFIER, user=CRM_HOST) == record,
          "the keyring entry is not the file's record, time and all")
    check(not os.path.exists(path), "the token file is still there beside the keyring entry")
    check_token_never_logged(crm, app, second)
    second.close()


if __name__ == "__main__":
    sys.exit(harness.main())
