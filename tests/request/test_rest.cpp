// The REST client and its WinInet connection against the local gateway simulator (plain HTTP, HTTPS
// with a trusted test CA, HTTPS with an untrusted CA), plus a scripted connection for the client's own
// rules (connection choice, order of hand-over, response handler, resource lifetime).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>
#include <wininet.h>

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

std::unique_ptr<TRestClient> WinInetClient(uint32_t flags = 0) {
  auto client = std::make_unique<TRestClient>();
  client->SetConnectionType(hctWinInet);
  client->SetSpecialFlags(flags);
  return client;
}

SimAnswer Answer(int status, const std::string& body, const std::string& type = "text/plain") {
  SimAnswer a;
  a.status = status;
  a.body = body;
  a.contentType = type;
  return a;
}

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
    sim.Reset();
    sim.Script("/status", Answer(200, "{\"ok\":1}", "application/json"));
    auto client = WinInetClient(INTERNET_FLAG_NO_COOKIES);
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
    EXPECT_EQ(r.Header("Accept"), "application/json,text/xml");
    EXPECT_EQ(r.Header("Content-Type"), "text/plain");
    EXPECT_EQ(r.Header("Authorization"), "Basic dXNlcjpwYXNzMQ==");
    EXPECT_EQ(r.Header("User-Agent"), "Korvane Client");
    EXPECT_FALSE(r.HasHeader("Accept-Language"));
    EXPECT_FALSE(r.HasHeader("Cookie"));
    EXPECT_EQ(r.body, "");
    const auto names = HeaderNames(r);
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
  const std::string content = std::string("to=4917&text=Gr\xFC\xDF" "e\x00!", 21);
  struct Case {
    const char* verb;
    std::string (TResource::*call)(const std::string&);
  };
  const Case cases[] = {{"POST", &TResource::Post},         {"PUT", &TResource::Put},
                        {"PATCH", &TResource::Patch},       {"MERGE", &TResource::Merge},
                        {"PROPFIND", &TResource::Propfind}, {"PROPPATCH", &TResource::Proppatch},
                        {"MKCOL", &TResource::Mkcol},       {"COPY", &TResource::Copy},
                        {"MOVE", &TResource::Move},         {"LOCK", &TResource::Lock},
                        {"UNLOCK", &TResource::Unlock},     {"REPORT", &TResource::Report}};
  for (const Case& c : cases) {
    auto client = WinInetClient();
    TResource& res = client->Resource(sim.Url("/v"));
    EXPECT_EQ((res.*c.call)(content), "made") << c.verb;
    EXPECT_EQ(client->ResponseCode(), 201) << c.verb;
  }
  auto client = WinInetClient();
  client->Resource(sim.Url("/v")).Delete();
  EXPECT_EQ(client->ResponseCode(), 201);

  const auto reqs = sim.Requests();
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
  for (int i = 0; i < 70000; ++i) big += static_cast<char>(0x80 + (i * 7) % 0x7F);  // no valid UTF-8
  struct Case {
    const char* path;
    int status;
    std::string body;
    std::string expected;
  };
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

  sim.Script("/missing", Answer(404, "{\"error\":\"Nicht gefunden \xC3\xA4\"}"));
  auto client = WinInetClient();
  try {
    client->Resource(sim.Url("/missing")).Get();
    ADD_FAILURE() << "no EHTTPError";
  } catch (const EHTTPError& e) {
    EXPECT_STREQ(e.what(), "HTTP Error: 404");
    EXPECT_EQ(e.ErrorCode, 404);
    EXPECT_EQ(e.ErrorMessage, "{\"error\":\"Nicht gefunden \xE4\"}");
  }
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
  const Case cases[] = {
      {"not a url", {ERROR_INTERNET_UNRECOGNIZED_SCHEME, ERROR_INTERNET_INVALID_URL}},
      {"http://127.0.0.1:1/refused", {ERROR_INTERNET_CANNOT_CONNECT}},  // nobody listens on port 1
      {sim.Url("/untrusted", SimPort::BadTls), {ERROR_INTERNET_INVALID_CA}},
  };
  const int handshakesBefore = sim.Handshakes(SimPort::BadTls);
  for (const Case& c : cases) {
    auto client = WinInetClient();
    try {
      client->Resource(c.url).Get();
      ADD_FAILURE() << c.url << ": no exception";
    } catch (const EInetException& e) {
      EXPECT_THAT(c.codes, testing::Contains(e.ErrorCode)) << c.url;
      const std::string suffix = " (" + std::to_string(e.ErrorCode) + ")";
      const std::string text = e.what();
      ASSERT_GE(text.size(), suffix.size());
      EXPECT_EQ(text.substr(text.size() - suffix.size()), suffix) << c.url;
      EXPECT_EQ(text, EInetException::FromCode(e.ErrorCode).what());
    }
    EXPECT_EQ(client->PendingResources(), 0u) << c.url;
    EXPECT_EQ(client->ResponseCode(), 0) << c.url;
  }
  // The unknown authority was tried twice (the one retry), and no request ever got through.
  EXPECT_GE(sim.Handshakes(SimPort::BadTls) - handshakesBefore, 2);
  EXPECT_TRUE(sim.Requests().empty());
}

