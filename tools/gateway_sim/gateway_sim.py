#!/usr/bin/env python3
"""Local stand-in for the SMS gateways: one process serving plain HTTP, HTTPS with a trusted test
certificate and HTTPS with an untrusted one, all on loopback with ephemeral ports.

Every request outside the control prefix is recorded byte for byte (method, path with query, header
lines in order, body). What a path answers is scripted through the control endpoints below, or comes
from the gateway handlers in gateways.py next to this file when one is present. See README.md.

Control endpoints (on every port, never recorded):
  POST /__sim/script    {"path": "/p", "method": "POST"?, "answers": [answer, ...]} or one answer's fields
  GET  /__sim/requests  ?prefix=/p  -> {"requests": [record, ...]} in arrival order
  POST /__sim/reset     ?prefix=/p  -> forgets scripts and records under prefix (all without prefix)
  GET  /__sim/ping
  GET  /__sim/stats     -> {"handshakes": {"https": n, "badtls": n}}: TLS handshakes begun on each port
An answer: {"status": 200, "reason": "OK"?, "body": "text"? | "body_b64": "..."?, "content_type": "..."?,
            "headers": [["Name", "value"], ...]?, "delay_ms": 0?, "close": false?,
            "mode": "hang" | "html" | "empty" | "nested" | "cut" | "trickle" | "flaky"?, "depth": n?,
            "interval_ms": n?, "drop_percent": n?, "unavailable_percent": n?, "seed": n?}
  mode "hang": accept and read the request, then never answer (the connection stays open until the client
  gives up); "html": 200 with a portal's HTML page; "empty": 200 with an empty body; "nested": 200 with
  well-formed XML nested "depth" levels deep (default 40000); "cut": the body's first half under a
  Content-Length of the whole, then the connection drops (a transfer cut short).
  mode "flaky": a gateway on a bad day, request by request and repeatable from "seed": drop_percent of the
  requests are read and then dropped without an answer, unavailable_percent get 503, the rest go to the
  gateway handler (gateways.py); "delay_ms" applies to each.
A record:  {"seq": n, "port": "http"|"https"|"badtls", "method": "GET", "path": "/p?q=1",
            "headers": [["Name", "value"], ...], "body_b64": "...", "answer": "drop"|"503"|"gateway"|""}
           ("answer": what a flaky script gave this request; empty for every other answer)
"""

import argparse
import base64
import importlib.util
import json
import os
import random
import socket
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

CONTROL = "/__sim/"


# What a captive portal or a proxy puts in front of a gateway: a 200 that is no gateway's answer.
HTML_PAGE = (b"<!DOCTYPE html>\n<html><head><title>Anmeldung erforderlich</title></head>\n"
             b"<body><h1>Bitte melden Sie sich an</h1><p>Dieses Netz verlangt eine Anmeldung.</p></body></html>\n")

# How long a hanging answer keeps the connection before the simulator lets go by itself.
HANG_LIMIT_S = 300


def nested_xml(depth):
    return b"<?xml version='1.0'?>" + b"<a>" * depth + b"1" + b"</a>" * depth


