// The request client as the providers use it: in-process through the embedded dispatcher, WinInet and the
// gateway simulator; and over a named pipe to a test pipe server, or to nobody.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>
#include <wininet.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ipc/UIPC.h"
#include "request/UHTTPIPCServer.h"
#include "request/URemoteClient.h"
#include "support/GatewaySim.h"
#include "support/TestSupport.h"
#include "util/UAnsi.h"

using testing_support::GatewaySim;
using testing_support::Hex;
using testing_support::SimAnswer;
using testing_support::SimPort;
using testing_support::SimRequest;

namespace {

const char kLocalserverText[] =
    "Localserver nicht erreichbar!<br>Das Programm \"zerov.exe\" konnte anscheinend nicht gestartet werden. "
    "Falls sich der Fehler wiederholt, installieren Sie dieses Programm neu und erlauben das Starten von "
    "\"duror.exe\"";

SimAnswer Reply(int status, const std::string& body, const std::string& type = "application/json") {
  return testing_support::MakeAnswer(status, body, type);
}

// One provider attempt, in the providers' calling order.
struct Call {
  std::string methode = "get";
  std::string url;
  std::string content;
  std::vector<std::string> headers;
  std::string accept;
  std::string contentType;
  uint32_t specialFlags = INTERNET_FLAG_NO_COOKIES;
};

TRAClientResult Execute(const Call& c, IMessageDataPtr* responseOut = nullptr) {
  TRAClient client(TIPCDataModule::ExecuteLocalRequest);
  for (const std::string& h : c.headers) client.Headers().Add(h);
  IMessageDataPtr req = client.Request();
  req->GetData().WriteString(u"url", AnsiToWide(c.url));
  if (!c.accept.empty()) req->GetData().WriteString(u"accept", AnsiToWide(c.accept));
  if (!c.contentType.empty()) req->GetData().WriteString(u"contenttype", AnsiToWide(c.contentType));
  req->GetData().WriteCardinal(u"specialflags", c.specialFlags);
  IMessageDataPtr response;
  client.Execute(c.methode, c.content, response);
  if (responseOut) *responseOut = response;
  return client.LastResult();
}

}  // namespace

// What a provider sends arrives exactly: verb, object name with query, default media types, header lines
// (a Base64 value keeps its trailing "="), and the body bytes; over HTTP and HTTPS alike.
TEST(RemoteClientInProcess, RequestArrivesExactlyOverHttpAndHttps) {
  GatewaySim sim;
  sim.Script("/sms/send", Reply(200, "{\"status\":\"ok\"}"));
  for (SimPort port : {SimPort::Http, SimPort::Https}) {
    SCOPED_TRACE(port == SimPort::Http ? "http" : "https");
    sim.Reset();
    sim.Script("/sms/send", Reply(200, "{\"status\":\"ok\"}"));
    Call get;
    get.url = sim.Url("/sms/send?user=max&to=%2B4917&text=Gr%C3%BC%C3%9Fe", port);
    get.headers = {"Authorization=Basic bWF4Om11c3Rlcg=="};
    const TRAClientResult g = Execute(get);
    EXPECT_EQ(g.ResultCode, 200);
    EXPECT_EQ(g.ErrorMessage, "");
    EXPECT_EQ(g.Data, "{\"status\":\"ok\"}");

    Call post;
    post.methode = "post";
    post.url = sim.Url("/sms/send", port);
    post.content = "{\"text\":\"Gr\xFC\xDF" "e\"}";
    post.contentType = "application/x-www-form-urlencoded";
    post.accept = "text/xml";
    post.headers = {"Authorization=Basic dXNlcjpwdw==", "X-Gateway=1"};
    EXPECT_EQ(Execute(post).ResultCode, 200);

    const auto reqs = sim.Requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].method, "GET");
    EXPECT_EQ(reqs[0].path, sim.Prefix() + "/sms/send?user=max&to=%2B4917&text=Gr%C3%BC%C3%9Fe");
    EXPECT_EQ(reqs[0].Header("Accept"), "application/json");
    EXPECT_EQ(reqs[0].Header("Content-Type"), "application/json");
    EXPECT_EQ(reqs[0].Header("Authorization"), "Basic bWF4Om11c3Rlcg==");
    EXPECT_EQ(reqs[0].body, "");
    EXPECT_EQ(reqs[1].method, "POST");
    EXPECT_EQ(reqs[1].Header("Accept"), "text/xml");
    EXPECT_EQ(reqs[1].Header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(reqs[1].Header("Authorization"), "Basic dXNlcjpwdw==");
    EXPECT_EQ(reqs[1].Header("X-Gateway"), "1");
    EXPECT_EQ(Hex(reqs[1].body), Hex("{\"text\":\"Gr\xFC\xDF" "e\"}"));
    EXPECT_FALSE(reqs[1].HasHeader("Cookie"));
  }
}

