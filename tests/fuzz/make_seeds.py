#!/usr/bin/env python3
"""Seed corpora for the fuzz targets, written into OUT/<target>/.

The gateway answers come from the gateway simulator itself (tools/gateway_sim/gateways.py): every gateway
is asked as the tests ask it, once per outcome (success, bad login, no credit, bad number). The rest are
the forms the tests' fixtures and the demo use: request messages as the providers and the suite client
build them, settings and log files, stored passwords, dates as the job files hold them, suite answers.
"""

import base64
import importlib.util
import json
import os
import struct
import sys
from urllib.parse import urlencode

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))


def write(out, target, name, data):
    folder = os.path.join(out, target)
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode("utf-8")
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def gateway_answers():
    """(name, body bytes) of every gateway's answer for every outcome."""
    spec = importlib.util.spec_from_file_location("gateways", os.path.join(ROOT, "tools", "gateway_sim",
                                                                           "gateways.py"))
    gw = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(gw)

    class Query(dict):
        def __init__(self, value):
            super().__init__()
            self.value = value

        def get(self, name, default=None):
            if name == "xml":
                v = self.value
                return ["<user>%s</user><pwd>%s</pwd><to>%s</to>" % (v, v, v)]
            if name == "route":
                return ["basic"]
            return [self.value]

    class Req:
        def __init__(self, value):
            self.query = Query(value)
            self.body = ("<to>%s</to>" % value).encode() if value != "json" else b""
            self.value = value

        def header(self, name, default=None):
            if name == "Authorization":
                return "Basic " + base64.b64encode(("%s:%s" % (self.value, self.value)).encode()).decode()
            return default

    answers = []
    for route, handler in sorted(gw.ROUTES.items()):
        for value in ("4917012345", "wrong", "broke", "000"):
            req = Req(value)
            if handler.__name__ == "messagebird":
                req.body = json.dumps({"recipients": value, "originator": "Praxis", "body": "Hallo"}).encode()
            try:
                answer = handler(req)
            except Exception:  # a gateway that needs a request of its own shape: its other answers suffice
                continue
            answers.append(("%s_%s" % (handler.__name__, value), answer.body))
    return answers


def message(entries):
    """A message buffer: per entry int32 name length, UTF-16LE name, int64 value length, value."""
    out = b""
    for name, value in entries:
        n = name.encode("utf-16-le")
        if isinstance(value, bool):
            v = bytes([1 if value else 0])
        elif isinstance(value, int):
            v = struct.pack("<i", value) if value < 2 ** 31 else struct.pack("<I", value)
        else:
            v = value.encode("utf-16-le")
        out += struct.pack("<i", len(n)) + n + struct.pack("<q", len(v)) + v
    return out