// A server that closes the connection without a status line gives no status: WinInet either fails the
// send or (as Wine's does) reports status 0 with no body. Never a success code, never a stale body.
TEST(RestClientWire, DroppedConnectionGivesNoStatus) {
  GatewaySim sim;
  SimAnswer drop;
  drop.close = true;
  sim.Script("/drop", drop);
  auto client = WinInetClient();
  try {
    EXPECT_EQ(client->Resource(sim.Url("/drop")).Get(), "");
  } catch (const EInetException& e) {
    EXPECT_NE(e.ErrorCode, 0);
  }
  EXPECT_EQ(client->ResponseCode(), 0);
  EXPECT_FALSE(sim.Requests().empty());  // WinInet may send it once more on a fresh connection
}

TEST(RestClientErrors, InetExceptionTextUsesSystemMessages) {
  const std::string notFound = EInetException::FromCode(ERROR_FILE_NOT_FOUND).what();
  EXPECT_EQ(notFound, SystemErrorText(ERROR_FILE_NOT_FOUND) + " (2)");
  EXPECT_FALSE(SystemErrorText(ERROR_FILE_NOT_FOUND).empty());
  EXPECT_NE(notFound.back(), '\n');
  EXPECT_EQ(EInetException::FromCode(12045).ErrorCode, 12045);
}

// ---------------------------------------------------------------------------------------------------
// The client's own rules, against a scripted connection.

namespace {

class TScriptedConnection : public IHttpConnection {
 public:
  std::vector<std::string> calls;
  int code = 200;
  std::string body;
  uint32_t flags = 0;
  bool compression = true;
  std::string lastContent;
  bool contentAtStart = false;
  bool gotResponseStream = false;

