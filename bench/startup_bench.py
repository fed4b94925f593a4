#!/usr/bin/python3
"""Start-up, memory, idle and page-call benchmark of the desktop program against what a user would run instead.

    bench/startup_bench.py [--rounds N] [--calls N] [--mode startup|calls|both|idle|churn|all]
                           [--idle-seconds S] [--churn-seconds S] [--settle S] [--cpus LIST]
                           [--contenders LIST] [--skip-build] [--baseline PROGRAM]

It needs root (it makes a network and mount namespace of its own and re-runs itself inside), builds a
copy of the program whose public CRM address is https://crm.bench.test (build-bench/, with the bare
engine window bench/bare_window.cpp), and inside the namespace:
- makes a private certificate authority and a certificate for crm.bench.test, and trusts it for every
  contender alike without touching the machine: the system bundle and /etc/hosts are bind-mounted
  over inside the namespace only (the engine reads the bundle), and each contender's private HOME has
  an NSS database holding the same authority (Chromium reads that);
- serves one HTTPS page on 127.0.0.1:443 whose load event reports back to the server;
- starts a private X display and session bus shared by all contenders.

The contenders, every one pinned to the same cores (--cpus, 0-5 unless told): "bare", the bare engine
window with the engine's defaults; "fair", the same window with the engine settings the program gives
a CRM tab (no GPU compositing without a render node among them), the floor the shell itself is judged
against; Chromium --app; kelvo-desktop. --baseline adds "base": another kelvo-desktop built for the same
address (for example from an earlier commit), run in the same rounds, so a change is judged against the
program before it on the same machine at the same moment.

"startup" mode: after one warm-up round, rounds of every contender in an order that rotates each round;
for each run: the time from the process's start to the page's request reaching the server (what set-up
and the engine's start cost before the page is asked for) and to the page's load event, and the PSS of
the whole process tree 3 s after that. Prints median, min and max, and the same-round ratios of
kelvo-desktop to each other contender. PSS splits a page shared with processes outside the tree (the
engine's libraries, while other engine programs run on the machine) among them, so it moves with what
else runs; the table also gives the tree's footprint, each resident page counted once however many of
the tree's processes map it and whoever else does (from /proc/PID/pagemap), which does not, and each
contender's PSS by process name.

"idle" mode: rounds of every contender showing the page with nothing happening, and of the shells
started hidden in the tray as well: after the load event and --settle seconds (30 unless told: past the
shell's first update check, 20 s after its start), the CPU time the whole
tree uses in --idle-seconds (60 unless told), the program's own process's CPU, and the voluntary
context switches (each a wake-up from a sleep) per second of the program's own process, of its threads
by name and of the tree. CPU time and wake-ups are counted, not timed, so the machine's load moves them
little.

"churn" mode: the shells and the bare windows show a CRM page that tells its unread count every 10 ms,
the same count each time ("quiet") or a new one each time ("churn"), and "floor" (the fair window with a
message handler, run in this mode only) posts the count to it as the page script tells the program, each
quarter second when it changed: what those calls cost the engine alone. The tree's CPU over
--churn-seconds, in cores, the churn/quiet ratio, how many counts a second the page told (its own
count, reported every 5 s), and the wake-ups per second of the program's own process and of the tree.

"calls" mode: kelvo-desktop shows a CRM page that awaits N calls of what the page is offered
("offered": __kelvoDesktop.openTab with an address that does not parse, which the command answers with
its error, through both script worlds and the bridge), then N round trips through the page's own event
loop without the bridge ("page", the floor); then, through the engine's remote inspector (on for that
run only, on a loopback port of the namespace), the program's own script world of that page awaits N
calls of a cheap command the access table admits for it ("device_token_status") and N of one it
refuses ("auth_status"), as the page script calls the bridge; prints p50, p90, p99.
"all" runs startup, calls, idle and churn.
"""

import argparse
import array
import http.server
import json
import os
import shutil
import signal
import socket
import ssl
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
HOST = "crm.bench.test"
BUILD = os.path.join(ROOT, "build-bench")
SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"

PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>CRM</title></head>
<body style="margin:0;font-family:sans-serif;background:#f4f6fb">
<h1 style="margin:24px">CRM</h1>
<p style="margin:24px">A page of the CRM: some text, a list and a form.</p>
<ul style="margin:24px">%s</ul>
<form style="margin:24px"><input placeholder="Ara"> <button type="button">Ara</button></form>
<script>
window.addEventListener("load", function () {
  fetch("/loaded?who=" + encodeURIComponent(location.search.slice(1)), { cache: "no-store" });
});
</script>
</body></html>
""" % "".join("<li>Kayıt %d</li>" % i for i in range(40))

CALLS_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>CRM calls</title></head><body><script>
%s
// The page's own calls: what the page script offers it, the whole way through both script worlds and the
// bridge. openTab with an address that does not parse is answered by the command with its error, and
// opens nothing.
function offered() { return window.__kelvoDesktop.openTab({ url: "http://[" }); }
window.addEventListener("load", async function () {
  var n = %d;
  while (!window.__kelvoDesktop) await new Promise(r => setTimeout(r, 10));
  await timed(offered, 50);  // warm-up
  var calls = await timed(offered, n);
  var page = await timedTask(n);
  fetch("/report/page", { method: "POST", body: JSON.stringify({
    offered: calls, page: page, isolated: self.crossOriginIsolated === true }) });
});
</script></body></html>
"""

