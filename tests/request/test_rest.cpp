// The REST client and its WinInet connection against the local gateway simulator (plain HTTP, HTTPS
// with a trusted test CA, HTTPS with an untrusted CA), plus a scripted connection for the client's own
// rules (connection choice, order of hand-over, response handler, resource lifetime).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>
#include <wininet.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "request/HttpConnectionWinInet.h"
#include "request/RestClient.h"
#include "support/GatewaySim.h"
#include "support/TestSupport.h"

using testing_support::GatewaySim;
using testing_support::Hex;
using testing_support::SimAnswer;
using testing_support::SimPort;
using testing_support::SimRequest;

namespace {

// Sets the connection type before the special flags because the flags only reach a connection that
// already exists. Set the other way round, the client keeps the flags but the new WinInet
// connection reports 0, as the SpecialFlagsReachOnlyAnExistingConnection test below shows.
std::unique_ptr<TRestClient> WinInetClient(uint32_t flags = 0) {
  auto client = std::make_unique<TRestClient>();
  client->SetConnectionType(hctWinInet);
  client->SetSpecialFlags(flags);
  return client;
}

// Wraps MakeAnswer with text/plain as the default type. The simulator returns this answer for
// every request to the path it is scripted for.
SimAnswer Answer(int status, const std::string& body, const std::string& type = "text/plain") {
  return testing_support::MakeAnswer(status, body, type);
}

// Collects the header names in the order the simulator received them, keeping duplicates, so the
// ordering checks below can compare positions.
std::vector<std::string> HeaderNames(const SimRequest& r) {
  std::vector<std::string> names;
  for (const auto& h : r.headers) names.push_back(h.first);
  return names;
}

}  // namespace

// GET over both schemes: the object name keeps the query, the headers go out in their order with the
// agent's name, and the body comes back as text.
TEST(RestClientWire, GetOverHttpAndHttpsSendsPathQueryAndHeadersInOrder) {
  GatewaySim sim;
  sim.Script("/status", Answer(200, "{\"ok\":1}", "application/json"));
  for (SimPort port : {SimPort::Http, SimPort::Https}) {
    SCOPED_TRACE(port == SimPort::Http ? "http" : "https");
    // Each pass clears the simulator and scripts the path again, so the request list read below
    // holds only this pass's request, which the size check of 1 relies on.
    sim.Reset();
    sim.Script("/status", Answer(200, "{\"ok\":1}", "application/json"));
    // INTERNET_FLAG_NO_COOKIES goes in as a special flag. The missing Cookie header checked below
    // is its visible effect.
    auto client = WinInetClient(INTERNET_FLAG_NO_COOKIES);
    // The query holds an escaped plus and a value that itself contains '='. The path check below
    // shows the whole query reaches the server byte for byte after the simulator's prefix, with
    // nothing re-escaped or split.
    const std::string text = client->Resource(sim.Url("/status?id=7&to=%2B49&x=a=b", port))
                                 .Accept("application/json")
                                 .Accept("text/xml")
                                 .ContentType("text/plain")
                                 .Header("Authorization", "Basic dXNlcjpwYXNzMQ==")
                                 .Header("X-Second", "two")
                                 .Get();
    EXPECT_EQ(text, "{\"ok\":1}");
    EXPECT_EQ(client->ResponseCode(), 200);
    EXPECT_EQ(client->PendingResources(), 0u);

    const auto reqs = sim.Requests();
    ASSERT_EQ(reqs.size(), 1u);
    const SimRequest& r = reqs[0];
    EXPECT_EQ(r.port, port == SimPort::Http ? "http" : "https");
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.path, sim.Prefix() + "/status?id=7&to=%2B49&x=a=b");
    // The two Accept calls are joined by a comma with no space into one header, not sent as two
    // headers.
    EXPECT_EQ(r.Header("Accept"), "application/json,text/xml");
    EXPECT_EQ(r.Header("Content-Type"), "text/plain");
    EXPECT_EQ(r.Header("Authorization"), "Basic dXNlcjpwYXNzMQ==");
    EXPECT_EQ(r.Header("User-Agent"), "Korvane Client");
    EXPECT_FALSE(r.HasHeader("Accept-Language"));
    EXPECT_FALSE(r.HasHeader("Cookie"));
    EXPECT_EQ(r.body, "");
    const auto names = HeaderNames(r);
    // Gives the index of the first header with that name, or names.size() when the name is absent.
    auto pos = [&](const char* n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
    EXPECT_LT(pos("Accept"), pos("Content-Type"));
    EXPECT_LT(pos("Content-Type"), pos("Authorization"));
    EXPECT_LT(pos("Authorization"), pos("X-Second"));
  }
}

// Every body verb sends its name in upper case and the content bytes unchanged; DELETE reads no body.
TEST(RestClientWire, BodyVerbsSendContentBytesAndDeleteReadsNoBody) {
  GatewaySim sim;
  sim.Script("/v", Answer(201, "made"));
  // The literal holds 20 characters plus its terminating NUL. The length 21 copies that terminator
  // too, so the content carries one NUL in the middle and one at the end. The literal is split
  // before "e" so that \xDF does not swallow the e as another hex digit. Both NULs and the high
  // bytes must arrive unchanged, which the Hex comparison and the Content-Length of "21" check.
  const std::string content = std::string("to=4917&text=Gr\xFC\xDF" "e\x00!", 21);
  struct Case {
    const char* verb;
    // A pointer to the TResource verb method, called through res.*c.call, so one loop drives every
    // body verb.
    std::string (TResource::*call)(const std::string&);
  };
  const Case cases[] = {{"POST", &TResource::Post},         {"PUT", &TResource::Put},
                        {"PATCH", &TResource::Patch},       {"MERGE", &TResource::Merge},
                        {"PROPFIND", &TResource::Propfind}, {"PROPPATCH", &TResource::Proppatch},
                        {"MKCOL", &TResource::Mkcol},       {"COPY", &TResource::Copy},
                        {"MOVE", &TResource::Move},         {"LOCK", &TResource::Lock},
                        {"UNLOCK", &TResource::Unlock},     {"REPORT", &TResource::Report}};
  // Each verb gets a new client and resource. The simulator logs requests in arrival order, so
  // reqs[i] lines up with cases[i] in the check loop.
  for (const Case& c : cases) {
    auto client = WinInetClient();
    TResource& res = client->Resource(sim.Url("/v"));
    EXPECT_EQ((res.*c.call)(content), "made") << c.verb;
    EXPECT_EQ(client->ResponseCode(), 201) << c.verb;
  }
  auto client = WinInetClient();
  // Delete takes no content argument, and the scripted 201 answer for "/v" still applies to it.
  client->Resource(sim.Url("/v")).Delete();
  EXPECT_EQ(client->ResponseCode(), 201);

  const auto reqs = sim.Requests();
  // One request per body verb plus the final DELETE, so a verb that was silently skipped shows up
  // as a wrong count.
  ASSERT_EQ(reqs.size(), std::size(cases) + 1);
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(reqs[i].method, cases[i].verb);
    EXPECT_EQ(Hex(reqs[i].body), Hex(content)) << cases[i].verb;
    EXPECT_EQ(reqs[i].Header("Content-Length"), "21") << cases[i].verb;
  }
  EXPECT_EQ(reqs.back().method, "DELETE");
  EXPECT_EQ(reqs.back().body, "");
}

