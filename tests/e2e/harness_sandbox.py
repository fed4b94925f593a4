"""The desktop tests' namespace and servers: the network and mount namespace every test process moves
into, its hosts file, certificate authority and CA store (Sandbox), the processes the harness starts
(spawn, stop), deadlines and waits, the HTTPS test server with its page agent (TestServer, crm_page) and
the engine's remote inspector (Inspector). harness.py gives every name of this module."""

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


CRM_HOST = "crm.kelvo.test"
FOREIGN_HOST = "foreign.kelvo.test"
UPDATE_HOST = "updates.kelvo.test"
REFUSED_HOST = "refused.kelvo.test"  # maps to 127.0.0.2, where nothing listens on port 443
UNKNOWN_HOST = "nowhere.kelvo.test"  # in no hosts file: the name does not resolve
CRM_ORIGIN = "https://%s" % CRM_HOST
FOREIGN_ORIGIN = "https://%s" % FOREIGN_HOST

WINDOW_TITLE = "Kelvo (Test)"
MAIN_WINDOW_TITLE = "Kelvo"  # outside test mode
BAR_HEIGHT = 36
TEST_BAR_BG = (0x7C, 0x2D, 0x12)  # the bar's fixed test-mode background
OFFLINE_BG = (0x10, 0x10, 0x10)  # the offline page's background
CRM_BG = (0xE8, 0xF0, 0xFE)  # the default background of crm_page()
SETUP_LINE = "kurulum tamamlandı"

_NS_MARK = "KELVO_E2E_NAMESPACE"
_CA_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)


# --- Deadlines --------------------------------------------------------------------------------------------


class Deadline:
    def __init__(self, seconds):
        self.at = time.monotonic() + seconds

    def left(self):
        return self.at - time.monotonic()

    def within(self, seconds):
        """A deadline that ends after `seconds` or with this one, whichever comes first."""
        inner = Deadline(0)
        inner.at = min(self.at, time.monotonic() + seconds)
        return inner


def wait_for(what, deadline, probe, step=0.1):
    """Calls probe until it gives a true value and returns that; Failure when the deadline passes."""
    while True:
        value = probe()
        if value:
            return value
        if deadline.left() <= 0:
            raise Failure("timed out waiting for " + what)
        time.sleep(min(step, max(deadline.left(), 0.01)))




# --- The namespace ------------------------------------------------------------------------------------------


SKIP_CODE = 77  # what CTest is told means "skipped" (kelvo_e2e_test)


def _unshare_command():
    unshare = shutil.which("unshare")
    if not unshare:
        raise Failure("unshare (util-linux) is missing")
    flags = ["--net", "--mount"]
    if os.geteuid() != 0:
        flags = ["--user", "--map-root-user"] + flags
    return [unshare] + flags


def namespace_refusal():
    """Why this machine makes no network and mount namespace for this process, or None when it does."""
    if os.environ.get(_NS_MARK) == "1":
        return None
    probe = subprocess.run(_unshare_command() + ["--", "true"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if probe.returncode == 0:
        return None
    return probe.stdout.decode(errors="replace").strip() or "unshare ended with code %d" % probe.returncode


def enter_namespace():
    """Re-runs this process inside a network and mount namespace of its own (no return when it does)."""
    if os.environ.get(_NS_MARK) == "1":
        return
    command = _unshare_command()
    # A machine that lets nobody make namespaces cannot run these tests without touching its network:
    # they are skipped there (CTest's skip code), loudly, never run against the real network.
    refusal = namespace_refusal()
    if refusal is not None:
        print("SKIPPED: this machine makes no network namespace for the test: " + refusal, flush=True)
        sys.exit(SKIP_CODE)
    env = dict(os.environ, **{_NS_MARK: "1"})
    sys.stdout.flush()
    sys.stderr.flush()
    os.execve(command[0], command + ["--", sys.executable] + sys.argv, env)


def _loopback_up():
    SIOCGIFFLAGS, SIOCSIFFLAGS, IFF_UP = 0x8913, 0x8914, 0x1
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        request = struct.pack("16sH14s", b"lo", 0, b"")
        flags = struct.unpack("16sH14s", fcntl.ioctl(s, SIOCGIFFLAGS, request))[1]
        fcntl.ioctl(s, SIOCSIFFLAGS, struct.pack("16sH14s", b"lo", flags | IFF_UP, b""))


_libc = ctypes.CDLL(None, use_errno=True)
_libc.mount.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_ulong, ctypes.c_void_p]


def _bind_over(source, target):
    MS_BIND = 4096
    if _libc.mount(source.encode(), target.encode(), None, MS_BIND, None) != 0:
        raise Failure("cannot bind %s over %s: %s" % (source, target, os.strerror(ctypes.get_errno())))


def _run(command, deadline_seconds=30):
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=deadline_seconds)
    if done.returncode != 0:
        raise Failure("%s failed:\n%s" % (command[0], done.stdout.decode(errors="replace")))