# Timing helpers, in the page's world and in the program's own script world alike.
CALLS_TIMING = """
async function timed(call, n) {
  var out = [];
  for (var i = 0; i < n; i++) {
    var t = performance.now();
    try { await call(); } catch (e) { /* a refusal is an answer too */ }
    out.push(performance.now() - t);
  }
  return out;
}
// The floor: a round trip through the page's own event loop (a message to itself), no bridge.
async function timedTask(n) {
  var channel = new MessageChannel(), out = [];
  for (var i = 0; i < n; i++) {
    var t = performance.now();
    await new Promise(function (r) { channel.port1.onmessage = r; channel.port2.postMessage(0); });
    out.push(performance.now() - t);
  }
  return out;
}
"""

# Run through the engine's remote inspector in the program's own script world of the calls page (where
# the page script calls the bridge): a command the access table admits for the CRM page and one it
# refuses, each called directly as the page script calls it.
CALLS_SHELL = """%s
(async function () {
  var n = %d;
  function admitted() { return window.__kelvoInvoke("device_token_status", {}); }
  function refused() { return window.__kelvoInvoke("auth_status", {}); }
  await timed(admitted, 50);  // warm-up
  var a = await timed(admitted, n);
  var r = await timed(refused, n);
  fetch("/report/shell", { method: "POST", body: JSON.stringify({ admitted: a, refused: r }) });
})();
return true;"""