// Every outcome as the provider reads it from LastResult.
TEST(RemoteClientInProcess, OutcomesAsProvidersSeeThem) {
  GatewaySim sim;
  sim.Script("/empty", Reply(200, ""));
  sim.Script("/notfound", Reply(404, "{\"error\":\"unknown recipient\"}"));
  sim.Script("/moved", Reply(302, "moved away", "text/plain"));
  sim.Script("/gone", Reply(200, "deleted, with a body"));
  sim.Script("/gone404", Reply(404, "no such message"));
  sim.Script("/cp1252", Reply(200, "Guthaben zu gering: M\xFC" "ller", "text/plain; charset=windows-1252"));
  sim.Script("/utf8", Reply(200, "Guthaben zu gering: M\xC3\xBC" "ller \xE2\x82\xAC", "text/plain; charset=utf-8"));
  struct Case {
    const char* methode;
    std::string url;
    int result;
    std::string error;
    std::string data;
  };
  const Case cases[] = {
      {"get", sim.Url("/empty"), 200, "", ""},
      {"get", sim.Url("/notfound", SimPort::Https), 404, "HTTP Error: 404", "{\"error\":\"unknown recipient\"}"},
      {"get", sim.Url("/moved"), 302, "", "moved away"},
      {"delete", sim.Url("/gone"), 200, "", ""},
      {"delete", sim.Url("/gone404"), 404, "HTTP Error: 404", ""},
      {"get", sim.Url("/cp1252"), 200, "", "Guthaben zu gering: M\xFC" "ller"},
      {"post", sim.Url("/utf8"), 200, "", "Guthaben zu gering: M\xFC" "ller \x80"},
      {"GET", sim.Url("/empty"), -1, "Methode GET nicht vorhanden", ""},
      {"running", sim.Url("/empty"), -1, "Methode running nicht vorhanden", ""},
  };
  for (const Case& c : cases) {
    Call call;
    call.methode = c.methode;
    call.url = c.url;
    const TRAClientResult r = Execute(call);
    EXPECT_EQ(r.ResultCode, c.result) << c.methode << " " << c.url;
    EXPECT_EQ(r.ErrorMessage, c.error) << c.methode << " " << c.url;
    EXPECT_EQ(Hex(r.Data), Hex(c.data)) << c.methode << " " << c.url;
  }
}

// No status obtained: -1, empty data, and the failure as "<system text> (<code>)".
TEST(RemoteClientInProcess, TransportFailuresGiveMinusOneWithCode) {
  GatewaySim sim;
  struct Case {
    std::string url;
    int code;
  };
  const Case cases[] = {
      {"http://127.0.0.1:1/sms", ERROR_INTERNET_CANNOT_CONNECT},
      {"gateway.example/sms?x=1", ERROR_INTERNET_UNRECOGNIZED_SCHEME},
      {sim.Url("/sms", SimPort::BadTls), ERROR_INTERNET_INVALID_CA},
  };
  for (const Case& c : cases) {
    Call call;
    call.url = c.url;
    const TRAClientResult r = Execute(call);
    EXPECT_EQ(r.ResultCode, -1) << c.url;
    EXPECT_EQ(r.Data, "") << c.url;
    EXPECT_EQ(r.ErrorMessage, std::string(EInetException::FromCode(c.code).what())) << c.url;
    EXPECT_THAT(r.ErrorMessage, testing::EndsWith(" (" + std::to_string(c.code) + ")"));
    std::printf("[ info     ] %s -> %s\n", c.url.c_str(), r.ErrorMessage.c_str());
  }
  EXPECT_TRUE(sim.Requests().empty());
}

