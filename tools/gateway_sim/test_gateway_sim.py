#!/usr/bin/env python3
"""Checks of the gateway simulator itself (plain HTTP port): exact records, scripted answer lists, delay,
dropped connections, per-prefix reset. The Windows tests rely on all of these."""

import base64
import http.client
import json
import os
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))


class SimulatorTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        ports_file = os.path.join(cls.tmp.name, "ports")
        cls.proc = subprocess.Popen([sys.executable, os.path.join(HERE, "gateway_sim.py"), "--ports-file", ports_file],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        deadline = time.monotonic() + 10
        while not os.path.exists(ports_file):
            if cls.proc.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("simulator did not start: %r" % cls.proc.stderr.read())
            time.sleep(0.05)
        with open(ports_file) as f:
            cls.port = int(f.read().split()[0])

    @classmethod
    def tearDownClass(cls):
        cls.proc.terminate()
        cls.proc.wait(10)
        cls.proc.stderr.close()
        cls.tmp.cleanup()

    def request(self, method, path, body=None, headers=None):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        try:
            conn.request(method, path, body=body, headers=headers or {})
            resp = conn.getresponse()
            return resp.status, resp.getheader("Content-Type"), resp.read()
        finally:
            conn.close()

    def script(self, path, answers, method=None):
        obj = {"path": path, "answers": answers}
        if method:
            obj["method"] = method
        status, _, body = self.request("POST", "/__sim/script", json.dumps(obj).encode())
        self.assertEqual(status, 200, body)

    def records(self, prefix):
        status, _, body = self.request("GET", "/__sim/requests?prefix=" + prefix)
        self.assertEqual(status, 200)
        return json.loads(body)["requests"]

    def test_records_method_path_headers_and_body_exactly(self):
        body = bytes(range(256))
        self.request("PROPFIND", "/rec/a?x=1&y=%20", body, {"X-One": "1", "Authorization": "Basic YTpi=="})
        recs = self.records("/rec/")
        self.assertEqual(len(recs), 1)
        r = recs[0]
        self.assertEqual((r["port"], r["method"], r["path"]), ("http", "PROPFIND", "/rec/a?x=1&y=%20"))
        names = [h[0] for h in r["headers"]]
        self.assertLess(names.index("X-One"), names.index("Authorization"))
        self.assertIn(["Authorization", "Basic YTpi=="], r["headers"])
        self.assertEqual(base64.b64decode(r["body_b64"]), body)

    def test_answer_list_is_used_in_order_and_last_stays(self):
        self.script("/list/p", [{"status": 500, "body": "fail 1"}, {"status": 503, "body": "fail 2"},
                                {"status": 200, "body_b64": base64.b64encode(b"\xfc ok").decode(),
                                 "content_type": "text/plain; charset=windows-1252"}])
        got = [self.request("GET", "/list/p?n=%d" % i) for i in range(4)]
        self.assertEqual([g[0] for g in got], [500, 503, 200, 200])
        self.assertEqual(got[2][2], b"\xfc ok")
        self.assertEqual(got[2][1], "text/plain; charset=windows-1252")

    def test_method_specific_script_wins_over_any_method(self):
        self.script("/m", [{"status": 201, "body": "any"}])
        self.script("/m", [{"status": 202, "body": "post"}], method="POST")
        self.assertEqual(self.request("GET", "/m")[0], 201)
        self.assertEqual(self.request("POST", "/m", b"x")[0], 202)

    def test_delay_and_drop(self):
        self.script("/slow", [{"status": 200, "body": "late", "delay_ms": 300}])
        start = time.monotonic()
        self.assertEqual(self.request("GET", "/slow")[2], b"late")
        self.assertGreaterEqual(time.monotonic() - start, 0.3)
        self.script("/drop", [{"close": True}])
        with self.assertRaises((http.client.RemoteDisconnected, ConnectionError)):
            self.request("GET", "/drop")

    def test_modes(self):
        self.script("/mode/html", [{"mode": "html"}])
        status, ctype, body = self.request("GET", "/mode/html")
        self.assertEqual((status, ctype.split(";")[0]), (200, "text/html"))
        self.assertIn(b"<html>", body)
        self.script("/mode/empty", [{"mode": "empty"}])
        self.assertEqual(self.request("GET", "/mode/empty")[::2], (200, b""))
        self.script("/mode/nested", [{"mode": "nested", "depth": 5}])
        self.assertEqual(self.request("GET", "/mode/nested")[2], b"<?xml version='1.0'?><a><a><a><a><a>1</a></a></a></a></a>")
        self.script("/mode/cut", [{"mode": "cut", "body": "0123456789"}])
        with self.assertRaises(http.client.IncompleteRead):
            self.request("GET", "/mode/cut")
        self.script("/mode/hang", [{"mode": "hang"}])
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=0.5)
        try:
            conn.request("GET", "/mode/hang")
            with self.assertRaises(TimeoutError):
                conn.getresponse()
        finally:
            conn.close()
        self.assertEqual(len(self.records("/mode/hang")), 1)  # recorded although never answered

    def test_flaky_mode_drops_refuses_or_passes_on_as_its_seed_says_and_records_which(self):
        def run(prefix):
            self.script(prefix + "/", [{"mode": "flaky", "drop_percent": 30, "unavailable_percent": 30, "seed": 7}])
            seen = []
            for i in range(60):
                try:
                    status, _, body = self.request("GET", prefix + "/?key=k&to=4917%d&route=basic" % i)
                    seen.append("503" if status == 503 else "gateway:" + body.decode())
                except (http.client.RemoteDisconnected, ConnectionError):
                    seen.append("drop")
            return seen, [r["answer"] for r in self.records(prefix + "/")]
        seen, labels = run("/~flaky1")
        self.assertEqual([s.split(":")[0] for s in seen], labels)  # each request's record says what it got
        self.assertEqual(set(labels), {"drop", "503", "gateway"})
        self.assertTrue(all(s == "gateway:100" for s in seen if s.startswith("gateway")))  # smstrade's success
        self.assertEqual(run("/~flaky2")[1], labels)  # the same seed, the same bad day
        self.request("GET", "/~flaky3/plain")
        self.assertEqual(self.records("/~flaky3/")[0]["answer"], "")

    def test_unscripted_path_is_404_and_reset_keeps_other_prefixes(self):
        self.assertEqual(self.request("GET", "/~a/none")[0], 404)
        self.request("GET", "/~b/keep")
        self.request("POST", "/__sim/reset?prefix=/~a/")
        self.assertEqual(self.records("/~a/"), [])
        self.assertEqual(len(self.records("/~b/")), 1)
        self.assertEqual(self.records("/__sim/"), [])  # control requests are never recorded


if __name__ == "__main__":
    unittest.main()