// What comes back: UTF-8 is converted, anything else is passed on unchanged, large bodies arrive whole,
// and a status of 400 or more raises EHTTPError with the body; 3xx is no error at this layer.
TEST(RestClientWire, ResponseBodiesAndStatuses) {
  GatewaySim sim;
  std::string big;
  // Every byte lies in 0x80..0xFE because (i*7) % 0x7F is 0..126. The first byte, 0x80, is a
  // continuation byte at the start, so the body is not well-formed UTF-8 and must come back
  // unchanged. At 70000 bytes it needs many 4096-byte reads and must still arrive whole.
  for (int i = 0; i < 70000; ++i) big += static_cast<char>(0x80 + (i * 7) % 0x7F);  // no valid UTF-8
  struct Case {
    const char* path;
    int status;
    std::string body;
    std::string expected;
  };
  // The first two cases end in the same bytes: the UTF-8 body is converted to single bytes, while
  // the second body is already single-byte, is not valid UTF-8, and passes through unchanged. The
  // 302 body is returned as text with status 302, with no redirect followed.
  const Case cases[] = {
      {"/utf8", 200, "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC", "Gr\xFC\xDF" "e \x80"},
      {"/cp1252", 200, "Gr\xFC\xDF" "e \x80", "Gr\xFC\xDF" "e \x80"},
      {"/empty", 200, "", ""},
      {"/moved", 302, "see elsewhere", "see elsewhere"},
      {"/big", 200, big, big},
  };
  for (const Case& c : cases) sim.Script(c.path, Answer(c.status, c.body));
  for (const Case& c : cases) {
    auto client = WinInetClient();
    EXPECT_EQ(Hex(client->Resource(sim.Url(c.path)).Get()), Hex(c.expected)) << c.path;
    EXPECT_EQ(client->ResponseCode(), c.status) << c.path;
  }

  // The error body is UTF-8, and ErrorMessage below shows it goes through the same conversion as a
  // successful body.
  sim.Script("/missing", Answer(404, "{\"error\":\"Nicht gefunden \xC3\xA4\"}"));
  auto client = WinInetClient();
  try {
    client->Resource(sim.Url("/missing")).Get();
    ADD_FAILURE() << "no EHTTPError";
  } catch (const EHTTPError& e) {
    // what() carries only the status, while the body text travels separately in ErrorMessage.
    EXPECT_STREQ(e.what(), "HTTP Error: 404");
    EXPECT_EQ(e.ErrorCode, 404);
    EXPECT_EQ(e.ErrorMessage, "{\"error\":\"Nicht gefunden \xE4\"}");
  }
  // The resource is freed on the error path as well, so the thrown EHTTPError leaves nothing
  // pending.
  EXPECT_EQ(client->PendingResources(), 0u);
  EXPECT_EQ(client->ResponseCode(), 404);
}

// Failures before an answer: each raises EInetException "<text> (<code>)" with WinInet's code.
TEST(RestClientWire, TransportFailuresRaiseInetExceptionWithCode) {
  GatewaySim sim;
  struct Case {
    std::string url;
    std::vector<int> codes;  // accepted codes
  };
  // An unparsable URL may be rejected with either code, so both are accepted. The BadTls port
  // presents a certificate from an authority the machine does not trust.
  const Case cases[] = {
      {"not a url", {ERROR_INTERNET_UNRECOGNIZED_SCHEME, ERROR_INTERNET_INVALID_URL}},
      {"http://127.0.0.1:1/refused", {ERROR_INTERNET_CANNOT_CONNECT}},  // nobody listens on port 1
      {sim.Url("/untrusted", SimPort::BadTls), {ERROR_INTERNET_INVALID_CA}},
  };
  // The handshake count is read before the loop so the difference at the end covers only this
  // test's attempts.
  const int handshakesBefore = sim.Handshakes(SimPort::BadTls);
  for (const Case& c : cases) {
    auto client = WinInetClient();
    try {
      client->Resource(c.url).Get();
      ADD_FAILURE() << c.url << ": no exception";
    } catch (const EInetException& e) {
      EXPECT_THAT(c.codes, testing::Contains(e.ErrorCode)) << c.url;
      // For a code of 12029 the suffix is " (12029)". The next check ties the whole text to
      // FromCode, so the message depends only on the code.
      const std::string suffix = " (" + std::to_string(e.ErrorCode) + ")";
      const std::string text = e.what();
      ASSERT_GE(text.size(), suffix.size());
      EXPECT_EQ(text.substr(text.size() - suffix.size()), suffix) << c.url;
      EXPECT_EQ(text, EInetException::FromCode(e.ErrorCode).what());
    }
    EXPECT_EQ(client->PendingResources(), 0u) << c.url;
    // Nothing came back, so no status was recorded and the response code stays 0 rather than
    // holding any earlier value.
    EXPECT_EQ(client->ResponseCode(), 0) << c.url;
  }
  // The unknown authority was tried twice (the one retry), and no request ever got through.
  EXPECT_GE(sim.Handshakes(SimPort::BadTls) - handshakesBefore, 2);
  // Even the untrusted-authority case logs no request, because the handshake fails before any HTTP
  // is sent.
  EXPECT_TRUE(sim.Requests().empty());
}

