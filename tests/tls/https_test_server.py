#!/usr/bin/env python3
"""A loopback HTTPS server for the client tests.

Every request line is appended to the log file before it is answered. Paths:
  /big?n=N[&chunked=1]  N bytes of "x" (with a length, or chunked)
  /stall                 a length of 1000, ten bytes, then nothing
  /never                 reads the request and never answers
  /redirect?to=URL       302 to URL
  anything else          200 with JSON: method, path, headers (lower-case names, in order), body_length
The chosen port is written to the port file once the server listens.
"""
import argparse
import http.server
import json
import os
import ssl
import threading
import time
import urllib.parse


class LoggingHandler(http.server.BaseHTTPRequestHandler):
    """HTTP/1.1, quiet on stderr; log_request_line appends one line to the server's log file."""

    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def log_request_line(self, line):
        with self.server.log_lock, open(self.server.log_path, "a") as log:
            log.write(line + "\n")


class Handler(LoggingHandler):
    def handle_any(self):
        self.log_request_line(f"{self.command} {self.path}")
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query)
        length = int(self.headers.get("Content-Length", "0") or "0")
        body = self.rfile.read(length) if length else b""
        if url.path == "/never":
            time.sleep(120)
            return
        if url.path == "/stall":
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(b"x" * 10)
            self.wfile.flush()
            time.sleep(120)
            return
        if url.path == "/redirect":
            self.send_response(302)
            self.send_header("Location", query["to"][0])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if url.path == "/big":
            n = int(query.get("n", ["0"])[0])
            self.send_response(200)
            if "chunked" in query:
                self.send_header("Transfer-Encoding", "chunked")
                self.end_headers()
                sent = 0
                while sent < n:
                    part = min(4096, n - sent)
                    self.wfile.write(b"%x\r\n" % part + b"x" * part + b"\r\n")
                    sent += part
                self.wfile.write(b"0\r\n\r\n")
            else:
                self.send_header("Content-Length", str(n))
                self.end_headers()
                self.wfile.write(b"x" * n)
            return
        status = int(query.get("status", ["200"])[0])
        answer = json.dumps({
            "method": self.command,
            "path": self.path,
            "headers": [[k.lower(), v] for k, v in self.headers.items()],
            "body_length": len(body),
        }).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(answer)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(answer)

    do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = do_PATCH = handle_any


def serve(handler, cert, key, port_file, log, **attributes):
    """Serves handler over TLS on a free loopback port until killed; attributes are set on the server."""
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    server.daemon_threads = True
    server.handle_error = lambda request, address: None  # clients that give up early are expected
    # The handshake happens in the request's thread, so a client that gives up cannot block the others.
    server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    server.log_path = log
    server.log_lock = threading.Lock()
    for name, value in attributes.items():
        setattr(server, name, value)
    open(log, "w").close()
    tmp = port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(tmp, port_file)
    server.serve_forever()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--log", required=True)
    args = parser.parse_args()
    serve(Handler, args.cert, args.key, args.port_file, args.log)


if __name__ == "__main__":
    main()