# A CRM page that tells the shell its unread count every 10 ms (about a hundred a second, like a busy
# chat queue): "churn" changes the count each time, "quiet" tells the same count each time.
UNREAD_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>CRM</title></head>
<body style="margin:0;font-family:sans-serif;background:#f4f6fb"><h1 style="margin:24px">CRM</h1><script>
var churn = %s, n = 0, start = performance.now(), who = encodeURIComponent(location.search.slice(1));
setInterval(function () {
  n++;
  window.dispatchEvent(new CustomEvent("kelvo:unread", { detail: { count: churn ? 1 + n %% 40 : 7 } }));
}, 10);
// In the bare window with a message handler (the "floor" contender) the count is posted as the page
// script tells the program: as it stands each quarter second when it changed, a call answered by the
// handler, so the engine's own cost of such calls is measured without the shell.
var floor = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.floor, posted = null;
if (floor) setInterval(function () {
  var count = churn ? 1 + n %% 40 : 7;
  if (count === posted) return;
  posted = count;
  floor.postMessage('{"key":"' + "0".repeat(64) + '","command":"report_live_status","href":' +
                    JSON.stringify(location.href) + ',"args":{"unread":' + count + '}}');
}, 250);
// How many counts it told so far, every 5 s: the rate the engine's timers gave it.
setInterval(function () {
  fetch("/told?who=" + who + "&n=" + n + "&ms=" + Math.round(performance.now() - start), { cache: "no-store" });
}, 5000);
window.addEventListener("load", function () {
  fetch("/loaded?who=" + who, { cache: "no-store" });
});
</script></body></html>
"""


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, **kw)


# ---- outside the namespace: build, then re-run inside one ----

def build(skip):
    if skip and os.path.exists(os.path.join(BUILD, "kelvo-desktop")):
        return
    if not os.path.exists(os.path.join(BUILD, "build.ninja")):
        run(["cmake", "-S", ROOT, "-B", BUILD, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
             "-DKELVO_PUBLIC_CRM_URL=https://%s" % HOST], stdout=subprocess.DEVNULL)
    run(["cmake", "--build", BUILD, "--target", "kelvo-desktop", "bare_window"], stdout=subprocess.DEVNULL)


# ---- inside the namespace ----

def make_trust(work):
    ca_key, ca = os.path.join(work, "ca.key"), os.path.join(work, "ca.pem")
    key, csr, cert = (os.path.join(work, n) for n in ("server.key", "server.csr", "server.pem"))
    quiet = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}
    run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out", ca,
         "-days", "2", "-subj", "/CN=Kelvo bench CA"], **quiet)
    run(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr,
         "-subj", "/CN=" + HOST], **quiet)
    ext = os.path.join(work, "ext.cnf")
    with open(ext, "w") as f:
        f.write("subjectAltName=DNS:%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n" % HOST)
    run(["openssl", "x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial",
         "-out", cert, "-days", "2", "-extfile", ext], **quiet)
    bundle = os.path.join(work, "bundle.crt")
    with open(bundle, "w") as out:
        if os.path.exists(SYSTEM_BUNDLE):
            out.write(open(SYSTEM_BUNDLE).read())
        out.write(open(ca).read())
    hosts = os.path.join(work, "hosts")
    with open(hosts, "w") as f:
        f.write("127.0.0.1 localhost\n127.0.0.1 %s\n" % HOST)
    run(["mount", "--bind", bundle, SYSTEM_BUNDLE])
    run(["mount", "--bind", hosts, "/etc/hosts"])
    return ca, key, cert


class Server:
    def __init__(self, key, cert, calls):
        self.loaded = {}
        self.requested = {}
        self.reports = {}
        self.told = {}  # tag: the (counts told, ms) the unread page reported, in order
        self.lock = threading.Condition()
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *a):
                pass

            def send(self, body, kind="text/html; charset=utf-8", isolated=False):
                data = body.encode()
                self.send_response(200)
                self.send_header("Content-Type", kind)
                if isolated:
                    # A cross-origin isolated page gets the finer clock (the default one counts in ms).
                    self.send_header("Cross-Origin-Opener-Policy", "same-origin")
                    self.send_header("Cross-Origin-Embedder-Policy", "require-corp")
                self.send_header("Content-Length", str(len(data)))
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                self.wfile.write(data)

            def do_GET(self):
                if self.path.startswith("/loaded"):
                    who = self.path.partition("who=")[2]
                    with outer.lock:
                        outer.loaded.setdefault(who, time.monotonic())
                        outer.lock.notify_all()
                    self.send("ok", "text/plain")
                elif self.path.startswith("/told"):
                    query = dict(part.partition("=")[::2] for part in self.path.partition("?")[2].split("&"))
                    with outer.lock:
                        outer.told.setdefault(query.get("who", ""), []).append(
                            (int(query.get("n", 0)), int(query.get("ms", 0))))
                    self.send("ok", "text/plain")
                elif self.path.startswith("/calls"):
                    self.send(CALLS_PAGE % (CALLS_TIMING, calls), isolated=True)
                elif self.path.startswith(("/unread-churn", "/unread-quiet")):
                    with outer.lock:
                        outer.requested.setdefault(self.path.partition("?")[2], time.monotonic())
                    self.send(UNREAD_PAGE % ("true" if self.path.startswith("/unread-churn") else "false"))
                elif self.path.startswith("/favicon"):
                    self.send_response(404)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                else:
                    with outer.lock:
                        outer.requested.setdefault(self.path.partition("?")[2], time.monotonic())
                    self.send(PAGE)

            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
                with outer.lock:
                    outer.reports[self.path] = json.loads(body)
                    outer.lock.notify_all()
                self.send("ok", "text/plain")

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 443), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        self.httpd.socket = context.wrap_socket(self.httpd.socket, server_side=True)
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def wait(self, test, deadline):
        with self.lock:
            while not test():
                left = deadline - time.monotonic()
                if left <= 0:
                    return False
                self.lock.wait(left)
            return True


def descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
            ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        except (OSError, ValueError):
            continue
        children.setdefault(ppid, []).append(int(entry))
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(children.get(p, []))
    return out


def pss_kib(pids):
    total = 0
    for p in pids:
        try:
            with open("/proc/%d/smaps_rollup" % p) as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


PAGEMAP_CHUNK = 1 << 21  # bytes of /proc/PID/pagemap read at once (256 Ki pages)
PFN_MASK = (1 << 55) - 1


def resident_ranges(pid):
    """The address ranges of the process's mappings that have resident pages."""
    ranges, current = [], None
    with open("/proc/%d/smaps" % pid) as f:
        for line in f:
            first = line.split(None, 1)[0]
            if not first.endswith(":"):
                start, end = first.split("-")
                current = [int(start, 16), int(end, 16), 0]
                ranges.append(current)
            elif first == "Rss:":
                current[2] = int(line.split()[1])
    return [(start, end) for start, end, rss in ranges if rss > 0]


def footprint_kib(pids):
    """Resident memory of the processes with each physical page counted once (needs root)."""
    entries = set()
    for pid in pids:
        try:
            with open("/proc/%d/pagemap" % pid, "rb") as pagemap:
                for start, end in resident_ranges(pid):
                    pos, stop = start // 4096 * 8, end // 4096 * 8
                    while pos < stop:
                        pagemap.seek(pos)
                        data = pagemap.read(min(PAGEMAP_CHUNK, stop - pos))
                        pos += PAGEMAP_CHUNK
                        if data.count(0) == len(data):
                            continue  # nothing resident in this stretch
                        chunk = array.array("Q")
                        chunk.frombytes(data)
                        entries.update(chunk)
        except (OSError, ValueError):
            pass  # the process ended meanwhile
    return len({e & PFN_MASK for e in entries if e >> 63}) * 4