// A server that closes the connection without a status line gives no status: WinInet either fails the
// send or (as Wine's does) reports status 0 with no body. Never a success code, never a stale body.
TEST(RestClientWire, DroppedConnectionGivesNoStatus) {
  GatewaySim sim;
  SimAnswer drop;
  // With close set, the simulator drops the connection instead of writing any answer.
  drop.close = true;
  sim.Script("/drop", drop);
  auto client = WinInetClient();
  try {
    // Either outcome passes: an empty result with no exception, or an EInetException with a
    // nonzero code. A success status or leftover text fails the checks below.
    EXPECT_EQ(client->Resource(sim.Url("/drop")).Get(), "");
  } catch (const EInetException& e) {
    EXPECT_NE(e.ErrorCode, 0);
  }
  EXPECT_EQ(client->ResponseCode(), 0);
  EXPECT_FALSE(sim.Requests().empty());  // WinInet may send it once more on a fresh connection
}

TEST(RestClientErrors, InetExceptionTextUsesSystemMessages) {
  const std::string notFound = EInetException::FromCode(ERROR_FILE_NOT_FOUND).what();
  // ERROR_FILE_NOT_FOUND is 2, so the text is the system's message followed by " (2)".
  EXPECT_EQ(notFound, SystemErrorText(ERROR_FILE_NOT_FOUND) + " (2)");
  EXPECT_FALSE(SystemErrorText(ERROR_FILE_NOT_FOUND).empty());
  EXPECT_NE(notFound.back(), '\n');
  // ErrorCode keeps whatever number was passed to FromCode.
  EXPECT_EQ(EInetException::FromCode(12045).ErrorCode, 12045);
}

// ---------------------------------------------------------------------------------------------------
// The client's own rules, against a scripted connection.

namespace {

// Records every setter call and verb call as a string in calls, in the order the client makes
// them. It answers each verb with the fixed code and body. GetEnabledCompression always returns
// false, while SetEnabledCompression stores into compression, so tests read that field to see what
// the client handed over.
class TScriptedConnection : public IHttpConnection {
 public:
  std::vector<std::string> calls;
  // The status returned by GetResponseCode after every verb, whether or not a verb has run.
  int code = 200;
  std::string body;
  uint32_t flags = 0;
  // Starts true and keeps the last value the client passed to SetEnabledCompression.
  bool compression = true;
  std::string lastContent;
  // True only when a content stream was given and was at position 0 when the verb ran. This proves
  // the client rewinds the content after writing it.
  bool contentAtStart = false;
  // Records whether the verb was given a response stream. DELETE should get none.
  bool gotResponseStream = false;

  IHttpConnection& SetAcceptTypes(const std::string& v) override { return Log("accept:" + v); }
  IHttpConnection& SetContentTypes(const std::string& v) override { return Log("contenttype:" + v); }
  IHttpConnection& SetAcceptedLanguages(const std::string& v) override { return Log("languages:" + v); }
  // Joins each entry with a trailing ';', so {"A=1", "=b"} is logged as "headers:A=1;=b;".
  IHttpConnection& SetHeaders(const std::vector<std::string>& v) override {
    std::string all;
    for (const auto& h : v) all += h + ";";
    return Log("headers:" + all);
  }
  // GET passes no content stream, and DELETE, below, passes no response stream, matching the
  // interface's signatures.
  void Get(const std::string& url, TBodyStream* r) override { Run("GET", url, nullptr, r); }
  void Post(const std::string& url, TBodyStream* c, TBodyStream* r) override { Run("POST", url, c, r); }
  void Put(const std::string& url, TBodyStream* c, TBodyStream* r) override { Run("PUT", url, c, r); }
  void Patch(const std::string& url, TBodyStream* c, TBodyStream* r) override { Run("PATCH", url, c, r); }
  void Merge(const std::string& url, TBodyStream* c, TBodyStream* r) override { Run("MERGE", url, c, r); }
  void Delete(const std::string& url, TBodyStream* c) override { Run("DELETE", url, c, nullptr); }
  void Propfind(const std::string& url, TBodyStream* c, TBodyStream* r) override { Run("PROPFIND", url, c, r); }
  void Proppatch(const std::string& url, TBodyStream* c, TBodyStream* r) override { Run("PROPPATCH", url, c, r); }
  void Mkcol(const std::string& url, TBodyStream* c, TBodyStream* r) override { Run("MKCOL", url, c, r); }
  void Copy(const std::string& url, TBodyStream* c, TBodyStream* r) override { Run("COPY", url, c, r); }
  void Move(const std::string& url, TBodyStream* c, TBodyStream* r) override { Run("MOVE", url, c, r); }
  void Lock(const std::string& url, TBodyStream* c, TBodyStream* r) override { Run("LOCK", url, c, r); }
  void Unlock(const std::string& url, TBodyStream* c, TBodyStream* r) override { Run("UNLOCK", url, c, r); }
  void Report(const std::string& url, TBodyStream* c, TBodyStream* r) override { Run("REPORT", url, c, r); }
  int GetResponseCode() const override { return code; }
  bool GetEnabledCompression() const override { return false; }
  void SetEnabledCompression(bool v) override { compression = v; }
  uint32_t GetSpecialFlags() const override { return flags; }
  void SetSpecialFlags(uint32_t v) override { flags = v; }

 private:
  IHttpConnection& Log(const std::string& s) {
    calls.push_back(s);
    return *this;
  }
  void Run(const std::string& verb, const std::string& url, TBodyStream* c, TBodyStream* r) {
    calls.push_back(verb + " " + url);
    // A null content stream counts as not at start.
    contentAtStart = c && c->Position == 0;
    lastContent = c ? c->Bytes : std::string("<none>");
    gotResponseStream = r != nullptr;
    // Writing leaves the stream positioned at its end, e.g. 3 for "abc", which is the position the
    // response handler test observes.
    if (r) r->Write(body.data(), body.size());
  }
};

// The test keeps its own shared_ptr to the connection so it can inspect calls after the client has
// taken it. The factory must be set before SetConnectionType(hctCustom), which otherwise throws.
// The lambda captures this, so a ScriptedClient must stay where it was built and not be copied or
// moved.
struct ScriptedClient {
  std::shared_ptr<TScriptedConnection> conn = std::make_shared<TScriptedConnection>();
  TRestClient client;
  ScriptedClient() {
    client.OnCustomCreateConnection = [this](TRestClient&, THttpConnectionType) { return conn; };
    client.SetConnectionType(hctCustom);
  }
};

}  // namespace

