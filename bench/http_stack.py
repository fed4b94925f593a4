#!/usr/bin/python3
"""What the program's own process maps and holds around an update check: the shared libraries of its
/proc/PID/maps (those of an HTTP or TLS stack named apart) and its RSS and PSS (smaps_rollup), once the
window is up and again after the periodic check (20 s after start) has found a release on the update
server. Runs the test build under the desktop tests' harness (its namespace, display and HTTPS server):

    bench/http_stack.py --program build/e2e/kelvo-desktop --screenshots /tmp/shots [--libraries FILE]

--libraries writes every mapped library's file name, one a line, for a comparison of two builds."""

import argparse
import os
import re
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import harness  # noqa: E402
from harness import UPDATE_HOST  # noqa: E402

DESCRIPTION_PATH = "/api/packages/kelvo/generic/kelvo-desktop/latest/latest.json"
DESCRIPTION = ('{"version":"9.0.0","notes":"n","platforms":{"linux-x86_64":'
               '{"url":"https://%s/p.exe","signature":"s"}}}' % UPDATE_HOST)
# The file names of HTTP and TLS libraries and of what they bring with them.
STACK = re.compile(r"curl|ssl|crypto|ssh|ldap|lber|sasl|rtmp|nghttp|gnutls|soup|psl|idn2|brotli|gssapi|krb5|"
                   r"nettle|hogweed|tasn1|p11|proxy")
options = {"libraries": None}


def libraries(pid):
    names = set()
    with open("/proc/%d/maps" % pid) as maps:
        for line in maps:
            path = line.split()[-1] if len(line.split()) >= 6 else ""
            if ".so" in os.path.basename(path):
                names.add(os.path.basename(path))
    return sorted(names)


def memory(pid):
    values = {}
    with open("/proc/%d/smaps_rollup" % pid) as rollup:
        for line in rollup:
            parts = line.split()
            if parts[0] in ("Rss:", "Pss:", "Anonymous:"):
                values[parts[0][:-1]] = int(parts[1])
    return values


def stack_memory(pid):
    """RSS and PSS (KiB) of the mappings of the HTTP and TLS libraries, and their mapped size."""
    totals = {"Size": 0, "Rss": 0, "Pss": 0}
    counted = False
    with open("/proc/%d/smaps" % pid) as smaps:
        for line in smaps:
            parts = line.split()
            if re.match(r"^[0-9a-f]+-[0-9a-f]+ ", line):
                name = os.path.basename(parts[-1]) if len(parts) >= 6 else ""
                counted = ".so" in name and bool(STACK.search(name))
            elif counted and parts[0][:-1] in totals:
                totals[parts[0][:-1]] += int(parts[1])
    return totals


def report(when, pid):
    names = libraries(pid)
    held = memory(pid)
    stack = [name for name in names if STACK.search(name)]
    own = stack_memory(pid)
    print("%s: %d libraries mapped, RSS %.1f MiB (anonymous %.1f MiB), PSS %.1f MiB" %
          (when, len(names), held["Rss"] / 1024, held["Anonymous"] / 1024, held["Pss"] / 1024))
    print("  HTTP/TLS (%d): %s" % (len(stack), " ".join(stack)))
    print("  their mappings: %.1f MiB mapped, RSS %.1f MiB, PSS %.1f MiB" %
          (own["Size"] / 1024, own["Rss"] / 1024, own["Pss"] / 1024))
    return names


@harness.scenario("http-stack", budget=120.0)
def http_stack(desk):
    desk.server.route(DESCRIPTION_PATH, lambda request: (200, "application/json", DESCRIPTION), host=UPDATE_HOST)
    app = desk.start_ready()
    time.sleep(3)
    report("window up", app.process.pid)
    app.wait_log("güncelleme bulundu new=9.0.0")
    time.sleep(3)
    names = report("after the update check", app.process.pid)
    if options["libraries"]:
        with open(options["libraries"], "w") as f:
            f.write("\n".join(names) + "\n")
    app.close()


if __name__ == "__main__":
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--libraries")
    known, rest = parser.parse_known_args()
    options["libraries"] = known.libraries
    sys.exit(harness.main(rest))
