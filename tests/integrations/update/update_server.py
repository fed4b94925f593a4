#!/usr/bin/env python3
"""A loopback HTTPS release server for the update tests.

It makes its own self-signed certificate for 127.0.0.1 (written to --cert-out, for the test alone to
trust) and serves the files of --root, read at each request, so the test can write them once it knows
the port. A request for /a/b answers:
  204 with no body        when the file a/b.204 exists
  302 to the address in a/b.redirect, when that file exists
  the status in a/b.status (a number) with the file a/b as body, else 200 and the file
  half the file a/b, then nothing for 120 s, when a/b.stall exists
  404 when there is no such file
Every request line and its Accept and User-Agent headers are appended to --log.
"""
import argparse
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tls"))
from https_test_server import LoggingHandler, serve  # noqa: E402


class Handler(LoggingHandler):
    def do_GET(self):
        self.log_request_line("%s %s accept=%s agent=%s" % (self.command, self.path, self.headers.get("Accept"),
                                                            self.headers.get("User-Agent")))
        path = os.path.join(self.server.root, self.path.split("?")[0].lstrip("/"))
        if os.path.exists(path + ".204"):
            self.send_response(204)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if os.path.exists(path + ".redirect"):
            with open(path + ".redirect") as f:
                location = f.read().strip()
            self.send_response(302)
            self.send_header("Location", location)
            self.send_header("Content-Length", "5")
            self.end_headers()
            self.wfile.write(b"moved")
            return
        if not os.path.isfile(path):
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        with open(path, "rb") as f:
            body = f.read()
        status = 200
        if os.path.exists(path + ".status"):
            with open(path + ".status") as f:
                status = int(f.read().strip())
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if os.path.exists(path + ".stall"):
            self.wfile.write(body[: len(body) // 2])
            self.wfile.flush()
            time.sleep(120)
            return
        self.wfile.write(body)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--cert-out", required=True)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--log", required=True)
    args = parser.parse_args()

    key = args.cert_out + ".key"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-keyout", key, "-out", args.cert_out, "-days", "2", "-subj", "/CN=127.0.0.1",
                    "-addext", "subjectAltName=IP:127.0.0.1"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    serve(Handler, args.cert_out, key, args.port_file, args.log, root=args.root)


if __name__ == "__main__":
    main()