TEST(RestClientRules, HandsValuesToConnectionInOrderAndFreesResource) {
  ScriptedClient s;
  // A UTF-8 body, so the returned text at the check below shows the client's conversion runs on
  // custom connections too.
  s.conn->body = "Gr\xC3\xBC\xC3\x9F";
  // The empty header name is passed on as "=bare" without being dropped. Whether it is accepted is
  // left to the connection.
  const std::string text = s.client.Resource("http://h/p")
                               .Accept("a/b")
                               .ContentType("c/d")
                               .Header("Authorization", "Basic eA==")
                               .Header("", "bare")
                               .Post("payload");
  EXPECT_EQ(text, "Gr\xFC\xDF");
  // The fixed order is: accept types, content types, headers as "name=value", accepted languages
  // (sent even when empty), and only then the verb.
  EXPECT_THAT(s.conn->calls, testing::ElementsAre("accept:a/b", "contenttype:c/d",
                                                  "headers:Authorization=Basic eA==;=bare;", "languages:",
                                                  "POST http://h/p"));
  EXPECT_TRUE(s.conn->contentAtStart);
  EXPECT_EQ(s.conn->lastContent, "payload");
  EXPECT_EQ(s.client.PendingResources(), 0u);

  s.conn->calls.clear();
  // DELETE gets an empty content stream and no response stream, which the next three checks
  // confirm.
  s.client.Resource("http://h/d").Delete();
  EXPECT_EQ(s.conn->calls.back(), "DELETE http://h/d");
  EXPECT_FALSE(s.conn->gotResponseStream);
  EXPECT_EQ(s.conn->lastContent, "");
}

TEST(RestClientRules, ResponseHandlerGetsStreamAtEndAndTextStaysEmpty) {
  ScriptedClient s;
  s.conn->body = "abc";
  s.conn->code = 500;
  std::string seen;
  // Starts at 99 so that the check of 3 proves the handler actually ran and read the position.
  size_t position = 99;
  // The handler is given the body even though the status is 500, and the error is raised
  // afterwards. Because the handler consumed the body, the exception's message is empty. The
  // stream is not rewound before the handler sees it.
  try {
    s.client.Resource("http://h/x").Get([&](TBodyStream& body) {
      seen = body.Bytes;
      position = body.Position;
    });
    ADD_FAILURE() << "no EHTTPError";
  } catch (const EHTTPError& e) {
    EXPECT_EQ(e.ErrorCode, 500);
    EXPECT_EQ(e.ErrorMessage, "");  // the handler took the body
  }
  EXPECT_EQ(seen, "abc");
  EXPECT_EQ(position, 3u);
  EXPECT_EQ(s.client.PendingResources(), 0u);
}

TEST(RestClientRules, ConnectionChoiceAndItsErrors) {
  struct Case {
    THttpConnectionType kind;
    const char* message;
  };
  const Case cases[] = {
      {hctIndy, "Indy not supported. If do you have an indy installation, enable USE_INDY compiler directive."},
      {hctWinHttp, "WinHTTP not supported. If do you run under windows, enable USE_WIN_HTTP compiler directive."},
      {hctCustom, "ConnectionType is set to Custom but OnCustomCreateConnection event is not implemented."},
  };
  // A new client for each kind. Only hctCustom, with no factory set, throws
  // EInvalidHttpConnectionConfiguration. The other two throw a plain Exception with their own
  // text.
  for (const Case& c : cases) {
    TRestClient client;
    try {
      client.SetConnectionType(c.kind);
      ADD_FAILURE() << c.message;
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), c.message);
      EXPECT_EQ(c.kind == hctCustom, dynamic_cast<const EInvalidHttpConnectionConfiguration*>(&e) != nullptr);
    }
  }
  // Back to hctUnknown from a working kind.
  TRestClient client;
  // A working kind is set first, to show that switching back to hctUnknown is refused rather than
  // treated as a reset.
  client.SetConnectionType(hctWinInet);
  // The inner try checks the message and rethrows, so EXPECT_THROW still sees the exception type.
  EXPECT_THROW(
      try { client.SetConnectionType(hctUnknown); } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Connection Type \"hctUnknown\" is not supported.");
        throw;
      },
      Exception);

  TRestClient custom;
  // A factory that returns an empty pointer raises ECustomCreateConnectionException with a
  // different message than a missing factory does.
  custom.OnCustomCreateConnection = [](TRestClient&, THttpConnectionType) { return std::shared_ptr<IHttpConnection>(); };
  EXPECT_THROW(
      try { custom.SetConnectionType(hctCustom); } catch (const ECustomCreateConnectionException& e) {
        EXPECT_STREQ(e.what(), "HttpConnection not supplied by OnCustomCreateConnection");
        throw;
      },
      ECustomCreateConnectionException);
}

// With no connection type set, Resource still creates and counts a resource. Executing one raises
// EInactiveConnection, prefixed with the client's Name, and the executed resource is freed
// regardless, so the count stays at the one never run.
TEST(RestClientRules, NoConnectionMeansInactiveAndResourceIsStillFreed) {
  TRestClient client;
  client.Name = "RestClient1";
  TResource& res = client.Resource("http://h/");
  (void)res;
  EXPECT_EQ(client.PendingResources(), 1u);
  try {
    client.Resource("http://h/").Get();
    ADD_FAILURE() << "no EInactiveConnection";
  } catch (const EInactiveConnection& e) {
    EXPECT_STREQ(e.what(), "RestClient1: Connection is not active.");
  }
  EXPECT_EQ(client.PendingResources(), 1u);  // only the one never executed
  // ResponseCode also needs a connection and throws the same exception instead of returning 0.
  EXPECT_THROW(client.ResponseCode(), EInactiveConnection);
}

TEST(RestClientRules, SpecialFlagsReachOnlyAnExistingConnection) {
  ScriptedClient late;
  // The scripted connection exists as soon as ScriptedClient is built, so the later
  // SetSpecialFlags call is forwarded to it.
  EXPECT_EQ(late.conn->flags, 0u);
  late.client.SetSpecialFlags(0x80000);
  EXPECT_EQ(late.conn->flags, 0x80000u);
  EXPECT_FALSE(late.conn->compression == false);  // EnabledCompression (true) is handed over

  TRestClient early;
  // Flags set before any connection exists stay on the client only. The WinInet connection created
  // afterwards reports 0.
  early.SetSpecialFlags(0x80000);
  early.SetConnectionType(hctWinInet);
  EXPECT_EQ(early.Connection()->GetSpecialFlags(), 0u);
  EXPECT_EQ(early.SpecialFlags(), 0x80000u);
}