  IHttpConnection& SetAcceptTypes(const std::string& v) override { return Log("accept:" + v); }
  IHttpConnection& SetContentTypes(const std::string& v) override { return Log("contenttype:" + v); }
  IHttpConnection& SetAcceptedLanguages(const std::string& v) override { return Log("languages:" + v); }
  IHttpConnection& SetHeaders(const std::vector<std::string>& v) override {
    std::string all;
    for (const auto& h : v) all += h + ";";
    return Log("headers:" + all);
  }
  void Get(const std::string& url, TMemoryStream* r) override { Run("GET", url, nullptr, r); }
  void Post(const std::string& url, TMemoryStream* c, TMemoryStream* r) override { Run("POST", url, c, r); }
  void Put(const std::string& url, TMemoryStream* c, TMemoryStream* r) override { Run("PUT", url, c, r); }
  void Patch(const std::string& url, TMemoryStream* c, TMemoryStream* r) override { Run("PATCH", url, c, r); }
  void Merge(const std::string& url, TMemoryStream* c, TMemoryStream* r) override { Run("MERGE", url, c, r); }
  void Delete(const std::string& url, TMemoryStream* c) override { Run("DELETE", url, c, nullptr); }
  void Propfind(const std::string& url, TMemoryStream* c, TMemoryStream* r) override { Run("PROPFIND", url, c, r); }
  void Proppatch(const std::string& url, TMemoryStream* c, TMemoryStream* r) override { Run("PROPPATCH", url, c, r); }
  void Mkcol(const std::string& url, TMemoryStream* c, TMemoryStream* r) override { Run("MKCOL", url, c, r); }
  void Copy(const std::string& url, TMemoryStream* c, TMemoryStream* r) override { Run("COPY", url, c, r); }
  void Move(const std::string& url, TMemoryStream* c, TMemoryStream* r) override { Run("MOVE", url, c, r); }
  void Lock(const std::string& url, TMemoryStream* c, TMemoryStream* r) override { Run("LOCK", url, c, r); }
  void Unlock(const std::string& url, TMemoryStream* c, TMemoryStream* r) override { Run("UNLOCK", url, c, r); }
  void Report(const std::string& url, TMemoryStream* c, TMemoryStream* r) override { Run("REPORT", url, c, r); }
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
  void Run(const std::string& verb, const std::string& url, TMemoryStream* c, TMemoryStream* r) {
    calls.push_back(verb + " " + url);
    contentAtStart = c && c->Position == 0;
    lastContent = c ? c->Bytes : std::string("<none>");
    gotResponseStream = r != nullptr;
    if (r) r->Write(body.data(), body.size());
  }
};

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
  s.conn->body = "Gr\xC3\xBC\xC3\x9F";
  const std::string text = s.client.Resource("http://h/p")
                               .Accept("a/b")
                               .ContentType("c/d")
                               .Header("Authorization", "Basic eA==")
                               .Header("", "bare")
                               .Post("payload");
  EXPECT_EQ(text, "Gr\xFC\xDF");
  EXPECT_THAT(s.conn->calls, testing::ElementsAre("accept:a/b", "contenttype:c/d",
                                                  "headers:Authorization=Basic eA==;=bare;", "languages:",
                                                  "POST http://h/p"));
  EXPECT_TRUE(s.conn->contentAtStart);
  EXPECT_EQ(s.conn->lastContent, "payload");
  EXPECT_EQ(s.client.PendingResources(), 0u);

  s.conn->calls.clear();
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
  size_t position = 99;
  try {
    s.client.Resource("http://h/x").Get([&](TMemoryStream& body) {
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
  client.SetConnectionType(hctWinInet);
  EXPECT_THROW(
      try { client.SetConnectionType(hctUnknown); } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Connection Type \"hctUnknown\" is not supported.");
        throw;
      },
      Exception);

  TRestClient custom;
  custom.OnCustomCreateConnection = [](TRestClient&, THttpConnectionType) { return std::shared_ptr<IHttpConnection>(); };
  EXPECT_THROW(
      try { custom.SetConnectionType(hctCustom); } catch (const ECustomCreateConnectionException& e) {
        EXPECT_STREQ(e.what(), "HttpConnection not supplied by OnCustomCreateConnection");
        throw;
      },
      ECustomCreateConnectionException);
}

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
  EXPECT_THROW(client.ResponseCode(), EInactiveConnection);
}

TEST(RestClientRules, SpecialFlagsReachOnlyAnExistingConnection) {
  ScriptedClient late;
  EXPECT_EQ(late.conn->flags, 0u);
  late.client.SetSpecialFlags(0x80000);
  EXPECT_EQ(late.conn->flags, 0x80000u);
  EXPECT_FALSE(late.conn->compression == false);  // EnabledCompression (true) is handed over

  TRestClient early;
  early.SetSpecialFlags(0x80000);
  early.SetConnectionType(hctWinInet);
  EXPECT_EQ(early.Connection()->GetSpecialFlags(), 0u);
  EXPECT_EQ(early.SpecialFlags(), 0x80000u);
}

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
  };
  for (const Case& c : cases) EXPECT_EQ(Hex(ResponseBytesToText(c.in)), Hex(c.out)) << Hex(c.in);
  EXPECT_EQ(Utf8BytesToAnsi("M\xFC" "ller"), "");
}