class Sandbox:
    """What the whole test process shares inside its namespace: certificates, hosts file, CA store."""

    def __init__(self):
        check(os.environ.get(_NS_MARK) == "1", "the harness runs only inside its namespace")
        self.dir = tempfile.mkdtemp(prefix="kelvo-e2e-")
        _loopback_up()
        # Name look-ups with AI_ADDRCONFIG (the engine's) find nothing while the only address is
        # 127.0.0.1; a second loopback address counts as configured.
        _run(["ip", "addr", "add", "127.0.0.2/8", "dev", "lo"])
        self.ca, self.cert, self.key = self._make_certificates()
        # The test build's own root (made when the build was configured with KELVO_TEST_ROOT, given by
        # KELVO_E2E_TEST_ROOT): a second server certificate for the same hosts is issued under it, for the
        # scenarios whose server must be trusted by the roots compiled into the test build.
        self.build_root = os.environ.get("KELVO_E2E_TEST_ROOT")
        self.build_root_cert = self.build_root_key = None
        if self.build_root:
            self.build_root_cert, self.build_root_key = self._issue(
                os.path.join(self.build_root, "root.pem"), os.path.join(self.build_root, "root.key"), "build-")
        hosts = os.path.join(self.dir, "hosts")
        with open(hosts, "w") as f:
            f.write("127.0.0.1 localhost\n::1 localhost\n")
            for name in (CRM_HOST, FOREIGN_HOST, UPDATE_HOST):
                f.write("127.0.0.1 %s\n" % name)
            f.write("127.0.0.2 %s\n" % REFUSED_HOST)
        resolv = os.path.join(self.dir, "resolv.conf")
        with open(resolv, "w") as f:
            f.write("nameserver 127.0.0.1\noptions timeout:1 attempts:1\n")
        bundle = os.path.join(self.dir, "ca-certificates.crt")
        with open(bundle, "wb") as out:
            try:
                with open(_CA_BUNDLE, "rb") as system:
                    out.write(system.read())
            except FileNotFoundError:
                pass
            for root in [self.ca] + ([os.path.join(self.build_root, "root.pem")] if self.build_root else []):
                with open(root, "rb") as ca:
                    out.write(b"\n" + ca.read())
        _bind_over(hosts, os.path.realpath("/etc/hosts"))
        _bind_over(resolv, os.path.realpath("/etc/resolv.conf"))
        ca_target = os.path.realpath(_CA_BUNDLE)
        if not os.path.exists(ca_target):
            os.makedirs(os.path.dirname(ca_target), exist_ok=True)
            open(ca_target, "a").close()
        _bind_over(bundle, ca_target)

    _EC = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]

    def _make_certificates(self):
        ca_key, ca = os.path.join(self.dir, "ca.key"), os.path.join(self.dir, "ca.pem")
        _run(["openssl", "req", "-x509"] + self._EC + ["-keyout", ca_key, "-out", ca, "-days", "2", "-subj",
              "/CN=Kelvo end-to-end test CA", "-addext", "basicConstraints=critical,CA:TRUE",
              "-addext", "keyUsage=critical,keyCertSign,cRLSign"])
        cert, key = self._issue(ca, ca_key, "")
        return ca, cert, key

    def _issue(self, ca, ca_key, prefix):
        """A server certificate for the test hosts issued by the CA: (certificate, key)."""
        key, csr, cert = (os.path.join(self.dir, prefix + n) for n in ("server.key", "server.csr", "server.pem"))
        ext = os.path.join(self.dir, prefix + "server.ext")
        names = ",".join("DNS:" + n for n in (CRM_HOST, FOREIGN_HOST, UPDATE_HOST, REFUSED_HOST))
        with open(ext, "w") as f:
            f.write("basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                    "extendedKeyUsage=serverAuth\nsubjectAltName=%s\n" % names)
        _run(["openssl", "req"] + self._EC + ["-keyout", key, "-out", csr, "-subj", "/CN=" + CRM_HOST])
        _run(["openssl", "x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial",
              "-CAserial", os.path.join(self.dir, prefix + "ca.srl"), "-out", cert, "-days", "2", "-extfile", ext])
        return cert, key

    def close(self):
        shutil.rmtree(self.dir, ignore_errors=True)


# --- Processes ------------------------------------------------------------------------------------------------


def _die_with_parent():
    PR_SET_PDEATHSIG = 1
    _libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)
    os.setpgid(0, 0)


