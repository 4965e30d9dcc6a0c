#!/usr/bin/env python3
"""A small scripted HTTP/HTTPS server on 127.0.0.1 for tests of our HTTP clients.

It stands in for remote web services that do not exist on the test machine.

Usage: http_fixture.py --routes ROUTES.json [--tls CERT KEY] [--log REQUESTS.jsonl]

ROUTES.json maps a path (without query) to a reply:
  {"/ok": {"status": 200, "body": "hello", "content_type": "text/plain"},
   "/big": {"status": 200, "repeat": "abc", "size": 1048576, "chunk_delay_ms": 1},
   "/stall": {"stall": true},
   "/slow": {"status": 200, "body": "x", "delay_ms": 3000},
   "/file": {"status": 200, "file": "/path/to/file"},
   "/bomb": {"status": 200, "gzip_zeros": 268435456},
   "/liar": {"status": 200, "repeat": "x", "size": 4096, "declared_size": 1099511627776},
   "/stream": {"status": 200, "repeat": "x", "size": 1048576, "chunked": true},
   "/flaky": {"status": 200, "file": "/path", "ranges": true, "drop_after": 65536,
              "fail_first": 2, "fail_status": 503}}
Unknown paths get 404 with body "not found".
"ranges" makes a "file" reply honour "Range: bytes=N-" (206 with Content-Range, 416 past
the end). "fail_first": K answers the first K requests of the route with "fail_status"
(with "Retry-After: 1"), or closes them without a word when that status is 0.
"drop_after": N makes the first full answer of a "file" route declare the whole length
and close the connection after N bytes of the body.
"gzip_zeros": N sends N zero bytes gzip-compressed, with "Content-Encoding: gzip" whatever
the client accepts. "declared_size" puts that Content-Length on a "repeat" reply, which
then ends after "size" bytes by closing the connection. "chunked" sends a "repeat" reply
without a length, in chunks.
Every request is appended to the log as one JSON line:
  {"method", "path", "query", "headers": {lower-case name: value}, "body"}.
The first line printed on stdout is "port=N"; the server runs until killed or until
its standard input closes.
"""
import argparse
import json
import os
import ssl
import sys
import threading
import time
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--routes", required=True)
    ap.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
    ap.add_argument("--log")
    args = ap.parse_args()
    with open(args.routes, encoding="utf-8") as f:
        routes = json.load(f)
    log_lock = threading.Lock()
    gzip_cache = {}
    # Requests (and full answers) each route has had so far.
    counts_lock = threading.Lock()
    requests_seen = {}
    answers_seen = {}

    def count(table, key):
        with counts_lock:
            table[key] = table.get(key, 0) + 1
            return table[key]

    def gzip_of_zeros(size):
        if size not in gzip_cache:
            out = zlib.compressobj(9, zlib.DEFLATED, 31)  # gzip framing
            block = bytes(1 << 20)
            parts = []
            left = size
            while left > 0:
                n = min(left, len(block))
                parts.append(out.compress(block[:n]))
                left -= n
            parts.append(out.flush())
            gzip_cache[size] = b"".join(parts)
        return gzip_cache[size]

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *a):
            pass

        def _record(self, body):
            if not args.log:
                return
            parts = urlsplit(self.path)
            entry = {
                "method": self.command,
                "path": parts.path,
                "query": parts.query,
                "headers": {k.lower(): v for k, v in self.headers.items()},
                "body": body.decode("utf-8", "replace"),
            }
            with log_lock, open(args.log, "a", encoding="utf-8") as f:
                f.write(json.dumps(entry) + "\n")

        def _serve(self):
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length) if length else b""
            self._record(body)
            route_path = urlsplit(self.path).path
            route = routes.get(route_path)
            if route is None:
                self._reply(404, b"not found", "text/plain")
                return
            if count(requests_seen, route_path) <= route.get("fail_first", 0):
                failure = route.get("fail_status", 503)
                if failure == 0:
                    self.close_connection = True
                    return
                self.send_response(failure)
                self.send_header("Retry-After", "1")
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            if route.get("stall"):
                time.sleep(3600)
                return
            time.sleep(route.get("delay_ms", 0) / 1000.0)
            status = route.get("status", 200)
            if "location" in route:
                self.send_response(status)
                self.send_header("Location", route["location"])
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            ctype = route.get("content_type", "application/octet-stream")
            if "gzip_zeros" in route:
                body = gzip_of_zeros(route["gzip_zeros"])
                self.send_response(status)
                self.send_header("Content-Type", ctype)
                self.send_header("Content-Encoding", "gzip")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
                return
            if "file" in route:
                size = os.path.getsize(route["file"])
                start = 0
                wanted = self.headers.get("Range", "")
                if route.get("ranges") and wanted.startswith("bytes=") and wanted.endswith("-"):
                    start = int(wanted[6:-1])
                    if start >= size:
                        self.send_response(416)
                        self.send_header("Content-Range", "bytes */%d" % size)
                        self.send_header("Content-Length", "0")
                        self.end_headers()
                        return
                if start > 0:
                    self.send_response(206)
                    self.send_header("Content-Type", ctype)
                    self.send_header("Content-Range", "bytes %d-%d/%d" % (start, size - 1, size))
                    self.send_header("Content-Length", str(size - start))
                    self.end_headers()
                else:
                    self._head(status, ctype, size)
                left = None
                if "drop_after" in route and count(answers_seen, route_path) == 1:
                    left = route["drop_after"]
                with open(route["file"], "rb") as f:
                    f.seek(start)
                    while True:
                        chunk = f.read(65536 if left is None else min(65536, left))
                        if not chunk:
                            break
                        self.wfile.write(chunk)
                        if left is not None:
                            left -= len(chunk)
                            if left <= 0:
                                self.wfile.flush()
                                self.close_connection = True
                                return
                return
            if "repeat" in route:
                size = route["size"]
                unit = route["repeat"].encode()
                chunked = route.get("chunked", False)
                if chunked:
                    self.send_response(status)
                    self.send_header("Content-Type", ctype)
                    self.send_header("Transfer-Encoding", "chunked")
                    self.end_headers()
                else:
                    self._head(status, ctype, route.get("declared_size", size))
                sent = 0
                delay = route.get("chunk_delay_ms", 0) / 1000.0
                try:
                    while sent < size:
                        n = min(65536, size - sent)
                        chunk = (unit * (n // len(unit) + 1))[:n]
                        if chunked:
                            self.wfile.write(b"%x\r\n" % n + chunk + b"\r\n")
                        else:
                            self.wfile.write(chunk)
                        sent += n
                        if delay:
                            time.sleep(delay)
                    if chunked:
                        self.wfile.write(b"0\r\n\r\n")
                except (BrokenPipeError, ConnectionResetError):
                    pass  # the client gave up, as it may
                if "declared_size" in route:
                    self.close_connection = True
                return
            self._reply(status, route.get("body", "").encode("utf-8"), ctype)

        def _head(self, status, ctype, length):
            self.send_response(status)
            self.send_header("Content-Type", ctype)
            self.send_header("Content-Length", str(length))
            self.end_headers()

        def _reply(self, status, body, ctype):
            self._head(status, ctype, len(body))
            self.wfile.write(body)

        do_GET = _serve
        do_POST = _serve

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if args.tls:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.tls[0], args.tls[1])
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    print("port=%d" % server.server_address[1], flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        sys.stdin.read()  # ends when the test closes our standard input
    except KeyboardInterrupt:
        pass
    os._exit(0)


if __name__ == "__main__":
    main()