def pss_by_name(pids):
    """PSS (KiB) of each process by its name; processes of one name are numbered in the order they
    started (for kelvo-desktop the CRM page's web process is the first, the bar's, which waits for the
    page's load to start, the second)."""
    named = {}
    for p in sorted(pids, key=started_at):
        try:
            with open("/proc/%d/comm" % p) as f:
                name = f.read().strip()
        except OSError:
            continue
        named.setdefault(name, []).append(pss_kib([p]))
    out = {}
    for name, values in named.items():
        for i, v in enumerate(values):
            out[name if len(values) == 1 else "%s#%d" % (name, i + 1)] = v
    return out


def started_at(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            stat = f.read()
        return int(stat[stat.rindex(")") + 2:].split()[19])
    except (OSError, ValueError, IndexError):
        return 0


def kill_tree(proc):
    pids = descendants(proc.pid)
    for p in reversed(pids):
        try:
            os.kill(p, signal.SIGKILL)
        except OSError:
            pass
    try:
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        pass


class Contender:
    def __init__(self, name, work, ca, env, program=None):
        self.name = name
        self.program = program
        self.home = os.path.join(work, "home-" + name)
        os.makedirs(os.path.join(self.home, ".pki", "nssdb"))
        nss = "sql:" + os.path.join(self.home, ".pki", "nssdb")
        quiet = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}
        run(["certutil", "-d", nss, "-N", "--empty-password"], **quiet)
        run(["certutil", "-d", nss, "-A", "-n", "bench-ca", "-t", "C,,", "-i", ca], **quiet)
        # A runtime folder of its own as well: there the program keeps its single-instance guard, which
        # in the shared /tmp would hand a run over to a copy of the program running anywhere else.
        runtime = os.path.join(self.home, "runtime")
        os.makedirs(runtime, mode=0o700)
        self.env = dict(env, HOME=self.home, XDG_CONFIG_HOME=os.path.join(self.home, ".config"),
                        XDG_DATA_HOME=os.path.join(self.home, ".local/share"),
                        XDG_CACHE_HOME=os.path.join(self.home, ".cache"), XDG_RUNTIME_DIR=runtime)

    def command(self, url, hidden=False):
        tray = ["--tepside-basla"] if hidden else []
        if self.name == "base":
            return [self.program, "--url", url] + tray
        if self.name == "bare":
            return [os.path.join(BUILD, "bare_window"), url]
        if self.name == "fair":
            return [os.path.join(BUILD, "bare_window"), "--program-settings", url]
        if self.name == "floor":
            return [os.path.join(BUILD, "bare_window"), "--program-settings", "--message-floor", url]
        if self.name == "chromium":
            return ["chromium", "--app=" + url, "--user-data-dir=" + os.path.join(self.home, "chromium"),
                    "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                    "--no-default-browser-check", "--password-store=basic", "--disable-background-networking",
                    "--disable-component-update", "--disable-sync", "--window-size=1280,820"]
        return [os.path.join(BUILD, "kelvo-desktop"), "--url", url] + tray


CPUS = None  # the cores every contender runs on (--cpus), the same for all
CONTENDERS = ("bare", "fair", "floor", "chromium", "kelvo", "base")  # what --contenders may name


def chosen_contenders(args):
    """The names --contenders gives, as a set."""
    return set(filter(None, args.contenders.split(",")))


def pinned():
    if CPUS:
        os.sched_setaffinity(0, CPUS)


def launch(contender, url, hidden=False):
    return subprocess.Popen(contender.command(url, hidden), env=contender.env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, start_new_session=True, preexec_fn=pinned)


def wait_loaded(server, contender, tag, start):
    if not server.wait(lambda: tag in server.loaded, start + 120):
        shot = "/tmp/kelvo-bench-%s.png" % tag
        subprocess.call(["import", "-window", "root", shot], env=contender.env, stderr=subprocess.DEVNULL)
        raise RuntimeError("%s: no load event within 120 s (screen: %s)" % (contender.name, shot))


def one_run(server, contender, tag):
    url = "https://%s/?%s" % (HOST, tag)
    start = time.monotonic()
    proc = launch(contender, url)
    try:
        wait_loaded(server, contender, tag, start)
        loaded = server.loaded[tag] - start
        requested = server.requested.get(tag, server.loaded[tag]) - start
        time.sleep(3)
        pids = descendants(proc.pid)
        pss = pss_kib(pids)
        return loaded, pss, footprint_kib(pids), pss_by_name(pids), requested
    finally:
        kill_tree(proc)