def spawn(command, env=None, output=None, pass_fds=(), as_user=None, stdin=None):
    """A child process that dies with the harness and has a process group of its own; as_user: the (uid,
    gid) it runs as; stdin: subprocess.PIPE for one the harness writes to."""

    def start():
        if as_user:
            os.setgroups([])
            os.setgid(as_user[1])
            os.setuid(as_user[0])
        _die_with_parent()  # after the change of user, which clears the parent's death signal

    return subprocess.Popen(command, env=env, stdin=stdin or subprocess.DEVNULL, stdout=output or subprocess.DEVNULL,
                            stderr=subprocess.STDOUT if output else subprocess.DEVNULL,
                            preexec_fn=start, pass_fds=pass_fds)


def stop(process, grace=3.0):
    if process is None or process.poll() is not None:
        return
    with contextlib.suppress(ProcessLookupError):
        os.killpg(process.pid, signal.SIGTERM)
    try:
        process.wait(timeout=grace)
    except subprocess.TimeoutExpired:
        with contextlib.suppress(ProcessLookupError):
            os.killpg(process.pid, signal.SIGKILL)
        process.wait(timeout=5)


def _read_line_from(fd, deadline, what):
    data = b""
    while not data.endswith(b"\n"):
        left = deadline.left()
        if left <= 0:
            raise Failure("timed out waiting for " + what)
        import select

        ready, _, _ = select.select([fd], [], [], left)
        if not ready:
            continue
        chunk = os.read(fd, 256)
        if not chunk:
            raise Failure(what + ": the process ended")
        data += chunk
    return data.decode().strip()




# --- The engine's remote inspector: running code in the bar view ------------------------------------------


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class WebSocket:
    """A WebSocket client on loopback (websocket-client, Debian's python3-websocket): text messages."""

    def __init__(self, port, path, deadline):
        import websocket

        self._timeout = websocket.WebSocketTimeoutException
        try:
            self.connection = websocket.create_connection("ws://127.0.0.1:%d%s" % (port, path),
                                                          timeout=max(deadline.left(), 1))
        except (OSError, websocket.WebSocketException) as error:
            raise Failure("the inspector refused the connection: %s" % error)

    def send(self, text):
        self.connection.send(text)

    def receive(self, timeout):
        """The next text message, or None when none came in time."""
        self.connection.settimeout(max(timeout, 0.01))
        try:
            return self.connection.recv()
        except self._timeout:
            return None

    def close(self):
        with contextlib.suppress(Exception):
            self.connection.close()


# The script world of the program's own scripts in a CRM page (the page script's side and the bridge).
SHELL_WORLD = "kelvo-shell"


