#!/usr/bin/env python3
"""A scriptable HTTPS double of the maker's API for the tests (Python standard library only).

It listens on 127.0.0.1 on four ports that share one set of routes and one request record:
  pinned  HTTPS with certs/pinned.crt (the test build's built-in pin)
  other   HTTPS with certs/other.crt  (signed by the test CA, not pinned)
  self    HTTPS with certs/self.crt   (self-signed, for requests that bring their own pins)
  http    plain HTTP (for requests that allow http, and for the control calls of the tests)
and writes the ports as JSON to --ports-file once all four listen.

Every request outside /_control/ is recorded (method, target, headers in order, body).
See README.md for the routes, the scenarios and how to add an endpoint.
"""

import argparse
import base64
import email.utils
import json
import os
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import account_routes  # noqa: F401 (registers the account routes)
import registration_routes  # noqa: F401 (registers the nonce, register and unregister routes)
import api_world
import core_routes  # noqa: F401 (registers the core and app sign-in routes)
from answer import Answer

HERE = os.path.dirname(os.path.abspath(__file__))


class Store:
    """What all four listeners share: the record of requests and the scripted answers."""

    def __init__(self, files_dir):
        self.lock = threading.Lock()
        self.requests = []  # dicts: port, method, target, headers [(name, value)], body bytes
        self.scripts = {}  # (METHOD or '*', path) -> answer dict
        self.files_dir = files_dir

    def record(self, entry):
        with self.lock:
            self.requests.append(entry)

    def requests_under(self, prefix):
        with self.lock:
            return [r for r in self.requests if r["target"].startswith(prefix)]

    def reset(self, prefix):
        with self.lock:
            self.requests = [r for r in self.requests if not r["target"].startswith(prefix)]
            self.scripts = {k: v for k, v in self.scripts.items() if not k[1].startswith(prefix)}

    def script(self, method, path, answer):
        with self.lock:
            self.scripts[(method.upper(), path)] = answer

    def scripted(self, method, path):
        with self.lock:
            return self.scripts.get((method, path)) or self.scripts.get(("*", path))


# ----------------------------------------------------------------------------------------------
# Routes. A route is a function (handler, path, query) -> Answer, registered with @route on a
# path prefix. Scripted answers (POST /_control/script) take precedence over every route.
# ----------------------------------------------------------------------------------------------

ROUTES = []  # (method or '*', prefix, function), longest prefix first when matched


def route(method, prefix):
    def register(fn):
        ROUTES.append((method, prefix, fn))
        ROUTES.sort(key=lambda r: -len(r[1]))
        return fn
    return register


def pattern_bytes(n):
    return bytes((i * 7 + 3) & 0xFF for i in range(n))


def first(query, name, default=None):
    values = query.get(name)
    return values[0] if values else default


def delivery_from_query(answer, query):
    """Every route honours these query words: status, mode, nodate, chunk, delay."""
    if "status" in query:
        answer.status = int(first(query, "status"))
    if "mode" in query:
        answer.mode = first(query, "mode")
    if "nodate" in query:
        answer.date = False
    if "chunk" in query:
        answer.chunk = int(first(query, "chunk"))
    if "delay" in query:
        answer.delay = float(first(query, "delay"))
    return answer


@route("GET", "/bytes")
def bytes_route(handler, path, query):
    """GET /bytes?n=N: N bytes of a fixed pattern (byte i = (7*i + 3) mod 256)."""
    return Answer(body=pattern_bytes(int(first(query, "n", "0"))),
                  headers=[("Content-Type", "application/octet-stream")])


@route("*", "/echo")
def echo_route(handler, path, query):
    """Any method on /echo: the request body back unchanged."""
    return Answer(body=handler.request_body, headers=[("Content-Type", "application/octet-stream")])


@route("*", "/redirect")
def redirect_route(handler, path, query):
    """/redirect?to=URL: a 302 to URL (status=307 etc. may replace the code)."""
    return Answer(status=302, headers=[("Location", first(query, "to", "/"))])


@route("GET", "/files/")
def files_route(handler, path, query):
    """GET /files/NAME: the file NAME from the files folder (--files), or 404."""
    name = path[len("/files/"):]
    if not handler.store.files_dir or not name or "/" in name or "\\" in name or name.startswith("."):
        return Answer(status=404, body=b"not found")
    full = os.path.join(handler.store.files_dir, name)
    if not os.path.isfile(full):
        return Answer(status=404, body=b"not found")
    with open(full, "rb") as f:
        return Answer(body=f.read(), headers=[("Content-Type", "application/octet-stream")])


# ----------------------------------------------------------------------------------------------
# Control calls of the tests (never recorded).
#   POST /_control/script          body: JSON {"method", "path", "status", "headers": [[n, v]],
#                                  "bodyBase64" or "bodyHex", "mode", "date", "chunk", "delay"}
#   GET  /_control/requests?prefix=P   the recorded requests under P, as lines (below)
#   POST /_control/reset?prefix=P      forgets the requests and scripts under P
# The lines of /_control/requests, per request:
#   request, method M, target T, header NAME: VALUE (one per header, in order), body HEX, end
# ----------------------------------------------------------------------------------------------