def summary(values):
    return "%8.3f %8.3f %8.3f" % (statistics.median(values), min(values), max(values))


def startup_mode(server, contenders, rounds):
    names = [c.name for c in contenders]
    results = {n: [] for n in names}
    for r in range(rounds + 1):
        order = contenders[r % len(contenders):] + contenders[:r % len(contenders)]
        row = {}
        try:
            for c in order:
                row[c.name] = one_run(server, c, "%s-%d" % (c.name, r))
        except RuntimeError as failed:
            # A loaded machine can starve one run; the round is left out rather than the whole table.
            print("round %d left out: %s" % (r, failed), flush=True)
            continue
        if r == 0:
            continue  # warm-up
        for n in names:
            results[n].append(row[n])
        print("round %d: " % r + "  ".join("%s %.3f s (request %.3f) %.0f/%.0f MiB" % (
            n, row[n][0], row[n][4], row[n][1] / 1024, row[n][2] / 1024)
                                            for n in names), flush=True)
    print()
    print("request = start to the page's request reaching the server (s), load = start to the page's load")
    print("event (s); pss = PSS of the process tree 3 s after it (MiB);")
    print("footprint = the tree's resident pages, each counted once (MiB)")
    print("%-10s %26s   %26s   %26s   %26s" % ("", "request: median min max", "load: median min max",
                                              "pss: median min max", "footprint: median min max"))
    for n in names:
        print("%-10s %26s   %26s   %26s   %26s" % (n, summary([v[4] for v in results[n]]),
                                                  summary([v[0] for v in results[n]]),
                                            summary([v[1] / 1024 for v in results[n]]),
                                            summary([v[2] / 1024 for v in results[n]])))
    for other in [n for n in ("bare", "fair", "chromium", "base") if n in names and "kelvo" in names]:
        loads = [k[0] / o[0] for k, o in zip(results["kelvo"], results[other])]
        mems = [k[1] / o[1] for k, o in zip(results["kelvo"], results[other])]
        feet = [k[2] / o[2] for k, o in zip(results["kelvo"], results[other])]
        asks = [k[4] - o[4] for k, o in zip(results["kelvo"], results[other])]
        print("kelvo/%-8s load ratio %s   pss ratio %s   footprint ratio %s   request later by (s) %s" % (
            other, summary(loads), summary(mems), summary(feet), summary(asks)))
    print("pss by process (MiB, median over the rounds):")
    for n in names:
        keys = sorted({k for v in results[n] for k in v[3]})
        print("  %-9s " % n + ", ".join("%s %.0f" % (k, statistics.median([v[3].get(k, 0) for v in results[n]])
                                                    / 1024) for k in keys))


CLOCK_TICK = os.sysconf("SC_CLK_TCK")


def cpu_ticks(pid):
    """User and system time of a process, its ended threads and reaped children included (ticks)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            stat = f.read()
        fields = stat[stat.rindex(")") + 2:].split()
        return sum(int(v) for v in fields[11:15])
    except (OSError, ValueError, IndexError):
        return None


def process_name(pid):
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return "?"


def thread_switches(pid):
    """Voluntary context switches (each one a sleep the thread woke from) of each thread, by thread id,
    with the thread's name."""
    out = {}
    try:
        tids = os.listdir("/proc/%d/task" % pid)
    except OSError:
        return out
    for tid in tids:
        try:
            with open("/proc/%d/task/%s/status" % (pid, tid)) as f:
                status = f.read()
            name = status.split("\n", 1)[0].split(":", 1)[1].strip()
            count = int(status.split("voluntary_ctxt_switches:")[1].split()[0])
        except (OSError, IndexError, ValueError):
            continue
        out[int(tid)] = (name, count)
    return out


class Sample:
    """CPU and wake-ups of a process tree over a stretch of time."""

    def __init__(self, root):
        self.root = root
        self.start = time.monotonic()
        pids = descendants(root)
        self.names = {p: process_name(p) for p in sorted(pids, key=started_at)}
        self.ticks = {p: cpu_ticks(p) for p in pids}
        self.threads = {p: thread_switches(p) for p in pids}

    def end(self):
        seconds = time.monotonic() - self.start
        cpu, wakes, own_threads = {}, {}, {}
        for p in descendants(self.root):
            before, after = self.ticks.get(p), cpu_ticks(p)
            if after is None:
                continue
            cpu[p] = (after - (before or 0)) * 1000.0 / CLOCK_TICK
            then = self.threads.get(p, {})
            total = 0
            for tid, (name, count) in thread_switches(p).items():
                woke = count - then.get(tid, (name, 0))[1]
                total += woke
                if p == self.root:
                    own_threads[name] = own_threads.get(name, 0) + woke / seconds
            wakes[p] = total / seconds
            self.names.setdefault(p, process_name(p))
        by_name, numbered = {}, {}
        for p in sorted(cpu, key=started_at):
            name = self.names[p]
            numbered[name] = numbered.get(name, 0) + 1
            by_name["%s#%d" % (name, numbered[name])] = cpu[p] / seconds
        return {"cpu_ms_per_s": sum(cpu.values()) / seconds, "own_cpu_ms_per_s": cpu.get(self.root, 0) / seconds,
                "own_wakes": wakes.get(self.root, 0), "tree_wakes": sum(wakes.values()), "by_name": by_name,
                "own_threads": own_threads}


