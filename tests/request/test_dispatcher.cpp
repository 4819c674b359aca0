// The embedded server's in-process handler against the gateway simulator: the verb table, the frame
// (identifier, the three answer values), the request defaults, header lines and flags.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>
#include <wininet.h>

#include <string>
#include <vector>

#include "request/UHTTPIPCServer.h"
#include "support/GatewaySim.h"
#include "support/TestSupport.h"
#include "util/UAnsi.h"

using testing_support::GatewaySim;
using testing_support::Hex;
using testing_support::SimAnswer;
using testing_support::SimPort;
using testing_support::SimRequest;

namespace {

struct Field {
  std::u16string name;
  std::string value;  // 8-bit text
};

IMessageDataPtr MakeRequest(const std::string& id, const std::vector<Field>& fields, uint32_t specialFlags = 0) {
  IMessageDataPtr m = CreateMessageData();
  m->SetID(id);
  for (const Field& f : fields) m->GetData().WriteString(f.name, AnsiToWide(f.value));
  if (specialFlags) m->GetData().WriteCardinal(u"specialflags", specialFlags);
  return m;
}

struct Answer {
  std::string id;
  int32_t result;
  std::string data;
  std::string error;
  bool hasData;
};

Answer Dispatch(IMessageData* request) {
  IMessageDataPtr response = CreateMessageData();
  TIPCDataModule::ExecuteLocalRequest(request, response.get());
  int64_t size = 0;
  Answer a{response->GetID(), response->GetData().ReadInteger(u"result"),
           WideToAnsi(response->GetData().ReadString(u"data")),
           WideToAnsi(response->GetData().ReadString(u"errormessage")), response->GetData().FindValue(u"data", size)};
  return a;
}

SimAnswer Reply(int status, const std::string& body, std::vector<std::pair<std::string, std::string>> headers = {}) {
  SimAnswer a;
  a.status = status;
  a.body = body;
  a.contentType = "text/plain";
  a.headers = std::move(headers);
  return a;
}

}  // namespace

// All fourteen verbs go out in upper case with the content as body (none for GET and DELETE); DELETE's
// data stays empty although the server sends a body. The identifier comes back every time.
TEST(Dispatcher, VerbTableSendsEachVerbWithItsBody) {
  GatewaySim sim;
  sim.Script("/dav", Reply(207, "multi \xFC"));
  const std::string content = "<x>Gr\xFC\xDF" "e</x>";
  int n = 0;
  for (const char* verb : TIPCDataModule::VerbTable) {
    SCOPED_TRACE(verb);
    const std::string id = "4711" + std::to_string(n++);
    IMessageDataPtr req = MakeRequest(id, {{u"methode", verb}, {u"url", sim.Url("/dav")}, {u"content", content}});
    const Answer a = Dispatch(req.get());
    EXPECT_EQ(a.id, id);
    EXPECT_EQ(a.result, 207);
    EXPECT_EQ(a.error, "");
    const bool readsBody = std::string(verb) != "delete";
    EXPECT_EQ(a.data, readsBody ? "multi \xFC" : "");
  }
  const auto reqs = sim.Requests();
  ASSERT_EQ(reqs.size(), static_cast<size_t>(TIPCDataModule::kVerbCount));
  for (int i = 0; i < TIPCDataModule::kVerbCount; ++i) {
    std::string upper = TIPCDataModule::VerbTable[i];
    for (char& c : upper) c = static_cast<char>(toupper(c));
    EXPECT_EQ(reqs[i].method, upper);
    const bool sendsBody = upper != "GET" && upper != "DELETE";
    EXPECT_EQ(Hex(reqs[i].body), sendsBody ? Hex(content) : "") << upper;  // Windows-1252 bytes
  }
}

// Names outside the table, including other handlers' verbs and other spellings, never reach the network.
TEST(Dispatcher, UnknownVerbsAnswerNichtVorhanden) {
  GatewaySim sim;
  sim.Script("/x", Reply(200, "should not be asked"));
  for (const char* methode : {"GET", "Post", "running", "terminate", "plugin", "head", ""}) {
    IMessageDataPtr req = MakeRequest("99", {{u"methode", methode}, {u"url", sim.Url("/x")}});
    const Answer a = Dispatch(req.get());
    EXPECT_EQ(a.id, "99");
    EXPECT_EQ(a.result, -1) << methode;
    EXPECT_EQ(a.error, std::string("Methode ") + methode + " nicht vorhanden");
    EXPECT_EQ(a.data, "");
    EXPECT_FALSE(a.hasData);  // an empty value is not stored at all
  }
  EXPECT_TRUE(sim.Requests().empty());
}