// Each input is judged as a whole. When every byte forms well-formed UTF-8, it is converted to the
// single-byte code page with one '?' per character the code page lacks. Any malformed spot leaves
// the entire input as raw bytes. For example, "cut \xE2\x82" comes back unchanged, ASCII included.
TEST(RestClientDecoding, Utf8RuleAndFallbackToRawBytes) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain ascii", "plain ascii"},
      {"\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F", "\xE4\xF6\xFC\xDF"},
      {"\xE2\x82\xAC 5", "\x80 5"},                     // three-byte sequence into Windows-1252
      {"\xD0\x96", "?"},                                // Cyrillic: not in the code page
      {"ok \xF0\x9F\x98\x80!", "ok ?!"},                // four-byte sequence: one "?", the rest stays
      {"M\xFC" "ller", "M\xFC" "ller"},                 // Windows-1252: invalid UTF-8, bytes unchanged
      {"cut \xE2\x82", "cut \xE2\x82"},                 // sequence cut off by the end
      {std::string(), std::string()},
      // Only well-formed UTF-8 counts; everything else is taken as the raw bytes.
      {std::string("\xC0\x80" "a", 3), std::string("\xC0\x80" "a", 3)},  // overlong NUL
      {"\xC1\xBF", "\xC1\xBF"},                         // overlong two-byte form
      {"\xE0\x80\xAF", "\xE0\x80\xAF"},                 // overlong three-byte form
      {"\xF0\x80\x80\xAF", "\xF0\x80\x80\xAF"},         // overlong four-byte form
      {"\x80" "a", "\x80" "a"},                         // stray continuation byte first
      {"a\xBF", "a\xBF"},                               // stray continuation byte last
      {"\xC3\xA4\xA4", "\xC3\xA4\xA4"},                 // one continuation byte too many
      {"\xED\xA0\x80", "\xED\xA0\x80"},                 // high surrogate
      {"\xED\xBF\xBF", "\xED\xBF\xBF"},                 // low surrogate
      {"\xF4\x90\x80\x80", "\xF4\x90\x80\x80"},         // beyond U+10FFFF
      {"\xF5\x80\x80\x80", "\xF5\x80\x80\x80"},         // lead bytes F5-FF
      {"\xF8\x88\x80\x80\x80", "\xF8\x88\x80\x80\x80"},
      {"\xFF", "\xFF"},
      {"\xF0\x9F\x98", "\xF0\x9F\x98"},                 // four-byte sequence cut off
      {"\xC3" "a", "\xC3" "a"},                         // lead byte without its continuation
      // The edges of the valid ranges decode.
      {"\xC2\xA0", "\xA0"},
      {"\xED\x9F\xBF|\xEE\x80\x80|\xEF\xBF\xBF", "?|?|?"},  // U+D7FF, U+E000, U+FFFF
      {"\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", "??"},       // U+10000 and U+10FFFF
  };
  // Compared as hex, so differences in high bytes or NULs show up readably in the failure output.
  for (const Case& c : cases) EXPECT_EQ(Hex(ResponseBytesToText(c.in)), Hex(c.out)) << Hex(c.in);
  // The conversion itself gives "" for invalid UTF-8, so the fallback to raw bytes lives in
  // ResponseBytesToText.
  EXPECT_EQ(Utf8BytesToAnsi("M\xFC" "ller"), "");
}

// ---------------------------------------------------------------------------------------------------
// The exact WinInet calls of one exchange, through a recording stand-in for WinInet: arguments, flags,
// header lines and their order, the one retry on an unknown authority, and the closing of every handle
// that was opened, in the order request, connection, internet, on every failure path.