def measure_run(server, contender, tag, path, seconds, settle, hidden=False):
    url = "https://%s%s?%s" % (HOST, path, tag)
    start = time.monotonic()
    proc = launch(contender, url, hidden)
    try:
        wait_loaded(server, contender, tag, start)
        time.sleep(settle)
        sample = Sample(proc.pid)
        time.sleep(seconds)
        return sample.end()
    finally:
        kill_tree(proc)


def median_of(runs, key):
    return statistics.median([r[key] for r in runs])


def print_breakdown(runs):
    keys = sorted({k for r in runs for k in r["by_name"]})
    return ", ".join("%s %.1f" % (k, statistics.median([r["by_name"].get(k, 0) for r in runs])) for k in keys)


def idle_mode(server, contenders, rounds, seconds, settle):
    """Rounds of each contender shown and idle (and the shells also hidden in the tray)."""
    runs = []
    for c in contenders:
        runs.append((c.name, c, False))
        if c.name in ("kelvo", "base"):
            runs.append((c.name + "-hidden", c, True))
    results = {label: [] for label, _, _ in runs}
    for r in range(rounds):
        order = runs[r % len(runs):] + runs[:r % len(runs)]
        for label, c, hidden in order:
            tag = "idle-%s-%d" % (label, r)
            try:
                results[label].append(measure_run(server, c, tag, "/", seconds, settle, hidden))
            except RuntimeError as failed:
                print("round %d, %s left out: %s" % (r, label, failed), flush=True)
                continue
            got = results[label][-1]
            print("round %d: %-13s tree %6.2f ms/s  own %6.2f ms/s  own wake-ups %6.1f/s  tree %7.1f/s" % (
                r, label, got["cpu_ms_per_s"], got["own_cpu_ms_per_s"], got["own_wakes"], got["tree_wakes"]),
                flush=True)
    with open("/proc/loadavg") as f:
        load = " ".join(f.read().split()[:3])
    print()
    print("idle: %d s after the load event and %d s of settling, the window shown (-hidden: started in the" % (
        seconds, settle))
    print("tray); CPU of the process tree (ms per s, that is ms in %d s / %d), the program's own process, and" % (
        seconds, seconds))
    print("voluntary context switches (wake-ups) per second; medians over the rounds. Load average now %s" % load)
    print("%-14s %10s %10s %10s %10s %12s" % ("", "tree ms/s", "in %d s" % seconds, "own ms/s", "own wk/s",
                                             "tree wk/s"))
    for label in results:
        rs = results[label]
        if not rs:
            continue
        print("%-14s %10.2f %10.0f %10.2f %10.1f %12.1f" % (
            label, median_of(rs, "cpu_ms_per_s"), median_of(rs, "cpu_ms_per_s") * seconds,
            median_of(rs, "own_cpu_ms_per_s"), median_of(rs, "own_wakes"), median_of(rs, "tree_wakes")))
    for floor in ("bare", "fair", "chromium", "base"):
        if floor not in results or not results[floor]:
            continue
        for label in ("kelvo", "kelvo-hidden"):
            if results.get(label):
                print("%s / %s tree CPU: %.2f" % (label, floor, median_of(results[label], "cpu_ms_per_s") /
                                                  max(0.01, median_of(results[floor], "cpu_ms_per_s"))))
    print("CPU by process (ms/s, median; processes of one name numbered in the order they started):")
    for label, rs in results.items():
        if rs:
            print("  %-13s %s" % (label, print_breakdown(rs)))
    print("the program's own wake-ups by thread (per s, median):")
    for label, rs in results.items():
        if rs and label.startswith(("kelvo", "base")):
            names = sorted({k for r in rs for k in r["own_threads"]})
            print("  %-13s %s" % (label, ", ".join(
                "%s %.2f" % (n, statistics.median([r["own_threads"].get(n, 0) for r in rs])) for n in names)))