class Inspector:
    """A page of the program reached through the engine's remote inspector (WEBKIT_INSPECTOR_HTTP_SERVER on a
    loopback port of the test's namespace); `eval` runs code there as the page's own script would, or, with
    world, as a script of that script world of the page's main frame (the program's own, SHELL_WORLD)."""

    def __init__(self, port, url, deadline, world=None):
        import re
        import urllib.request

        def find():
            with contextlib.suppress(OSError):
                listing = urllib.request.urlopen("http://127.0.0.1:%d/" % port, timeout=5).read().decode()
                for block in listing.split("<tbody>"):
                    found = re.search(r"/socket/(\d+)/(\d+)/WebPage", block)
                    if found and '<div class="targeturl">%s</div>' % url in block:
                        return found.group(0)
            return None

        self.socket = WebSocket(port, wait_for("the inspector's target " + url, deadline, find, step=0.3), deadline)
        self.next_id = 0
        self.target = None
        # A page target announces the target that takes its commands; an older engine takes them itself.
        end = deadline.within(20)
        while self.target is None and end.left() > 0:
            text = self.socket.receive(max(end.left(), 0.05))
            if text:
                message = json.loads(text)
                if message.get("method") == "Target.targetCreated":
                    self.target = message["params"]["targetInfo"]["targetId"]
        self.contexts = []
        self.context = None
        if world:
            # The engine names each script world's context once the page domain is on; the main frame's
            # come first.
            self._call("Page.enable", {}, deadline)
            self._call("Runtime.enable", {}, deadline)

            def named():
                frames = [c["frameId"] for c in self.contexts if c.get("type") == "normal"]
                found = [c["id"] for c in self.contexts
                         if c.get("name") == world and frames and c.get("frameId") == frames[0]]
                if not found:
                    self._call("Runtime.evaluate", {"expression": "1"}, deadline)  # takes in what came
                return found[-1] if found else None

            self.context = wait_for("the page's script world " + world, deadline, named, step=0.2)

    def _call(self, method, params, deadline):
        self.next_id += 1
        inner = {"id": self.next_id, "method": method, "params": params}
        if self.target:
            self.next_id += 1
            self.socket.send(json.dumps({"id": self.next_id, "method": "Target.sendMessageToTarget",
                                         "params": {"targetId": self.target, "message": json.dumps(inner)}}))
        else:
            self.socket.send(json.dumps(inner))
        while deadline.left() > 0:
            text = self.socket.receive(max(deadline.left(), 0.05))
            if not text:
                continue
            message = json.loads(text)
            if message.get("method") == "Target.dispatchMessageFromTarget":
                message = json.loads(message["params"]["message"])
            if message.get("method") == "Runtime.executionContextCreated":
                self.contexts.append(message["params"]["context"])
            if message.get("id") == inner["id"]:
                check("error" not in message, "inspector: %r" % message.get("error"))
                return message["result"]
        raise Failure("the inspector did not answer " + method)

    def _value(self, expression, deadline):
        params = {"expression": expression, "returnByValue": True}
        if self.context is not None:
            params["contextId"] = self.context
        result = self._call("Runtime.evaluate", params, deadline)
        check(not result.get("wasThrown"), "in the page: %r" % result.get("result"))
        return result["result"].get("value")

    def eval(self, code, timeout=10.0):
        """Runs code as the body of an async function in the page; its value (JSON) or Failure."""
        deadline = Deadline(timeout)
        slot = "__e2eInspector%d" % (self.next_id + 1)
        self._value("window.%s = null; (async function () { %s })().then("
                    "function (v) { window.%s = JSON.stringify({ok: true, value: v === undefined ? null : v}); },"
                    "function (e) { window.%s = JSON.stringify({ok: false, error: String(e)}); }); true" %
                    (slot, code, slot, slot), deadline)
        done = wait_for("the page's answer", deadline, lambda: self._value("window.%s" % slot, deadline), step=0.1)
        done = json.loads(done)
        check(done["ok"], "in the page: %s" % done.get("error"))
        return done["value"]

    def close(self):
        self.socket.close()




# --- The HTTPS test server -------------------------------------------------------------------------------------

AGENT_JS = r"""
(function () {
  if (window.__e2e) return;
  var id = "p" + Math.random().toString(36).slice(2) + Date.now().toString(36);
  var AsyncFunction = (async function () {}).constructor;
  function post(path, data) {
    var text;
    try { text = JSON.stringify(data); } catch (e) { text = JSON.stringify({ page: id, unserialisable: String(e) }); }
    return fetch(path, { method: "POST", body: text, cache: "no-store", headers: { "Content-Type": "application/json" } });
  }
  window.__e2e = {
    id: id,
    report: function (name, value) { return post("/__e2e/report", { page: id, name: name, value: value }); },
  };
  function hello() {
    post("/__e2e/hello", { page: id, href: location.href, title: document.title,
                           bridge: typeof window.__kelvoInvoke === "function",
                           desktop: typeof window.__kelvoDesktop === "object" && window.__kelvoDesktop !== null });
  }
  function run(job) {
    Promise.resolve().then(function () { return new AsyncFunction(job.code)(); }).then(
      function (value) { return post("/__e2e/result", { page: id, job: job.id, ok: true, value: value === undefined ? null : value }); },
      function (err) { return post("/__e2e/result", { page: id, job: job.id, ok: false, error: String(err && err.message !== undefined ? err.message : err) }); });
  }
  var seen = 0;  // the last job received: the server hands a job again whose answer never arrived
  function poll() {
    fetch("/__e2e/next?page=" + id + "&seen=" + seen, { cache: "no-store" }).then(function (r) { return r.json(); }).then(
      function (job) { if (job && job.code !== undefined && job.id > seen) { seen = job.id; run(job); } setTimeout(poll, 0); },
      function () { setTimeout(poll, 250); });
  }
  if (document.readyState === "loading") window.addEventListener("DOMContentLoaded", hello); else hello();
  poll();
})();
"""