namespace {

// The state shared by the replacement WinInet functions below. calls logs each call with its
// arguments, and open holds handles not yet closed. The other fields script the answers.
struct FakeInet {
  std::vector<std::string> calls;
  std::vector<HINTERNET> open;
  std::string failAt;              // "open", "connect", "request": that call fails with failError
  DWORD failError = 0;
  // Calls beyond the end of this list succeed.
  std::vector<DWORD> sendResults;  // one per HttpSendRequestA call: 0 succeeds, else the error
  size_t sends = 0;
  // Returned by every QueryOption call, whichever option is asked for.
  DWORD queriedSecurityFlags = 0;
  bool queryInfoFails = false;
  DWORD status = 200;
  std::string retryAfter;  // the Retry-After header's value; none when empty
  std::string body;
  // Compared for equality with the read offset. With 4096-byte reads the offsets are 0, 4096 and
  // 8192, so 8192 fails the third read.
  size_t readFailsAt = std::string::npos;  // a read starting at this offset fails
  size_t readPos = 0;
  DWORD contentLength = 0;  // 0: no Content-Length header
  std::string contentType;  // empty: no Content-Type header
  // Handles count up from 1, so one exchange gets 1 for open, 2 for connect and 3 for the request.
  // "close 3, close 2, close 1" therefore means request, connection, internet.
  uintptr_t next = 1;
};
// The WinInet-shaped functions take no context argument, so they reach the fixture's state through
// this global. It is set in SetUp and cleared in TearDown.
FakeInet* g_fake = nullptr;

// Upper-case hex with no prefix, so 15000 prints as "3A98" and 30000 as "7530".
std::string HexNum(DWORD v) {
  char b[16];
  std::snprintf(b, sizeof b, "%lX", static_cast<unsigned long>(v));
  return b;
}
// Logs a null pointer as "null", so it stays distinct from an empty string.
std::string Str(LPCSTR s) { return s ? std::string(s) : std::string("null"); }

// Handles are counter values, never real pointers. They are recorded so FakeClose can spot double
// or foreign closes.
HINTERNET NewHandle() {
  HINTERNET h = reinterpret_cast<HINTERNET>(g_fake->next++);
  g_fake->open.push_back(h);
  return h;
}
// Sets the last error so the connection's GetLastError-based reporting sees failError.
bool Fails(const char* stage) {
  if (g_fake->failAt != stage) return false;
  SetLastError(g_fake->failError);
  return true;
}

// URL parsing is real and not logged, so the call lists below begin with open.
BOOL WINAPI FakeCrackUrl(LPCSTR url, DWORD len, DWORD flags, LPURL_COMPONENTSA parts) {
  return InternetCrackUrlA(url, len, flags, parts);
}
HINTERNET WINAPI FakeOpen(LPCSTR agent, DWORD access, LPCSTR proxy, LPCSTR bypass, DWORD flags) {
  g_fake->calls.push_back("open " + Str(agent) + "|" + std::to_string(access) + "|" + Str(proxy) + "|" +
                          Str(bypass) + "|" + std::to_string(flags));
  return Fails("open") ? nullptr : NewHandle();
}
HINTERNET WINAPI FakeConnect(HINTERNET, LPCSTR host, INTERNET_PORT port, LPCSTR user, LPCSTR password, DWORD service,
                             DWORD flags, DWORD_PTR context) {
  g_fake->calls.push_back("connect " + Str(host) + "|" + std::to_string(port) + "|" + Str(user) + "|" + Str(password) +
                          "|" + std::to_string(service) + "|" + std::to_string(flags) + "|" + std::to_string(context));
  return Fails("connect") ? nullptr : NewHandle();
}
HINTERNET WINAPI FakeOpenRequest(HINTERNET, LPCSTR verb, LPCSTR object, LPCSTR version, LPCSTR referrer,
                                 LPCSTR* accept, DWORD flags, DWORD_PTR context) {
  g_fake->calls.push_back("request " + Str(verb) + "|" + Str(object) + "|" + Str(version) + "|" + Str(referrer) + "|" +
                          (accept ? "types" : "null") + "|" + HexNum(flags) + "|" + std::to_string(context));
  return Fails("request") ? nullptr : NewHandle();
}
// A line beginning with ": " (an empty name) is refused. The call is still logged, and the
// HttpsPost test shows the exchange goes on after the refusal.
BOOL WINAPI FakeAddHeaders(HINTERNET, LPCSTR line, DWORD len, DWORD modifiers) {
  g_fake->calls.push_back("header " + std::string(line, len) + "|" + HexNum(modifiers));
  return std::string(line, len).rfind(": ", 0) != 0;  // an empty name is refused, as WinInet does
}
BOOL WINAPI FakeSetOption(HINTERNET, DWORD option, LPVOID buffer, DWORD len) {
  // Reads the value as a DWORD. Every option in the expected logs is set with length 4.
  g_fake->calls.push_back("setoption " + std::to_string(option) + "|" + HexNum(*static_cast<DWORD*>(buffer)) + "|" +
                          std::to_string(len));
  return TRUE;
}
BOOL WINAPI FakeQueryOption(HINTERNET, DWORD option, LPVOID buffer, LPDWORD len) {
  g_fake->calls.push_back("queryoption " + std::to_string(option));
  *static_cast<DWORD*>(buffer) = g_fake->queriedSecurityFlags;
  *len = sizeof(DWORD);
  return TRUE;
}
BOOL WINAPI FakeSend(HINTERNET, LPCSTR headers, DWORD headersLen, LPVOID body, DWORD bodyLen) {
  g_fake->calls.push_back("send " + Str(headers) + "|" + std::to_string(headersLen) + "|" +
                          (body ? std::string(static_cast<char*>(body), bodyLen) : std::string("null")) + "|" +
                          std::to_string(bodyLen));
  // The nth send uses the nth scripted result.
  const DWORD result = g_fake->sends < g_fake->sendResults.size() ? g_fake->sendResults[g_fake->sends] : 0;
  ++g_fake->sends;
  if (result == 0) return TRUE;
  SetLastError(result);
  return FALSE;
}
// Logs the level in hex and the caller's buffer size. Content-Type, Retry-After and the numeric
// Content-Length are answered from their fields. Any other level, including the status query, gets
// status.
BOOL WINAPI FakeQueryInfo(HINTERNET, DWORD level, LPVOID buffer, LPDWORD len, LPDWORD) {
  g_fake->calls.push_back("queryinfo " + HexNum(level) + "|" + std::to_string(*len));
  // Fails without setting a last error, for every level, the status included.
  if (g_fake->queryInfoFails) return FALSE;
  if (level == HTTP_QUERY_RETRY_AFTER) {
    // A value fits only if it is shorter than the buffer, leaving room for its NUL. A 31-byte
    // Retry-After buffer holds at most 30 characters.
    if (g_fake->retryAfter.empty() || g_fake->retryAfter.size() >= *len) {
      SetLastError(ERROR_HTTP_HEADER_NOT_FOUND);
      return FALSE;
    }
    // Copies the terminating NUL but reports the length without it.
    std::memcpy(buffer, g_fake->retryAfter.c_str(), g_fake->retryAfter.size() + 1);
    *len = static_cast<DWORD>(g_fake->retryAfter.size());
    return TRUE;
  }
  if (level == HTTP_QUERY_CONTENT_TYPE) {
    if (g_fake->contentType.empty() || g_fake->contentType.size() >= *len) {
      SetLastError(g_fake->contentType.empty() ? ERROR_HTTP_HEADER_NOT_FOUND : ERROR_INSUFFICIENT_BUFFER);
      return FALSE;
    }
    std::memcpy(buffer, g_fake->contentType.c_str(), g_fake->contentType.size() + 1);
    *len = static_cast<DWORD>(g_fake->contentType.size());
    return TRUE;
  }
  if (level == (HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER)) {
    if (g_fake->contentLength == 0) {
      SetLastError(ERROR_HTTP_HEADER_NOT_FOUND);
      return FALSE;
    }
    *static_cast<DWORD*>(buffer) = g_fake->contentLength;
    return TRUE;
  }
  *static_cast<DWORD*>(buffer) = g_fake->status;
  return TRUE;
}
// Serves the body in slices from readPos. Once the body is used up it reports 0 bytes, which ends
// the reading.
BOOL WINAPI FakeRead(HINTERNET, LPVOID buffer, DWORD toRead, LPDWORD got) {
  g_fake->calls.push_back("read " + std::to_string(toRead));
  if (g_fake->readPos == g_fake->readFailsAt) {
    SetLastError(ERROR_INTERNET_CONNECTION_RESET);
    return FALSE;
  }
  // For a 5000-byte body and 4096-byte reads this gives 4096, 904 and then 0, which is the three
  // reads in the HttpsPost log.
  const size_t n = std::min<size_t>(toRead, g_fake->body.size() - g_fake->readPos);
  std::memcpy(buffer, g_fake->body.data() + g_fake->readPos, n);
  g_fake->readPos += n;
  *got = static_cast<DWORD>(n);
  return TRUE;
}
// Logs every close, even an invalid one, and returns FALSE for a handle not in open.
BOOL WINAPI FakeClose(HINTERNET h) {
  g_fake->calls.push_back("close " + std::to_string(reinterpret_cast<uintptr_t>(h)));
  auto it = std::find(g_fake->open.begin(), g_fake->open.end(), h);
  if (it == g_fake->open.end()) return FALSE;  // closing twice, or something never opened
  g_fake->open.erase(it);
  return TRUE;
}

// Aggregate initialization by position, so the order here must follow TWinInetApi's field order.
const TWinInetApi kFakeApi = {FakeCrackUrl,    FakeOpen, FakeConnect,  FakeOpenRequest, FakeAddHeaders, FakeSetOption,
                              FakeQueryOption, FakeSend, FakeQueryInfo, FakeRead,        FakeClose};

class WinInetCalls : public testing::Test {
 protected:
  void SetUp() override { g_fake = &fake; }
  void TearDown() override { g_fake = nullptr; }
  // Points the connection at the fake table before setting the flags. The connection is returned
  // by value for each test to use.
  THttpConnectionWinInet Connection(uint32_t specialFlags = 0) {
    THttpConnectionWinInet c;
    c.Api = &kFakeApi;
    c.SetSpecialFlags(specialFlags);
    return c;
  }
  // Returns the calls logged from index from onward.
  std::vector<std::string> Tail(size_t from) const {
    return std::vector<std::string>(fake.calls.begin() + static_cast<long>(from), fake.calls.end());
  }
  FakeInet fake;
};

}  // namespace