def control(handler, path, query):
    store = handler.store
    if path == "/_control/script" and handler.command == "POST":
        wanted = json.loads(handler.request_body.decode("utf-8"))
        if "bodyBase64" in wanted:
            body = base64.b64decode(wanted["bodyBase64"])
        else:
            body = bytes.fromhex(wanted.get("bodyHex", ""))
        answer = Answer(status=int(wanted.get("status", 200)), body=body,
                        headers=[tuple(h) for h in wanted.get("headers", [])],
                        mode=wanted.get("mode", "normal"), date=bool(wanted.get("date", True)),
                        chunk=int(wanted.get("chunk", 1024)), delay=float(wanted.get("delay", 0.05)))
        store.script(wanted.get("method", "*"), wanted["path"], answer)
        return Answer(body=b"ok")
    if path == "/_control/requests" and handler.command == "GET":
        lines = []
        for r in store.requests_under(first(query, "prefix", "/")):
            lines.append("request")
            lines.append("method " + r["method"])
            lines.append("target " + r["target"])
            for name, value in r["headers"]:
                lines.append("header " + name + ": " + value)
            lines.append("body " + r["body"].hex())
            lines.append("end")
        return Answer(body=("\n".join(lines) + "\n").encode("utf-8"),
                      headers=[("Content-Type", "text/plain; charset=utf-8")])
    if path == "/_control/reset" and handler.command == "POST":
        store.reset(first(query, "prefix", "/"))
        api_world.forget_worlds(first(query, "prefix", "/"))
        return Answer(body=b"ok")
    if path.startswith("/_control/api"):
        answer = api_world.control(handler, path, first(query, "prefix", ""))
        if answer is not None:
            return answer
    return Answer(status=404, body=b"no such control call")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "NorvaleApiDouble/1"
    store = None  # set per server class

    def log_message(self, fmt, *args):  # quiet: the tests read the record instead
        pass

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        self.request_body = self.rfile.read(length) if length > 0 else b""
        parts = urllib.parse.urlsplit(self.path)
        path = parts.path
        query = urllib.parse.parse_qs(parts.query, keep_blank_values=True)
        if path.startswith("/_control/"):
            self.deliver(control(self, path, query))
            return
        self.store.record({
            "port": self.server.server_address[1],
            "method": self.command,
            "target": self.path,
            "headers": list(self.headers.items()),
            "body": self.request_body,
        })
        answer = self.store.scripted(self.command, path)
        if answer is None:
            answer = api_world.dispatch(self, path, query)
        if answer is None:
            answer = Answer(status=404, body=b"not found")
            for method, prefix, fn in ROUTES:
                if path.startswith(prefix) and method in ("*", self.command):
                    answer = fn(self, path, query)
                    break
            answer = delivery_from_query(answer, query)
        self.deliver(answer)

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_HEAD = handle_any

    def deliver(self, a):
        if a.mode == "drop":
            self.close_connection = True
            return
        self.send_response_only(a.status)
        if a.date:
            self.send_header("Date", email.utils.formatdate(time.time() + a.skew, usegmt=True))
        for name, value in a.headers:
            self.send_header(name, value)
        body = b"" if self.command == "HEAD" else a.body
        if a.mode == "nolength":
            self.send_header("Connection", "close")
        else:
            self.send_header("Content-Length", str(len(a.body)))
        if a.mode in ("short", "nolength"):
            self.close_connection = True
        self.end_headers()
        try:
            if a.mode == "short":
                self.wfile.write(body[:-1] if body else b"")
                self.wfile.flush()
            elif a.mode == "slow":
                for i in range(0, len(body), max(1, a.chunk)):
                    self.wfile.write(body[i:i + a.chunk])
                    self.wfile.flush()
                    time.sleep(a.delay)
            else:
                self.wfile.write(body)
                self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
            self.close_connection = True


def make_server(store, cert):
    handler = type("BoundHandler", (Handler,), {"store": store})
    server = ThreadingHTTPServer(("127.0.0.1", 0), handler)
    server.daemon_threads = True
    server.handle_error = lambda request, address: None  # refused handshakes are expected
    if cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.minimum_version = ssl.TLSVersion.TLSv1_2
        context.load_cert_chain(os.path.join(HERE, "certs", cert + ".crt"),
                                os.path.join(HERE, "certs", cert + ".key"))
        # The handshake runs in the request's own thread, so a stalled client never blocks accept.
        server.socket = context.wrap_socket(server.socket, server_side=True,
                                            do_handshake_on_connect=False)
    return server


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--ports-file", required=True, help="where to write the ports as JSON")
    parser.add_argument("--files", default="", help="folder served under /files/")
    args = parser.parse_args()

    store = Store(args.files)
    servers = {name: make_server(store, cert) for name, cert in
               (("pinned", "pinned"), ("other", "other"), ("self", "self"), ("http", None))}
    for server in servers.values():
        threading.Thread(target=server.serve_forever, daemon=True).start()
    ports = {name: s.server_address[1] for name, s in servers.items()}
    temp = args.ports_file + ".new"
    with open(temp, "w") as f:
        json.dump(ports, f)
    os.replace(temp, args.ports_file)
    try:
        threading.Event().wait()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