def crm_page(body="", head="", title="CRM e2e", background="#e8f0fe", style=""):
    """A test page: the agent, then head, a body of the given background, then body."""
    return ("<!doctype html><html><head><meta charset=\"utf-8\"><title>%s</title><script>%s</script>%s</head>"
            "<body style=\"margin:0;background:%s;font-family:sans-serif;%s\">"
            "<h1 style=\"margin:24px\">Kelvo CRM test server</h1>%s</body></html>" %
            (title, AGENT_JS, head, background, style, body))


class CutBody(bytes):
    """A body the server sends only in part: it declares `declared` bytes, sends these and closes the
    connection, as a transfer broken off halfway."""

    def __new__(cls, sent, declared):
        body = bytes.__new__(cls, sent)
        body.declared = declared
        return body


class Request:
    def __init__(self, handler, body):
        self.method = handler.command
        self.host = (handler.headers.get("Host") or "").split(":")[0].lower()
        parts = urllib.parse.urlsplit(handler.path)
        self.path, self.query = parts.path, urllib.parse.parse_qs(parts.query)
        self.headers = handler.headers
        self.body = body

    def json(self):
        return json.loads(self.body.decode("utf-8"))


class Page:
    """A page that said hello to the server; eval runs code in it."""

    def __init__(self, server, info):
        self.server, self.id, self.info = server, info["page"], info
        self.href = info.get("href", "")
        self.path = urllib.parse.urlsplit(self.href).path

    def eval(self, code, timeout=10.0):
        """Runs code as the body of an async function in the page; its value (JSON) or Failure."""
        ok, value = self.eval_result(code, timeout)
        if not ok:
            raise Failure("page %s: %s" % (self.href, value))
        return value

    def eval_result(self, code, timeout=10.0):
        """(True, value) or (False, error text) of code run in the page."""
        return self.server._run_job(self.id, code, timeout)

    def __repr__(self):
        return "<page %s>" % self.href


