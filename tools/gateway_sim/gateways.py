"""The ten SMS gateways as the simulator plays them: each gateway path answers in that gateway's own
format (XML, name=value lines, plain codes or JSON), with success and its typical errors.

Which answer comes back is chosen by the request's values, so a test picks an outcome by what it sends:
  password (or key) "wrong"          -> the gateway's bad-login answer
  user name (or key) "broke"         -> the gateway's no-credit answer
  recipient made of zeros ("000...", "+000...") -> the gateway's bad-number answer
  anything else                      -> success
Scripted answers (POST /__sim/script) take precedence over these, for retries and transport faults.
handle(req) returns None for paths that are not a gateway's, so the simulator answers 404 there.
"""

import base64
import hashlib
import json
from urllib.parse import parse_qs


if "Answer" not in globals():  # the simulator puts its own Answer here before loading this file
    class Answer:
        """The fields the simulator sends an answer with."""

        def __init__(self, status=200, body=b"", content_type=None, headers=None):
            self.status = status
            self.body = body if isinstance(body, bytes) else body.encode("utf-8")
            self.content_type = content_type
            self.headers = headers or []
            self.delay_ms = 0
            self.close = False
            self.reason = None


def _q(req, name):
    values = req.query.get(name)
    return values[0] if values else ""


def _basic(req):
    """(user, password) of a Basic authorization header, or None."""
    value = req.header("Authorization", "") or ""
    if not value.startswith("Basic "):
        return None
    try:
        raw = base64.b64decode(value[6:])
    except Exception:
        return None
    # Clients send the credentials as entered, in UTF-8 or in the Windows code page.
    try:
        text = raw.decode("utf-8")
    except UnicodeDecodeError:
        text = raw.decode("cp1252", "replace")
    user, _, password = text.partition(":")
    return user, password


def _outcome(user, password, number):
    if password == "wrong":
        return "login"
    if user == "broke":
        return "credit"
    digits = number.lstrip("+")
    if digits and set(digits) == {"0"}:
        return "number"
    # A well-formed number that no gateway knows (a subscriber part of seven zeros), for tests whose
    # numbers must pass the sender's own check before the gateway refuses them.
    if digits.endswith("0000000"):
        return "number"
    if not digits:
        return "number"
    return "ok"


# Fixed identifiers, so that tests can compare whole answers.
MESSAGE_ID = "0c9f8a52-3a4e-4c1f-9d55-8d2e6f1b4711"
BATCH_ID = "6f1d2c3b-8a9e-4b7c-a1d2-e3f4a5b64711"

XML = "text/xml; charset=utf-8"
TEXT = "text/plain; charset=utf-8"


def voip12(req):
    outcome = _outcome(_q(req, "username"), _q(req, "password"), _q(req, "to"))
    result, text, cause = {
        "ok": ("1", "success", ""),
        "login": ("0", "failure", "Invalid username/password combination"),
        "credit": ("0", "failure", "Guthaben zu gering"),
        "number": ("0", "failure", "Invalid destination number"),
    }[outcome]
    body = ('<?xml version="1.0" encoding="utf-8"?>\n<SmsResponse>\n  <version>1</version>\n'
            "  <result>%s</result>\n  <resultstring>%s</resultstring>\n  <description>%s</description>\n"
            "  <partcount>1</partcount>\n  <endcause></endcause>\n</SmsResponse>\n" % (result, text, cause))
    return Answer(200, body, XML)


def esendex_formpost(req):
    outcome = _outcome(_q(req, "username"), _q(req, "password"), _q(req, "recipient"))
    if outcome == "ok":
        body = "Result=OK\r\nMessageIDs=%s\r\n" % MESSAGE_ID
    else:
        body = "Result=Error\r\nMessage=%s\r\n" % {
            "login": "Login failed",
            "credit": "Insufficient message credits",
            "number": "Invalid recipient",
        }[outcome]
    return Answer(200, body, TEXT)


def textanywhere(req):
    outcome = _outcome(_q(req, "externallogin"), _q(req, "password"), _q(req, "destinations"))
    code, text = {
        "ok": ("1", "SMS Sent"),
        "login": ("-1", "Invalid login"),
        "credit": ("-13", "Insufficient credit"),
        "number": ("-10", "Invalid destination number"),
    }[outcome]
    body = ('<?xml version="1.0" encoding="utf-8"?>\r\n<response>\r\n  <Transaction>\r\n    <Code>%s</Code>\r\n'
            "    <Description>%s</Description>\r\n  </Transaction>\r\n  <Destinations>\r\n    <Destination>\r\n"
            "      <Number>%s</Number>\r\n      <Code>%s</Code>\r\n    </Destination>\r\n  </Destinations>\r\n"
            "</response>" % (code, text, _q(req, "destinations"), code))
    return Answer(200, body, XML)


def sms_creator(req):
    outcome = _outcome(_q(req, "User"), _q(req, "Password"), _q(req, "Recipient"))
    text = {
        "ok": "OK: SMS wurde versendet, ID 4711",
        "login": "ERROR: Benutzername oder Passwort falsch",
        "credit": "ERROR: Guthaben nicht ausreichend",
        "number": "ERROR: Empfaenger ungueltig",
    }[outcome]
    body = ('<?xml version="1.0" encoding="utf-8"?>\r\n<string xmlns="http://www.smscreator.de/">%s</string>'
            % text)
    return Answer(200, body, XML)