// What Execute puts into the request message: a fresh decimal identifier, "methode", and "headers" and
// "content" only when there are any; the response carries the request's identifier.
TEST(RemoteClientMessage, RequestFieldsAndIdentifier) {
  IMessageDataPtr seenRequest;
  TRAClient client([&](IMessageData* request, IMessageData* response) {
    seenRequest = IMessageDataPtr(request);
    TIPCDataModule::RunRequestFrame(request, response, [](const std::string&, const std::string&,
                                                          TIPCDataModule::TFrameResult& out) {
      out.Result = 201;
      out.Data = std::string("d");
    });
  });
  client.Request()->GetData().WriteString(u"url", u"http://127.0.0.1/x");
  client.Request()->GetData().WriteCardinal(u"specialflags", 0x80000);
  IMessageDataPtr response;
  client.Execute("get", "", response);
  ASSERT_TRUE(seenRequest);
  EXPECT_EQ(seenRequest.get(), client.Request().get());
  const std::string id = seenRequest->GetID();
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(id.find_first_not_of("0123456789"), std::string::npos) << id;
  EXPECT_EQ(response->GetID(), id);
  int64_t size = 0;
  TStreamStorage& d = seenRequest->GetData();
  EXPECT_TRUE(d.FindValue(u"methode", size));
  EXPECT_FALSE(d.FindValue(u"headers", size));
  EXPECT_FALSE(d.FindValue(u"content", size));
  EXPECT_EQ(d.ReadString(u"methode"), u"get");
  EXPECT_EQ(client.LastResult().ResultCode, 201);
  EXPECT_EQ(client.LastResult().Data, "d");

  TRAClient other([](IMessageData*, IMessageData*) {});
  other.Headers().Add("A=1");
  other.Headers().Add("B=x=");
  IMessageDataPtr r2;
  other.Execute("post", "body \xFC", r2);
  EXPECT_EQ(other.Request()->GetData().ReadString(u"headers"), u"A=1\r\nB=x=\r\n");
  EXPECT_EQ(other.Request()->GetData().ReadString(u"content"), u"body \u00FC");
  EXPECT_NE(other.Request()->GetID(), id);
  // A handler that writes no "result" leaves 0.
  EXPECT_EQ(other.LastResult().ResultCode, 0);
}

// A client is for one request: the second Execute meets the container's duplicate-name error before
// anything is sent. A handler's own exception passes out with LastResult at -1 and empty texts.
TEST(RemoteClientMessage, SecondExecuteAndEscapingHandlerErrors) {
  int calls = 0;
  TRAClient client([&](IMessageData*, IMessageData* response) {
    ++calls;
    response->GetData().WriteString(u"data", u"first");
    response->GetData().WriteInteger(u"result", 200);
  });
  IMessageDataPtr response;
  client.Execute("get", "", response);
  EXPECT_EQ(client.LastResult().ResultCode, 200);
  try {
    client.Execute("get", "", response);
    ADD_FAILURE() << "second Execute did not raise";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Value with name \"methode\" already exists");
  }
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(client.LastResult().ResultCode, -1);

  TRAClient failing([](IMessageData*, IMessageData*) { throw Exception("handler broke"); });
  IMessageDataPtr r;
  EXPECT_THROW(failing.Execute("get", "", r), Exception);
  EXPECT_EQ(failing.LastResult().ResultCode, -1);
  EXPECT_EQ(failing.LastResult().ErrorMessage, "");
  EXPECT_EQ(failing.LastResult().Data, "");
}

// The named-pipe route against a test pipe server that executes requests as the local server does.
TEST(RemoteClientPipe, ExecutesThroughPipeServer) {
  GatewaySim sim;
  sim.Script("/p", Reply(200, "\xC3\xBC" "ber Pipe"));
  TIPCServer server;
  const std::string name = "SMSTestLocalServer" + std::to_string(GetCurrentProcessId());
  server.SetServerName(name);
  server.OnExecuteRequest = TIPCDataModule::ExecuteLocalRequest;
  server.Start();
  ASSERT_TRUE(server.Listening());

  TRAClient client;
  client.IPCClient().SetServerName(name);
  client.Headers().Add("Authorization=Basic eHh4eA==");
  client.Request()->GetData().WriteString(u"url", AnsiToWide(sim.Url("/p?q=1")));
  IMessageDataPtr response;
  client.Execute("get", "", response);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->GetID(), client.Request()->GetID());
  EXPECT_EQ(client.LastResult().ResultCode, 200);
  EXPECT_EQ(client.LastResult().ErrorMessage, "");
  EXPECT_EQ(client.LastResult().Data, "\xFC" "ber Pipe");
  const auto reqs = sim.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].path, sim.Prefix() + "/p?q=1");
  EXPECT_EQ(reqs[0].Header("Authorization"), "Basic eHh4eA==");
  server.Stop();
}