// Without "accept" and "contenttype" both headers are "application/json", also for GET; given values win.
// Header lines keep every "=" after the first; a line without "=" is dropped by WinInet, the rest goes out.
TEST(Dispatcher, DefaultsAndHeaderLines) {
  GatewaySim sim;
  sim.Script("/h", Reply(200, "ok"));
  IMessageDataPtr plain = MakeRequest("1", {{u"methode", "get"}, {u"url", sim.Url("/h?a=1&b=%C3%BC")}});
  EXPECT_EQ(Dispatch(plain.get()).result, 200);
  IMessageDataPtr custom = MakeRequest(
      "2", {{u"methode", "post"},
            {u"url", sim.Url("/h")},
            {u"accept", "text/xml"},
            {u"contenttype", "application/x-www-form-urlencoded"},
            {u"headers", "Authorization=Basic dXNlcjpwYXNzd29yZA==\r\nX-Pair=a=b\nnoequals\rX-Last=1\r\n"},
            {u"content", "a=1"}});
  const Answer a = Dispatch(custom.get());
  EXPECT_EQ(a.result, 200);
  EXPECT_EQ(a.data, "ok");

  const auto reqs = sim.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].path, sim.Prefix() + "/h?a=1&b=%C3%BC");
  EXPECT_EQ(reqs[0].Header("Accept"), "application/json");
  EXPECT_EQ(reqs[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(reqs[1].Header("Accept"), "text/xml");
  EXPECT_EQ(reqs[1].Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(reqs[1].Header("Authorization"), "Basic dXNlcjpwYXNzd29yZA==");
  EXPECT_EQ(reqs[1].Header("X-Pair"), "a=b");
  EXPECT_EQ(reqs[1].Header("X-Last"), "1");
  for (const auto& h : reqs[1].headers) EXPECT_EQ(h.second.find("noequals"), std::string::npos) << h.first;
  EXPECT_EQ(reqs[1].body, "a=1");
}

// "specialflags" reaches the request flags: with INTERNET_FLAG_NO_COOKIES a cookie the server sets is
// neither kept nor sent back; without it, WinInet sends it back (which shows the check can fail).
TEST(Dispatcher, SpecialFlagsAreOredIntoTheRequest) {
  GatewaySim sim;
  sim.Script("/c", Reply(200, "ok", {{"Set-Cookie", "sid=abc; Path=/"}}));
  auto twice = [&](uint32_t flags) {
    for (const char* id : {"1", "2"}) {
      IMessageDataPtr req = MakeRequest(id, {{u"methode", "get"}, {u"url", sim.Url("/c")}}, flags);
      EXPECT_EQ(Dispatch(req.get()).result, 200);
    }
    const auto reqs = sim.Requests();
    sim.Reset();
    sim.Script("/c", Reply(200, "ok", {{"Set-Cookie", "sid=abc; Path=/"}}));
    return reqs;
  };
  const auto withFlag = twice(INTERNET_FLAG_NO_COOKIES);
  ASSERT_EQ(withFlag.size(), 2u);
  EXPECT_FALSE(withFlag[1].HasHeader("Cookie"));
  const auto without = twice(0);
  ASSERT_EQ(without.size(), 2u);
  EXPECT_EQ(without[1].Header("Cookie"), "sid=abc");
}

// A failure raised inside the dispatch still leaves the identifier and the three values in the response.
TEST(Dispatcher, FailuresNeverLeaveTheHandler) {
  struct Case {
    std::string url;
    const char* code;
  };
  const Case cases[] = {{"", "(87)"}, {"http://127.0.0.1:1/", "(12029)"}, {"ftp://127.0.0.1/x", ""}};
  for (const Case& c : cases) {
    IMessageDataPtr req = MakeRequest("7", {{u"methode", "post"}, {u"url", c.url}, {u"content", "x"}});
    Answer a{};
    EXPECT_NO_THROW(a = Dispatch(req.get())) << c.url;
    EXPECT_EQ(a.id, "7");
    EXPECT_EQ(a.result, -1) << c.url;
    EXPECT_EQ(a.data, "");
    EXPECT_THAT(a.error, testing::EndsWith(")")) << c.url;
    EXPECT_THAT(a.error, testing::HasSubstr(c.code)) << c.url;
  }
}