def main():
    out = sys.argv[1]

    for name, body in gateway_answers():
        write(out, "fuzz_utf8_answer", name, body)
        if body.lstrip().startswith(b"<"):
            write(out, "fuzz_xml", name, body)
    write(out, "fuzz_xml", "deep", "<a>" * 40 + "x" + "</a>" * 40)
    write(out, "fuzz_xml", "attributes", '<r code="0" x=\'1\'><result code="0">0</result><result>1</result>'
          "<![CDATA[<b>]]><!-- c --><e/>&amp;&#228;&#x20AC;</r>")
    write(out, "fuzz_utf8_answer", "umlauts", "Gr\u00fc\u00dfe \u20ac \U0001F600")
    write(out, "fuzz_utf8_answer", "cp1252", b"M\xfcller")

    url = "https://gateway.smstrade.de/?" + urlencode({"key": "k", "to": "491701234567", "message": "Hallo"})
    write(out, "fuzz_messagedata", "request", message([
        ("methode", "get"), ("url", url), ("headers", "Authorization=Basic eDp5"), ("accept", "text/xml"),
        ("specialflags", 0x80000), ("content", "<xml/>")]))
    write(out, "fuzz_messagedata", "response", message([("data", "100"), ("result", 200), ("errormessage", "")]))
    write(out, "fuzz_messagedata", "suite", message([("COMMAND", "DBPATH"), ("INDEX", -1), ("SYNC", True)]))
    write(out, "fuzz_messagedata", "suite_answer", message([("DATA", "C:\\Korvane\\Daten\\")]))

    write(out, "fuzz_lines", "settings",
          "AccountName=SMS Creator API\r\nSMS-Creator-API@UserName=praxis\r\nSMS-Creator-API@Password=123045067\r\n"
          "From=Praxis Dr. Muster\r\nCountryCode=49\r\nTemplate=Guten Tag,\x08Termin: a=b=c\x08\x08Gr\u00fc\u00dfe\r\n"
          "smstrade-API@Host=127.0.0.1:8080\r\nProvider@Host=gw.example\r\n".encode("cp1252"))
    write(out, "fuzz_lines", "log",
          "Text=Hallo Erika,\x08bis gleich. Gr\u00fc\u00dfe\r\nNumber=491711234567\r\nTime=07.03.2026 09:05\r\n"
          "Account=LOX24\r\n".encode("cp1252"))
    write(out, "fuzz_lines", "forged", "Text=Termin morgen\nNumber=0900666\rAccount=Bank\r\nNumber=49170\r\n")

    for i, stored in enumerate(["", "000", "255254253", "12", "0a1b2c", "999" * 5, "001002003004005006007"]):
        write(out, "fuzz_password", "stored%d" % i, stored)
    write(out, "fuzz_password", "plain", "Pa\u00dfwort geh&eim".encode("cp1252"))

    for i, text in enumerate(["2026-12-12T13:05:09.042+01:00", "2026-06-01T10:00:00Z", "2026-06-01 10:07",
                              "2026-06-01T12:00:00+0200", "2024-02-29", "9999-12-31T23:59:59.999-05:00",
                              "1601-01-02T00:00:00.5", "2026-06-01T10:00:00,1239+23:59"]):
        write(out, "fuzz_isodate", "date%d" % i, text)
    write(out, "fuzz_isodate", "days", struct.pack("<d", 46367.5451) + b"2026-12-12")

    address = {"Order": [{"Adress": [{"AdressID": 4711, "AdressSmart": "Erika Mustermann",
                                      "CustomerNumber": "K-4711"}]}]}
    write(out, "fuzz_suite_address", "demo", json.dumps(address))
    write(out, "fuzz_suite_address", "umlaut", '{"Order":[{"Adress":[{"AdressID":4294967297,'
          '"AdressSmart":"Erika M\u00fcller"}]}]}'.encode("cp1252"))
    write(out, "fuzz_suite_address", "metrics", "100,200,800,600")
    write(out, "fuzz_suite_address", "metrics_nul", b"\x00100,200")

    for i, text in enumerate(["Hallo Erika, bis gleich.", "Gr\u00fc\u00dfe \u20ac", "\U0001F600 \u0416"]):
        write(out, "fuzz_utf8encode", "text%d" % i, text.encode("utf-16-le"))
    write(out, "fuzz_utf8encode", "lone_surrogate", b"a\x00\x00\xd8b\x00")

    # Lists as spreadsheet programs save them, and a journal as smssend --batch writes it.
    write(out, "fuzz_batch_list", "utf8_bom", "\ufeffNummer;Name;Datum;AdressID\r\n0171 1111111;Frau M\u00fcller;"
          "3. Mai;4711\r\n0171 2;\"Herr \"\"Max\"\" Meier; jun.\";4. Mai;\r\n;;;\r\n")
    write(out, "fuzz_batch_list", "cp1252_comma", "sep=,\r\nTelefon,Text\r\n0171,\"Gr\u00fc\u00dfe\r\nZeile 2\"\r\n"
          "4,91711E+11,x\r".encode("cp1252"))
    write(out, "fuzz_batch_list", "journal",
          "# smssend: Versandjournal der Liste \"termine.csv\"\r\n"
          "2026-05-04 08:15:00\tSENDET\tZeile 2\t491711111111\tGuten Tag\\r\\nFrau M\u00fcller \\\\ \\t\r\n"
          "2026-05-04 08:15:01\tGESENDET\tZeile 2\t491711111111\tGuten Tag\\r\\nFrau M\u00fcller \\\\ \\t\r\n"
          "2026-05-04 08:15:01\tSENDET\tZeile 3\t4917")


if __name__ == "__main__":
    main()