def smstrade(req):
    key = _q(req, "key")
    outcome = _outcome(key, key, _q(req, "to"))
    if outcome == "ok" and _q(req, "route") not in ("basic", "gold", "direct"):
        return Answer(200, "40", TEXT)  # SMS route not valid
    return Answer(200, {"ok": "100", "login": "50", "credit": "60", "number": "10"}[outcome], TEXT)


def lox24(req):
    wrong = hashlib.md5(b"wrong").hexdigest()
    password = "wrong" if _q(req, "password") == wrong else "x"
    outcome = _outcome(_q(req, "konto"), password, _q(req, "to"))
    text = {
        "ok": "100 OK: SMS accepted, ID 4711",
        "login": "401 Unauthorized: Login",
        "credit": "402 Payment required: not enough credits",
        "number": "400 Bad request: invalid recipient",
    }[outcome]
    return Answer(200, text, TEXT)


def esendex_dispatcher(req):
    creds = _basic(req) or ("", "wrong")
    body = req.body.decode("utf-8", "replace")
    to = body.split("<to>", 1)[1].split("</to>", 1)[0] if "<to>" in body else ""
    outcome = _outcome(creds[0], creds[1], to)
    if outcome == "login":
        return Answer(401, "", None, [("WWW-Authenticate", 'Basic realm="api.esendex.com"')])
    if outcome == "credit":
        return Answer(403, '<?xml version="1.0" encoding="utf-8"?><errors xmlns="http://api.esendex.com/ns/">'
                      "<error><code>insufficient_credits</code><description>Insufficient credits</description>"
                      "</error></errors>", XML)
    if outcome == "number":
        return Answer(400, '<?xml version="1.0" encoding="utf-8"?><errors xmlns="http://api.esendex.com/ns/">'
                      "<error><code>invalid_recipient</code><description>Invalid recipient: %s</description>"
                      "</error></errors>" % to, XML)
    batch = BATCH_ID
    msg = MESSAGE_ID
    return Answer(200, '<?xml version="1.0" encoding="utf-8"?><messageheaders batchid="%s" '
                  'xmlns="http://api.esendex.com/ns/"><messageheader uri="https://api.esendex.com/v1.0/'
                  'messageheaders/%s" id="%s" /></messageheaders>' % (batch, msg, msg), XML)


def sms4(req):
    doc = _q(req, "xml")

    def field(name):
        return doc.split("<%s>" % name, 1)[1].split("</%s>" % name, 1)[0] if "<%s>" % name in doc else ""

    outcome = _outcome(field("user"), field("pwd"), field("to"))
    code, text = {
        "ok": ("0", "OK"),
        "login": ("10", "Login fehlgeschlagen"),
        "credit": ("20", "Guthaben zu gering"),
        "number": ("30", "Empfaengernummer ungueltig"),
    }[outcome]
    body = ('<?xml version="1.0" encoding="ISO-8859-1"?>\n<httptosms>\n <job>\n  <errcode>%s</errcode>\n'
            "  <errmsg>%s</errmsg>\n  <jobid>4711</jobid>\n </job>\n</httptosms>\n"
            % (code, text))
    return Answer(200, body, XML)


def messagebird(req):
    creds = _basic(req) or ("", "wrong")
    try:
        msg = json.loads(req.body.decode("utf-8"))
    except ValueError:
        return Answer(400, json.dumps({"errors": [{"code": 2, "description": "Request not allowed",
                                                   "parameter": None}]}), "application/json")
    outcome = _outcome(creds[0], creds[1], str(msg.get("recipients", "")))
    if outcome == "login":
        return Answer(401, json.dumps({"errors": [{"code": 2, "description":
                      "Request not allowed (incorrect access_key)", "parameter": None}]}), "application/json")
    if outcome == "credit":
        return Answer(422, json.dumps({"errors": [{"code": 25, "description": "Not enough balance",
                                                   "parameter": None}]}), "application/json")
    if outcome == "number":
        return Answer(422, json.dumps({"errors": [{"code": 9, "description": "no (correct) recipients found",
                                                   "parameter": "recipients"}]}), "application/json")
    mid = MESSAGE_ID.replace("-", "")
    return Answer(201, json.dumps({"id": mid, "href": "https://rest.messagebird.com/messages/" + mid,
                                   "direction": "mt", "type": "sms", "originator": msg.get("originator"),
                                   "body": msg.get("body"), "recipients": {"totalCount": 1,
                                   "totalSentCount": 1, "items": [{"recipient": msg.get("recipients"),
                                                                   "status": "sent"}]}}), "application/json")


def berlinsms(req):
    outcome = _outcome(_q(req, "name"), _q(req, "pass"), _q(req, "target"))
    status, text = {
        "ok": (200, "OK"),
        "login": (401, "Fehler: Zugangsdaten falsch"),
        "credit": (402, "Fehler: Guthaben zu gering"),
        "number": (400, "Fehler: Zielrufnummer ungueltig"),
    }[outcome]
    return Answer(status, text, TEXT)


ROUTES = {
    "/myaccount/sendsms.php": voip12,
    "/secure/messenger/formpost/SendSMS.aspx": esendex_formpost,
    "/webservice/httpservice.aspx": textanywhere,
    "/send.asmx/SendText": sms_creator,
    "/": smstrade,
    "/API/httpsms.php": lox24,
    "/v1.0/messagedispatcher": esendex_dispatcher,
    "/cgi-bin/sms_xml.pl": sms4,
    "/messages": messagebird,
    "/http_versand.php": berlinsms,
}


def handle(req):
    route = ROUTES.get(req.gateway_route)
    return route(req) if route else None