def churn_mode(server, contenders, rounds, seconds, settle):
    """The tree's CPU while the CRM page tells its unread count a hundred times a second, changed each
    time or standing still."""
    runs = [(c.name, c, page) for c in contenders if c.name != "chromium" for page in ("quiet", "churn")]
    if not runs:
        return
    results = {(n, p): [] for n, _, p in runs}
    for r in range(rounds):
        order = runs[r % len(runs):] + runs[:r % len(runs)]
        for name, c, page in order:
            tag = "unread-%s-%s-%d" % (page, name, r)
            try:
                results[(name, page)].append(measure_run(server, c, tag, "/unread-" + page, seconds, settle))
            except RuntimeError as failed:
                print("round %d, %s %s left out: %s" % (r, name, page, failed), flush=True)
                continue
            got = results[(name, page)][-1]
            told = server.told.get(tag, [])[1:]  # from the second report on: past the page's start
            got["told_per_s"] = ((told[-1][0] - told[0][0]) * 1000.0 / (told[-1][1] - told[0][1])
                                 if len(told) > 1 and told[-1][1] > told[0][1] else 0)
            print("round %d: %-9s %-5s tree %6.1f ms/s  own %6.1f ms/s  wake-ups own %6.1f/s tree %7.1f/s  "
                  "counts told %5.1f/s" % (r, name, page, got["cpu_ms_per_s"], got["own_cpu_ms_per_s"],
                                           got["own_wakes"], got["tree_wakes"], got["told_per_s"]), flush=True)
    with open("/proc/loadavg") as f:
        load = " ".join(f.read().split()[:3])
    print()
    print("unread counts: the page tells its count every 10 ms for %d s (quiet: the same count, churn: a" % seconds)
    print("new one each time); CPU of the tree and of the program's own process in cores (ms per s / 1000),")
    print("medians over the rounds. Load average now %s" % load)
    print("%-10s %12s %12s %12s %12s %8s %12s %14s %14s" % (
        "", "quiet tree", "churn tree", "quiet own", "churn own", "ratio", "churn told/s", "own wk/s q/c",
        "tree wk/s q/c"))
    for c in contenders:
        quiet, churn = results.get((c.name, "quiet")), results.get((c.name, "churn"))
        if not quiet or not churn:
            continue
        qt, ct = median_of(quiet, "cpu_ms_per_s"), median_of(churn, "cpu_ms_per_s")
        print("%-10s %12.3f %12.3f %12.3f %12.3f %8.2f %12.1f %14s %14s" % (
            c.name, qt / 1000, ct / 1000, median_of(quiet, "own_cpu_ms_per_s") / 1000,
            median_of(churn, "own_cpu_ms_per_s") / 1000, ct / max(0.01, qt), median_of(churn, "told_per_s"),
            "%.0f/%.0f" % (median_of(quiet, "own_wakes"), median_of(churn, "own_wakes")),
            "%.0f/%.0f" % (median_of(quiet, "tree_wakes"), median_of(churn, "tree_wakes"))))
    print("CPU by process (ms/s, median):")
    for (name, page), rs in results.items():
        if rs:
            print("  %-9s %-5s %s" % (name, page, print_breakdown(rs)))


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(round(p / 100.0 * (len(values) - 1))))]


def calls_mode(server, kelvo, n):
    """Page calls timed in the page: the page's own through __kelvoDesktop, then, through the engine's
    remote inspector (on for this run only), the program's script world calling the bridge directly."""
    sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
    import harness

    url = "https://%s/calls" % HOST
    port = harness.free_port()
    env = dict(kelvo.env, WEBKIT_INSPECTOR_HTTP_SERVER="127.0.0.1:%d" % port)
    server.reports.clear()
    proc = subprocess.Popen(kelvo.command(url), env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, start_new_session=True, preexec_fn=pinned)
    try:
        if not server.wait(lambda: "/report/page" in server.reports, time.monotonic() + 300):
            raise RuntimeError("calls: no report from the page within 300 s")
        inspector = harness.Inspector(port, url, harness.Deadline(60), world="kelvo-shell")
        try:
            inspector.eval(CALLS_SHELL % (CALLS_TIMING, n), timeout=30)
        finally:
            inspector.close()
        if not server.wait(lambda: "/report/shell" in server.reports, time.monotonic() + 300):
            raise RuntimeError("calls: no report from the program's script world within 300 s")
    finally:
        kill_tree(proc)
    page, shell = server.reports["/report/page"], server.reports["/report/shell"]
    print()
    print("%s: page calls through the engine (ms): %d each, page clock %s" % (
        kelvo.name, len(page["offered"]), "fine" if page.get("isolated") else "in whole ms"))
    print("offered: the page's __kelvoDesktop.openTab through both worlds, answered with the command's error;")
    print("admitted, refused: the program's script world calling the bridge (device_token_status, auth_status);")
    print("page: a round trip through the page's own event loop, no bridge (the floor)")
    for name, values in (("offered", page["offered"]), ("admitted", shell["admitted"]),
                         ("refused", shell["refused"]), ("page", page["page"])):
        print("%-9s p50 %.3f  p90 %.3f  p99 %.3f  max %.3f" % (
            name, percentile(values, 50), percentile(values, 90), percentile(values, 99), max(values)))