// The header lines come in this order: Accept, Content-Type, the fixed Connection: close, then the
// custom headers. "=bare" becomes ": bare", and "X-Pair=a=b" splits at its first '=' only. Empty
// accepted languages add no line. Headers are never passed to send, which carries only the body.
// After the 4096-byte reads, Content-Length is queried, and the handles close newest first.
TEST_F(WinInetCalls, HttpsPostMakesExactlyTheseCalls) {
  fake.body = std::string(5000, 'x');
  THttpConnectionWinInet c = Connection(INTERNET_FLAG_NO_COOKIES);
  c.SetAcceptTypes("application/json")
      .SetContentTypes("text/plain")
      .SetHeaders({"Authorization=Basic eA==", "=bare", "X-Pair=a=b"})
      .SetAcceptedLanguages("");
  TBodyStream content, response;
  content.Write("abc", 3);
  // The port, query and fragment all come through: 8443 goes to connect, and "?q=1&r=%20#frag"
  // stays in the object name unchanged.
  c.Post("https://gw.example:8443/p/send?q=1&r=%20#frag", &content, &response);
  EXPECT_THAT(fake.calls,
              testing::ElementsAre("open Korvane Client|4|null|null|0", "connect gw.example|8443|null|null|3|0|0",
                                   "request POST|/p/send?q=1&r=%20#frag|HTTP/1.1|null|null|C0AC0000|0",
                                   "header Accept: application/json|20000000",
                                   "header Content-Type: text/plain|20000000",
                                   "header Connection: close|20000000",
                                   "header Authorization: Basic eA==|20000000", "header : bare|20000000",
                                   "header X-Pair: a=b|20000000", "setoption 2|3A98|4", "setoption 5|7530|4",
                                   "setoption 6|7530|4", "setoption 31|0|4", "send null|0|abc|3",
                                   "queryinfo 20000013|4", "queryinfo 1|255", "queryinfo 24|31", "read 4096", "read 4096",
                                   "read 4096",
                                   "queryinfo 20000005|4", "close 3", "close 2", "close 1"));
  EXPECT_EQ(response.Bytes, fake.body);
  EXPECT_EQ(c.GetResponseCode(), 200);
  EXPECT_TRUE(fake.open.empty());
}

// The answer's Content-Type is read right after its status, so the body can be read in its charset.
TEST_F(WinInetCalls, TheAnswersContentTypeIsKept) {
  fake.body = "ok";
  fake.contentType = "text/plain; charset=ISO-8859-1";
  THttpConnectionWinInet c = Connection();
  TBodyStream response;
  c.Get("http://127.0.0.1/x", &response);
  EXPECT_EQ(c.GetResponseContentType(), "text/plain; charset=ISO-8859-1");
  fake.contentType.clear();
  c.Get("http://127.0.0.1/x", &response);
  EXPECT_EQ(c.GetResponseContentType(), "") << "nothing left over from the last answer";
}

TEST_F(WinInetCalls, PlainGetWithoutFlagsOrBody) {
  THttpConnectionWinInet c = Connection();
  TBodyStream response;
  c.Get("http://127.0.0.1/x", &response);
  // With no port in the URL, the connection uses 80 for http.
  EXPECT_EQ(fake.calls[1], "connect 127.0.0.1|80|null|null|3|0|0");
  // Never redirected or authenticated by WinInet itself, which would send the request again.
  EXPECT_EQ(fake.calls[2], "request GET|/x|HTTP/1.1|null|null|C0240000|0");
  // No headers given, only the one that keeps WinInet from reusing (and resending on) a connection; the
  // time-outs (connect 15 s, send and receive 30 s) are always set.
  EXPECT_THAT(std::vector<std::string>(fake.calls.begin() + 3, fake.calls.begin() + 9),
              testing::ElementsAre("header Connection: close|20000000", "setoption 2|3A98|4", "setoption 5|7530|4", "setoption 6|7530|4",
                                   "setoption 31|0|4", "send null|0|null|0"));
  // DELETE reads no body at all.
  fake.calls.clear();
  // An empty content stream is sent as no body, the same "null|0" a GET produces.
  TBodyStream empty;
  c.Delete("http://127.0.0.1/x", &empty);
  EXPECT_THAT(fake.calls, testing::Not(testing::Contains(testing::StartsWith("read"))));
  EXPECT_TRUE(fake.open.empty());
}