class TestServer:
    """HTTPS on 127.0.0.1:443 for every test host. Routes by (host, path); unrouted paths of the CRM and
    foreign hosts answer crm_page(), other hosts 404."""

    def __init__(self, sandbox, certificate=None):
        self.lock = threading.Condition()
        self.routes = {}
        self.requests = []
        self.pages = []
        self.reports = []
        self.jobs = {}  # page id -> queue of jobs
        self.handed = {}  # page id -> the last job handed to one of its polls
        self.results = {}
        self.next_job = 0
        self.default_background = {CRM_HOST: "#e8f0fe", FOREIGN_HOST: "#fde2e2"}
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def handle_any(self):
                try:
                    length = int(self.headers.get("Content-Length") or 0)
                    body = self.rfile.read(length) if length else b""
                    request = Request(self, body)
                    answer = outer._answer(request)
                except Exception:
                    answer = (500, "text/plain", traceback.format_exc())
                status, kind, content = answer[:3]
                extra = answer[3] if len(answer) > 3 else {}
                if isinstance(content, str):
                    content = content.encode("utf-8")
                self.send_response(status)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(getattr(content, "declared", len(content))))
                self.send_header("Cache-Control", "no-store")
                for name, value in extra.items():
                    self.send_header(name, value)
                self.end_headers()
                if self.command != "HEAD":
                    self.wfile.write(content)
                if isinstance(content, CutBody):
                    self.close_connection = True

            do_GET = do_POST = do_HEAD = do_PUT = do_DELETE = handle_any

            def log_message(self, *args):
                pass

        self.connections = []

        class Server(http.server.ThreadingHTTPServer):
            daemon_threads = True
            allow_reuse_address = True

            def handle_error(self, request, client_address):
                pass  # a page that goes away mid-answer is not the test's failure

            def get_request(self):
                sock, address = super().get_request()
                sock.settimeout(30)
                with outer.lock:
                    outer.connections.append(sock)
                return sock, address

        self._server_class, self._handler = Server, Handler
        self._context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self._context.load_cert_chain(*(certificate or (sandbox.cert, sandbox.key)))
        self._listen()

    def _listen(self):
        self.httpd = self._server_class(("127.0.0.1", 443), self._handler)
        self.httpd.socket = self._context.wrap_socket(self.httpd.socket, server_side=True,
                                                      do_handshake_on_connect=False)
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def pause(self):
        """The CRM goes down: nothing listens on its port and every open connection is cut."""
        self.close()
        with self.lock:
            cut, self.connections = self.connections, []
        for sock in cut:
            with contextlib.suppress(OSError):
                sock.shutdown(socket.SHUT_RDWR)

    def resume(self):
        """The CRM is back, with the same routes and what it has seen."""
        self._listen()

    # Routes and answers.

    def route(self, path, handler, host=CRM_HOST):
        """handler(Request) -> (status, content_type, body[, headers]); a str/bytes handler is an HTML page."""
        if isinstance(handler, (str, bytes)):
            page = handler
            handler = lambda request: (200, "text/html; charset=utf-8", page)  # noqa: E731
        with self.lock:
            self.routes[(host, path)] = handler

    def _answer(self, request):
        with self.lock:
            self.requests.append((request.host, request.method, request.path))
            handler = self.routes.get((request.host, request.path))
        if request.path.startswith("/__e2e/"):
            return self._agent(request)
        if handler:
            return handler(request)
        if request.host in self.default_background:
            return (200, "text/html; charset=utf-8", crm_page(background=self.default_background[request.host]))
        return (404, "text/plain", "not found")

    def _agent(self, request):
        kind = request.path[len("/__e2e/"):]
        if kind == "next":
            page = request.query.get("page", [""])[0]
            seen = int(request.query.get("seen", ["0"])[0] or 0)
            with self.lock:
                jobs = self.jobs.setdefault(page, queue.Queue())
                handed = self.handed.get(page)
            # A poll the engine cancelled took its job with it: the page says it never received it.
            if handed and handed["id"] > seen:
                return (200, "application/json", json.dumps(handed))
            try:
                job = jobs.get(timeout=0.3)
            except queue.Empty:
                return (200, "application/json", "{}")
            with self.lock:
                self.handed[page] = job
            return (200, "application/json", json.dumps(job))
        data = request.json()
        with self.lock:
            if kind == "hello":
                data["host"] = request.host
                self.pages.append(data)
            elif kind == "report":
                self.reports.append(data)
            elif kind == "result":
                self.results[data["job"]] = data
            self.lock.notify_all()
        return (200, "application/json", "{}")

    def _run_job(self, page, code, timeout):
        with self.lock:
            self.next_job += 1
            job = {"id": self.next_job, "code": code}
            jobs = self.jobs.setdefault(page, queue.Queue())
        jobs.put(job)
        end = time.monotonic() + timeout
        with self.lock:
            while job["id"] not in self.results:
                left = end - time.monotonic()
                if left <= 0:
                    raise Failure("the page did not answer in %.0f s: %s" % (timeout, code[:200]))
                self.lock.wait(left)
            result = self.results.pop(job["id"])
        return (True, result.get("value")) if result.get("ok") else (False, result.get("error"))

    # Waiting for pages and reports.

    def find_pages(self, path=None, host=CRM_HOST):
        with self.lock:
            found = [Page(self, p) for p in self.pages if p.get("host") == host]
        return [p for p in found if path is None or p.path == path]

    def wait_page(self, deadline, path="/", host=CRM_HOST, new_since=0):
        """The latest page at path on host that said hello (after the first new_since hellos)."""

        def probe():
            with self.lock:
                found = [p for p in self.pages[new_since:] if p.get("host") == host]
            found = [Page(self, p) for p in found]
            found = [p for p in found if path is None or p.path == path]
            return found[-1] if found else None

        return wait_for("a page at %s%s" % (host, path), deadline, probe)

    def hello_count(self):
        with self.lock:
            return len(self.pages)

    def wait_report(self, name, deadline, page=None):
        def probe():
            with self.lock:
                for r in self.reports:
                    if r.get("name") == name and (page is None or r.get("page") == page.id):
                        return r
            return None

        return wait_for("the page report " + name, deadline, probe)["value"]

    def requested(self, path, host=CRM_HOST):
        with self.lock:
            return [r for r in self.requests if r[0] == host and r[2] == path]

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()