def inside(args):
    run(["ip", "link", "set", "lo", "up"])
    # The engine's resolver asks only for address families the machine has an address of, and the
    # loopback addresses do not count: one more address on lo makes IPv4 count.
    run(["ip", "addr", "add", "10.231.0.1/32", "dev", "lo"])
    work = tempfile.mkdtemp(prefix="kelvo-bench-")
    ca, key, cert = make_trust(work)
    server = Server(key, cert, args.calls)
    read, write = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1400x900x24", "-nolisten", "tcp"],
                            pass_fds=(write,), stderr=subprocess.DEVNULL)
    os.close(write)
    display = ":" + os.read(read, 64).decode().strip()
    bus_proc = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address"],
                                stdout=subprocess.PIPE, text=True)
    bus = bus_proc.stdout.readline().strip()
    env = {k: v for k, v in os.environ.items() if not k.startswith(("XDG_", "WAYLAND", "KELVO_"))}
    env.update(DISPLAY=display, DBUS_SESSION_BUS_ADDRESS=bus, NO_AT_BRIDGE="1")
    # From here on the display and the bus are ended whatever fails, or they would outlive the run.
    try:
        chosen = chosen_contenders(args)
        contenders = [Contender(n, work, ca, env) for n in ("bare", "fair", "chromium", "kelvo") if n in chosen]
        if args.baseline and "base" in chosen:
            contenders.append(Contender("base", work, ca, env, os.path.abspath(args.baseline)))
        # The messaging floor is a churn contender only: elsewhere it is the fair window.
        churners = contenders + ([Contender("floor", work, ca, env)] if "floor" in chosen else [])
        with open("/proc/loadavg") as f:
            print("machine: %d cores, load average %s" % (os.cpu_count(), " ".join(f.read().split()[:3])))
        if args.mode in ("startup", "both", "all"):
            startup_mode(server, contenders, args.rounds)
        if args.mode in ("calls", "both", "all"):
            for c in contenders:
                if c.name in ("kelvo", "base"):
                    calls_mode(server, c, args.calls)
        if args.mode in ("idle", "all"):
            idle_mode(server, contenders, args.rounds, args.idle_seconds, 30 if args.settle is None else args.settle)
        if args.mode in ("churn", "all"):
            churn_mode(server, churners, args.rounds, args.churn_seconds, 5 if args.settle is None else args.settle)
    finally:
        bus_proc.kill()
        xvfb.kill()
        shutil.rmtree(work, ignore_errors=True)


def parse_cpus(text):
    cpus = set()
    for part in filter(None, text.split(",")):
        first, _, last = part.partition("-")
        cpus.update(range(int(first), int(last or first) + 1))
    return cpus or None


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--calls", type=int, default=2000)
    parser.add_argument("--mode", choices=("startup", "calls", "both", "idle", "churn", "all"), default="both")
    parser.add_argument("--idle-seconds", type=int, default=60, help="length of one idle measure")
    parser.add_argument("--churn-seconds", type=int, default=20, help="length of one unread-count measure")
    parser.add_argument("--settle", type=int, default=None,
                        help="seconds after the load event before a measure (idle: 30, past the first update "
                             "check 20 s after start; churn: 5)")
    parser.add_argument("--cpus", default="0-5", help="the cores all contenders are pinned to (empty: none)")
    parser.add_argument("--contenders", default=",".join(CONTENDERS),
                        help="which contenders run, comma-separated (base only with --baseline, floor only in "
                             "churn mode)")
    parser.add_argument("--skip-build", action="store_true")
    parser.add_argument("--baseline", metavar="PROGRAM",
                        help="another kelvo-desktop built for https://%s, run as a fourth contender" % HOST)
    parser.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.inside:
        global CPUS
        CPUS = parse_cpus(args.cpus)
        inside(args)
        return
    unknown = chosen_contenders(args) - set(CONTENDERS)
    if unknown:
        parser.error("--contenders: no contender named %s (there are %s)" % (
            ", ".join(sorted(unknown)), ", ".join(CONTENDERS)))
    if os.geteuid() != 0:
        sys.exit("startup_bench: needs root (it makes a network and mount namespace of its own)")
    build(args.skip_build)
    cmd = ["unshare", "--net", "--mount", "--propagation", "private", "--fork",
           sys.executable, os.path.abspath(__file__), "--inside"] + sys.argv[1:]
    sys.exit(subprocess.call(cmd))


if __name__ == "__main__":
    main()