// A failure at any step raises EInetException with that step's error, after closing exactly what was
// opened, newest first. An unknown authority is retried once with the queried flags set back.
TEST_F(WinInetCalls, EveryFailurePathClosesWhatWasOpened) {
  struct Case {
    const char* name;
    std::string failAt;
    std::vector<DWORD> sends;
    DWORD expectedError;
    std::vector<std::string> closes;
    size_t sendCalls;
    bool sent;  // whether the request may have reached the server, judged from the error alone here
  };
  const Case cases[] = {
      {"open fails", "open", {}, ERROR_INTERNET_INTERNAL_ERROR, {}, 0, false},
      {"connect fails", "connect", {}, ERROR_INTERNET_NAME_NOT_RESOLVED, {"close 1"}, 0, false},
      {"request fails", "request", {}, ERROR_NOT_ENOUGH_MEMORY, {"close 2", "close 1"}, 0, false},
      {"send fails", "", {ERROR_INTERNET_CANNOT_CONNECT}, ERROR_INTERNET_CANNOT_CONNECT,
       {"close 3", "close 2", "close 1"}, 1, false},
      {"unknown CA twice", "", {ERROR_INTERNET_INVALID_CA, ERROR_INTERNET_INVALID_CA}, ERROR_INTERNET_INVALID_CA,
       {"close 3", "close 2", "close 1"}, 2, false},
      {"unknown CA, then another error", "", {ERROR_INTERNET_INVALID_CA, ERROR_INTERNET_TIMEOUT},
       ERROR_INTERNET_TIMEOUT, {"close 3", "close 2", "close 1"}, 2, true},
      {"connection dropped", "", {ERROR_INTERNET_CONNECTION_RESET}, ERROR_INTERNET_CONNECTION_RESET,
       {"close 3", "close 2", "close 1"}, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Reset for each case, so the handle numbers start again at 1 and the close lists can be
    // written as literals.
    fake = FakeInet();
    fake.failAt = c.failAt;
    // Used only when failAt names a stage. The send cases take their errors from sendResults
    // instead.
    fake.failError = c.expectedError;
    fake.sendResults = c.sends;
    fake.queriedSecurityFlags = 0x01000000;  // what WinInet reports back after the failure
    THttpConnectionWinInet conn = Connection();
    TBodyStream response;
    try {
      conn.Get("https://localhost/x", &response);
      ADD_FAILURE() << "no exception";
    } catch (const EInetException& e) {
      EXPECT_EQ(e.ErrorCode, static_cast<int>(c.expectedError));
    }
    EXPECT_TRUE(fake.open.empty());
    EXPECT_EQ(fake.sends, c.sendCalls);
    // The result depends on the error alone. Cannot-connect and a twice-unknown authority count as
    // not sent, while a timeout or a reset connection count as possibly sent.
    EXPECT_EQ(conn.GetRequestSent(), c.sent);
    std::vector<std::string> closes;
    for (const auto& call : fake.calls)
      if (call.rfind("close", 0) == 0) closes.push_back(call);
    EXPECT_EQ(closes, c.closes);
    if (c.sendCalls == 2) {
      // Finds the first send. A GET with no body is logged exactly as this string.
      const auto first = std::find(fake.calls.begin(), fake.calls.end(), "send null|0|null|0");
      ASSERT_NE(first, fake.calls.end());
      EXPECT_THAT(std::vector<std::string>(first + 1, first + 4),
                  testing::ElementsAre("queryoption 31", "setoption 31|1000000|4", "send null|0|null|0"));
    }
  }
}

TEST_F(WinInetCalls, RetryThatSucceedsGoesOnAndABrokenReadFailsTheExchange) {
  // A body cut short by a dropped connection is no whole answer: the exchange fails with the read's error,
  // after the request went out.
  fake.sendResults = {ERROR_INTERNET_INVALID_CA, 0};
  fake.body = std::string(9000, 'b');
  // The status was read before the body, so it stays 200 even though the exchange then fails.
  fake.readFailsAt = 8192;  // the third read fails
  THttpConnectionWinInet c = Connection();
  TBodyStream response;
  try {
    c.Get("https://localhost/x", &response);
    ADD_FAILURE() << "a failed read must fail the exchange";
  } catch (const EInetException& e) {
    EXPECT_EQ(e.ErrorCode, ERROR_INTERNET_CONNECTION_RESET);
  }
  EXPECT_EQ(fake.sends, 2u);
  EXPECT_EQ(c.GetResponseCode(), 200);
  EXPECT_TRUE(c.GetRequestSent());
  EXPECT_TRUE(fake.open.empty());

  // So is a body that ends before its announced length: WinInet reads a dropped connection as the end.
  fake = FakeInet();
  fake.body = "Result=OK";
  // The body has 9 bytes but the header announces 20. The fake's reads never fail here, so
  // ERROR_INTERNET_CONNECTION_ABORTED comes from the connection comparing the two lengths.
  fake.contentLength = 20;
  THttpConnectionWinInet cutShort = Connection();
  TBodyStream cutResponse;
  try {
    cutShort.Get("http://localhost/x", &cutResponse);
    ADD_FAILURE() << "a body shorter than announced must fail the exchange";
  } catch (const EInetException& e) {
    EXPECT_EQ(e.ErrorCode, ERROR_INTERNET_CONNECTION_ABORTED);
  }
  EXPECT_TRUE(fake.open.empty());

  // A body beyond the cap is refused rather than held.
  fake = FakeInet();
  // One byte past the cap. The throw is checked only as the base Exception, and at most the cap
  // may have been stored.
  fake.body = std::string(kMaxAnswerBytes + 1, 'z');
  THttpConnectionWinInet big = Connection();
  TBodyStream bigResponse;
  EXPECT_THROW(big.Get("http://localhost/x", &bigResponse), Exception);
  EXPECT_LE(bigResponse.Size(), kMaxAnswerBytes);
  EXPECT_TRUE(fake.open.empty());

  fake = FakeInet();
  // Every QueryInfo call fails, so there is neither a status nor a Content-Length. The status
  // reads as 0, and the body is still read whole with no exception, because an absent length is
  // never treated as a short body.
  fake.queryInfoFails = true;
  fake.body = "x";
  THttpConnectionWinInet d = Connection();
  TBodyStream r2;
  d.Get("http://localhost/x", &r2);
  EXPECT_EQ(d.GetResponseCode(), 0);
  EXPECT_EQ(r2.Bytes, "x");
}