class Answer:
    """One scripted or generated reply."""

    def __init__(self, status=200, body=b"", content_type=None, headers=None, delay_ms=0, close=False,
                 reason=None, hang=False, cut=False, trickle_ms=0, limit_ms=0):
        self.status = int(status)
        self.body = body if isinstance(body, bytes) else str(body).encode("utf-8")
        self.content_type = content_type
        self.headers = list(headers or [])
        self.delay_ms = int(delay_ms or 0)
        self.close = bool(close)
        self.reason = reason
        self.hang = bool(hang)
        self.cut = bool(cut)
        self.trickle_ms = int(trickle_ms or 0)
        self.limit_ms = int(limit_ms or 0)
        self.flaky = None  # (drop percent, 503 percent, random.Random) of a flaky script
        self.label = ""    # what a flaky script gave, for the record

    @staticmethod
    def from_json(obj):
        if "body_b64" in obj:
            body = base64.b64decode(obj["body_b64"])
        else:
            body = str(obj.get("body", "")).encode("utf-8")
        answer = Answer(status=obj.get("status", 200), body=body, content_type=obj.get("content_type"),
                        headers=[tuple(h) for h in obj.get("headers", [])], delay_ms=obj.get("delay_ms", 0),
                        close=obj.get("close", False), reason=obj.get("reason"))
        mode = obj.get("mode")
        if mode == "hang":
            answer.hang = True
        elif mode == "html":
            answer.status, answer.body, answer.content_type = 200, HTML_PAGE, "text/html; charset=utf-8"
        elif mode == "empty":
            answer.status, answer.body = 200, b""
        elif mode == "nested":
            answer.status, answer.body = 200, nested_xml(int(obj.get("depth", 40000)))
            answer.content_type = "text/xml"
        elif mode == "cut":
            answer.cut = True
        elif mode == "flaky":
            answer.flaky = (int(obj.get("drop_percent", 0)), int(obj.get("unavailable_percent", 0)),
                            random.Random(obj.get("seed", 0)))
        elif mode == "trickle":
            answer.trickle_ms = int(obj.get("interval_ms", 15000))
            answer.limit_ms = int(obj.get("limit_ms", 0))
        elif mode:
            raise ValueError("unknown mode %r" % mode)
        return answer


class SimRequest:
    """What a gateway handler sees of a request."""

    def __init__(self, port, method, path, headers, body):
        self.port = port
        self.method = method
        self.path = path  # with query string, exactly as received
        split = urlsplit(path)
        self.route = split.path
        self.query = parse_qs(split.query, keep_blank_values=True)
        # "/~<session>/rest" lets parallel tests keep separate paths; gateway handlers see "/rest".
        self.gateway_route = self.route
        if self.route.startswith("/~"):
            cut = self.route.find("/", 2)
            self.gateway_route = self.route[cut:] if cut >= 0 else "/"
        self.headers = headers
        self.body = body

    def header(self, name, default=None):
        for key, value in self.headers:
            if key.lower() == name.lower():
                return value
        return default

    def to_json(self, seq):
        return {"seq": seq, "port": self.port, "method": self.method, "path": self.path,
                "headers": [[k, v] for k, v in self.headers],
                "body_b64": base64.b64encode(self.body).decode("ascii")}


class SimState:
    def __init__(self, gateways):
        self.lock = threading.Lock()
        self.scripts = {}  # (route, method or None) -> [Answer, ...]; the last one stays
        self.records = []
        self.seq = 0
        self.gateways = gateways
        self.handshakes = {"https": 0, "badtls": 0}

    def count_handshake(self, port):
        with self.lock:
            self.handshakes[port] = self.handshakes.get(port, 0) + 1

    def add_script(self, route, method, answers):
        with self.lock:
            self.scripts[(route, method.upper() if method else None)] = list(answers)

    def take_answer(self, req):
        with self.lock:
            for key in ((req.route, req.method), (req.route, None)):
                queue = self.scripts.get(key)
                if queue:
                    answer = queue.pop(0) if len(queue) > 1 else queue[0]
                    if answer.flaky is None:
                        return answer
                    drop, unavailable, rng = answer.flaky
                    roll = rng.randrange(100)
                    break
            else:
                answer = None
        if answer is not None:  # flaky
            if roll < drop:
                chosen = Answer(close=True, delay_ms=answer.delay_ms)
                chosen.label = "drop"
                return chosen
            if roll < drop + unavailable:
                chosen = Answer(503, b"Service Unavailable", "text/plain", delay_ms=answer.delay_ms)
                chosen.label = "503"
                return chosen
            chosen = self._gateway_answer(req)
            chosen.delay_ms = max(chosen.delay_ms, answer.delay_ms)
            chosen.label = "gateway"
            return chosen
        return self._gateway_answer(req)

    def _gateway_answer(self, req):
        if self.gateways is not None and hasattr(self.gateways, "handle"):
            answer = self.gateways.handle(req)
            if answer is not None:
                return answer
        return Answer(404, b"no answer scripted for " + req.route.encode("utf-8", "replace"), "text/plain")

    def record(self, req, answer_label=""):
        with self.lock:
            self.seq += 1
            record = req.to_json(self.seq)
            record["answer"] = answer_label
            self.records.append(record)

    def requests(self, prefix):
        with self.lock:
            return [r for r in self.records if r["path"].startswith(prefix)]

    def reset(self, prefix):
        with self.lock:
            self.records = [r for r in self.records if not r["path"].startswith(prefix)]
            self.scripts = {k: v for k, v in self.scripts.items() if not k[0].startswith(prefix)}