// Nobody serves the pipe: -2 and the fixed texts, in both wordings.
TEST(RemoteClientPipe, NobodyAnswersGivesMinusTwoTexts) {
  for (bool embedded : {false, true}) {
    TRAClient client;
    client.IPCClient().SetServerName("SMSNobodyServesThis" + std::to_string(GetCurrentProcessId()));
    client.Embedded = embedded;
    client.Request()->GetData().WriteString(u"url", u"http://127.0.0.1:1/x");
    IMessageDataPtr response = CreateMessageData();
    const DWORD start = GetTickCount();
    client.Execute("get", "", response);
    EXPECT_LE(GetTickCount() - start, 6000u);
    EXPECT_FALSE(response);
    EXPECT_EQ(client.LastResult().ResultCode, -2);
    if (embedded) {
      EXPECT_EQ(client.LastResult().ErrorMessage, "Embeddedlocalserver nicht erreichbar!");
      EXPECT_EQ(client.LastResult().Data, "Embeddedlocalserver nicht erreichbar!");
    } else {
      EXPECT_EQ(client.LastResult().ErrorMessage, "Localserver nicht erreichbar!");
      EXPECT_EQ(client.LastResult().Data, kLocalserverText);
    }
  }
}

namespace {

// A raw pipe server for one connection: reads the request frame, writes the given bytes as its answer
// and closes. The pipe exists when the constructor returns, so a client can connect at once.
class RawPipeServer {
 public:
  RawPipeServer(const std::string& name, std::string answerBytes) : answer_(std::move(answerBytes)) {
    pipe_ = CreateNamedPipeA(("\\\\.\\pipe\\" + name).c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                             4096, 4096, 0, nullptr);
    thread_ = std::thread([this] { Serve(); });
  }
  ~RawPipeServer() {
    thread_.join();
    CloseHandle(pipe_);
  }
  bool Valid() const { return pipe_ != INVALID_HANDLE_VALUE; }
  bool RequestRead() const { return requestRead_; }

 private:
  bool ReadExactly(void* buf, size_t n) {
    char* p = static_cast<char*>(buf);
    while (n > 0) {
      DWORD got = 0;
      if (!ReadFile(pipe_, p, static_cast<DWORD>(n), &got, nullptr) || got == 0) return false;
      p += got;
      n -= got;
    }
    return true;
  }
  void Serve() {
    if (!Valid()) return;
    if (!ConnectNamedPipe(pipe_, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) return;
    int64_t len = 0;
    std::string skip;
    if (ReadExactly(&len, 8) && len >= 0 && len < 4096) {
      skip.resize(static_cast<size_t>(len));
      if (ReadExactly(skip.data(), skip.size()) && ReadExactly(&len, 8) && len >= 0 && len < (1 << 20)) {
        skip.resize(static_cast<size_t>(len));
        requestRead_ = ReadExactly(skip.data(), skip.size());
      }
    }
    DWORD written = 0;
    if (!answer_.empty()) WriteFile(pipe_, answer_.data(), static_cast<DWORD>(answer_.size()), &written, nullptr);
    FlushFileBuffers(pipe_);
    DisconnectNamedPipe(pipe_);
  }

  std::string answer_;
  HANDLE pipe_ = INVALID_HANDLE_VALUE;
  std::thread thread_;
  bool requestRead_ = false;
};

std::string Int64Bytes(int64_t v) { return std::string(reinterpret_cast<const char*>(&v), 8); }

}  // namespace

// A server that takes the request and closes without an answer, or breaks off in the middle of one, has
// not answered: -2 and the fixed texts, never a result of 0 made from an empty or partial message.
TEST(RemoteClientPipe, MissingOrCutOffAnswerCountsAsNoAnswer) {
  struct Case {
    const char* what;
    std::string answer;
  };
  const Case cases[] = {
      {"closed without answer", ""},
      {"cut off in the data part", Int64Bytes(2) + "42" + Int64Bytes(1000) + std::string(10, '\x01')},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "SMSRawPipe" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(n++);
    IMessageDataPtr response;
    TRAClient client;
    client.IPCClient().SetServerName(name);
    client.IPCClient().ExchangeTimeoutMs = 3000;
    client.Request()->GetData().WriteString(u"url", u"http://127.0.0.1:1/x");
    {
      RawPipeServer server(name, c.answer);
      ASSERT_TRUE(server.Valid());
      client.Execute("get", "", response);
    }
    EXPECT_FALSE(response);
    EXPECT_EQ(client.LastResult().ResultCode, -2);
    EXPECT_EQ(client.LastResult().ErrorMessage, "Localserver nicht erreichbar!");
    EXPECT_EQ(client.LastResult().Data, kLocalserverText);
  }
}