def make_handler(state, port_name):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        server_version = "GatewaySim/1.0"

        def log_message(self, fmt, *args):  # quiet; the record is the log
            pass

        def setup(self):
            super().setup()
            # Headers and body leave in separate writes; without this, Nagle's algorithm meeting the
            # client's delayed ACK holds the body back about 40 ms on every answer.
            try:
                self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            except OSError:
                pass

        def _read_body(self):
            if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
                body = b""
                while True:
                    size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                    if size == 0:
                        while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                            pass
                        return body
                    body += self.rfile.read(size)
                    self.rfile.readline()
            length = int(self.headers.get("Content-Length", "0") or "0")
            return self.rfile.read(length) if length > 0 else b""

        def _send(self, answer):
            if answer.hang:
                # The request is in and recorded; no status line ever comes. Wait until the client closes.
                self.close_connection = True
                self.connection.settimeout(HANG_LIMIT_S)
                try:
                    while self.connection.recv(4096):
                        pass
                except OSError:
                    pass
                return
            if answer.trickle_ms > 0:
                # The whole answer, status line first, one byte per interval, until the client gives up.
                self.close_connection = True
                head = "HTTP/1.1 %d %s\r\nContent-Length: %d\r\n\r\n" % (
                    answer.status, answer.reason or "OK", len(answer.body))
                end = time.monotonic() + (answer.limit_ms / 1000.0 if answer.limit_ms else HANG_LIMIT_S)
                try:
                    for byte in head.encode("ascii") + answer.body:
                        self.connection.sendall(bytes([byte]))
                        if time.monotonic() > end:
                            self.connection.shutdown(socket.SHUT_RDWR)
                            break
                        time.sleep(answer.trickle_ms / 1000.0)
                except OSError:
                    pass
                return
            if answer.delay_ms > 0:
                time.sleep(answer.delay_ms / 1000.0)  # simulated gateway latency
            if answer.close:
                self.close_connection = True
                try:
                    self.connection.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                return
            self.send_response(answer.status, answer.reason)
            if answer.content_type:
                self.send_header("Content-Type", answer.content_type)
            for name, value in answer.headers:
                self.send_header(name, value)
            self.send_header("Content-Length", str(len(answer.body)))
            self.end_headers()
            if answer.cut:
                self.wfile.write(answer.body[:len(answer.body) // 2])
                self.wfile.flush()
                self.close_connection = True
                try:
                    self.connection.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                return
            if self.command != "HEAD":
                self.wfile.write(answer.body)

        def _control(self, split, body):
            params = parse_qs(split.query)
            prefix = params.get("prefix", [""])[0]
            name = split.path[len(CONTROL):]
            if name == "ping":
                return Answer(200, b'{"ok":true}', "application/json")
            if name == "stats":
                with state.lock:
                    data = json.dumps({"handshakes": dict(state.handshakes)}).encode("utf-8")
                return Answer(200, data, "application/json")
            if name == "requests":
                data = json.dumps({"requests": state.requests(prefix)}).encode("utf-8")
                return Answer(200, data, "application/json")
            if name == "reset":
                state.reset(prefix)
                return Answer(200, b'{"ok":true}', "application/json")
            if name == "script":
                obj = json.loads(body.decode("utf-8"))
                answers = obj.get("answers")
                if answers is None:
                    answers = [obj]
                if not obj.get("path") or not answers:
                    return Answer(400, b"path and answers needed", "text/plain")
                state.add_script(obj["path"], obj.get("method"), [Answer.from_json(a) for a in answers])
                return Answer(200, b'{"ok":true}', "application/json")
            return Answer(404, b"unknown control endpoint", "text/plain")

        def _handle(self):
            body = self._read_body()
            split = urlsplit(self.path)
            if split.path.startswith(CONTROL):
                try:
                    answer = self._control(split, body)
                except Exception as exc:  # a bad control request must not take the server down
                    answer = Answer(400, str(exc).encode("utf-8"), "text/plain")
                self._send(answer)
                return
            req = SimRequest(port_name, self.command, self.path, list(self.headers.items()), body)
            try:
                answer = state.take_answer(req)
            except Exception as exc:
                answer = Answer(500, ("gateway handler failed: %r" % exc).encode("utf-8"), "text/plain")
            state.record(req, answer.label)  # before any answer leaves, so a test never misses it
            self._send(answer)

        def __getattr__(self, name):
            # Every verb (GET, POST, PROPFIND, MERGE, ...) goes through the same path.
            if name.startswith("do_"):
                return self._handle
            raise AttributeError(name)

    return Handler


class SimServer(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, handler, tls_context=None, on_handshake=None):
        super().__init__(("127.0.0.1", 0), handler)
        self.tls_context = tls_context
        self.on_handshake = on_handshake

    def finish_request(self, request, client_address):
        # The TLS handshake runs in the connection's own thread, so a client that stalls or rejects the
        # certificate never blocks the accepting thread.
        if self.tls_context is not None:
            if self.on_handshake:
                self.on_handshake()
            try:
                request.settimeout(30)
                request = self.tls_context.wrap_socket(request, server_side=True)
                request.settimeout(None)
            except (ssl.SSLError, OSError):
                return
        super().finish_request(request, client_address)


def load_gateways():
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "gateways.py")
    if not os.path.exists(path):
        return None
    spec = importlib.util.spec_from_file_location("gateways", path)
    module = importlib.util.module_from_spec(spec)
    module.Answer = Answer  # handlers build their replies with it, no import needed
    module.SimRequest = SimRequest
    spec.loader.exec_module(module)
    return module


def tls_context(cert, key):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    return ctx


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--cert", help="server certificate signed by the trusted test CA (no HTTPS without)")
    ap.add_argument("--key")
    ap.add_argument("--bad-cert", help="server certificate from an untrusted CA (no untrusted port without)")
    ap.add_argument("--bad-key")
    ap.add_argument("--ports-file", required=True, help="written as 'http https badtls' once listening (0: not served)")
    args = ap.parse_args()

    gateways = load_gateways()
    state = SimState(gateways)
    servers = [SimServer(make_handler(state, "http"))]
    if args.cert:
        servers.append(SimServer(make_handler(state, "https"), tls_context(args.cert, args.key),
                                 lambda: state.count_handshake("https")))
    if args.bad_cert:
        servers.append(SimServer(make_handler(state, "badtls"), tls_context(args.bad_cert, args.bad_key),
                                 lambda: state.count_handshake("badtls")))
    for server in servers:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    by_name = {"http": servers[0].server_address[1]}
    if args.cert:
        by_name["https"] = servers[1].server_address[1]
    if args.bad_cert:
        by_name["badtls"] = servers[-1].server_address[1]
    ports = " ".join(str(by_name.get(n, 0)) for n in ("http", "https", "badtls"))
    tmp = args.ports_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(ports + "\n")
    os.replace(tmp, args.ports_file)  # readers never see a half-written file
    stop = threading.Event()
    try:
        import signal
        signal.signal(signal.SIGTERM, lambda *_: stop.set())
        while not stop.wait(1.0):
            pass
    except KeyboardInterrupt:
        pass
    for server in servers:
        server.shutdown()
    return 0


if __name__ == "__main__":
    sys.exit(main())
