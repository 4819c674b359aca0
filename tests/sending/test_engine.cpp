// The send engine, without any window: what one message comes to under every fault the transport can meet,
// how many requests it takes, and whether it is filed. First with a scripted transport (every fault point as
// one row), then over the real request client and WinInet against the gateway simulator, where the count
// of requests that arrived is the proof that nothing was sent twice.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "providers/USendPolicy.h"
#include "sending/USendEngine.h"
#include "support/GatewaySim.h"
#include "support/TestSupport.h"
#include "util/UFileUtils.h"

namespace {

using testing::ElementsAreArray;
using testing_support::GatewaySim;
using testing_support::SimAnswer;
using testing_support::SimPort;
using testing_support::TempDir;

TGatewayResponse Answered(int32_t status, const std::string& body, int32_t retryAfter = -1) {
  return TGatewayResponse{status, body, status >= 400 ? "HTTP Error: " + std::to_string(status) : std::string(),
                          TTransportOutcome::Answered, retryAfter};
}
TGatewayResponse NotSent(const std::string& why) {
  return TGatewayResponse{-1, std::string(), why, TTransportOutcome::NotSent, -1};
}
TGatewayResponse NoAnswer(const std::string& why) {
  return TGatewayResponse{-1, std::string(), why, TTransportOutcome::NoCompleteAnswer, -1};
}

TSendJob SmsTradeJob(const std::string& logFile) {
  TSendJob job;
  job.AccountName = "smstrade API";
  job.Password = "key";
  job.Number = "491711234567";
  job.Text = u"Termin morgen";
  job.LogText = u"Termin  morgen";
  job.LogFileName = logFile;
  return job;
}

// The policy alone: what one attempt's facts allow next.
TEST(SendPolicy, JudgesEachAttempt) {
  using T = TTransportOutcome;
  const struct {
    T Transport;
    int32_t Status;
    bool Accepted;
    int32_t RetryAfter;
    TSendOutcome Outcome;
    bool Retry;
    uint32_t Pause;
  } cases[] = {
      {T::Answered, 200, true, -1, TSendOutcome::Sent, false, 0},
      {T::NotSent, -1, false, -1, TSendOutcome::NoConnection, true, 1000},
      {T::NoCompleteAnswer, -1, false, -1, TSendOutcome::Unknown, false, 0},
      {T::Answered, 200, false, -1, TSendOutcome::Refused, true, 1000},  // the gateway's own refusal
      {T::Answered, 401, false, -1, TSendOutcome::Refused, true, 1000},
      {T::Answered, 302, false, -1, TSendOutcome::Refused, true, 1000},  // never followed by WinInet
      {T::Answered, 500, false, -1, TSendOutcome::Unknown, false, 0},
      {T::Answered, 502, false, -1, TSendOutcome::Unknown, false, 0},
      {T::Answered, 504, false, -1, TSendOutcome::Unknown, false, 0},
      {T::Answered, 503, false, -1, TSendOutcome::Refused, true, 1000},
      {T::Answered, 503, false, 7, TSendOutcome::Refused, true, 7000},
      {T::Answered, 503, false, 3600, TSendOutcome::Refused, true, kMaxRetryAfterMs},
      {T::Answered, 429, false, 0, TSendOutcome::Refused, true, 1000},
  };
  for (const auto& c : cases) {
    const TAttemptVerdict v = JudgeAttempt(c.Transport, c.Status, c.Accepted, c.RetryAfter);
    EXPECT_EQ(v.Outcome, c.Outcome) << c.Status;
    EXPECT_EQ(v.Retry, c.Retry) << c.Status;
    if (c.Retry) EXPECT_EQ(v.PauseMs, c.Pause) << c.Status;
  }
  // A peer that does not say what became of the request is judged safely: no status, maybe sent.
  EXPECT_EQ(TransportFromWire(0, -2), TTransportOutcome::NoCompleteAnswer);
  EXPECT_EQ(TransportFromWire(0, 200), TTransportOutcome::Answered);
  EXPECT_EQ(TransportFromWire(TransportToWire(TTransportOutcome::NotSent), -1), TTransportOutcome::NotSent);
}

class ScriptedEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    SetGatewayExchange([this](const TGatewayRequest&) {
      ++requests_;
      TGatewayResponse answer = answers_.front();
      if (answers_.size() > 1) answers_.pop_front();
      if (answer.ErrorMessage == kStall) WaitForSingleObject(release_, 60000);
      return answer;
    });
    SetRetrySleeper([this](uint32_t ms) { pauses_.push_back(ms); });
    release_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  }
  void TearDown() override {
    SetEvent(release_);
    EXPECT_TRUE(testing_support::WaitFor([] { return !SendEngineBusy(); }, 20000));
    SetGatewayExchange(nullptr);
    SetRetrySleeper(nullptr);
    CloseHandle(release_);
  }
  static constexpr const char* kStall = "stall";

  std::deque<TGatewayResponse> answers_;
  std::atomic<int> requests_{0};
  std::vector<uint32_t> pauses_;
  HANDLE release_ = nullptr;
  TempDir dir_;
};

// Every fault point of one send: the outcome, the requests it took, and whether the message was filed.
TEST_F(ScriptedEngine, EachFaultPointHasOneTruthfulOutcome) {
  const TGatewayResponse ok = Answered(200, "100");
  const struct {
    const char* Case;
    std::vector<TGatewayResponse> Answers;
    TSendOutcome Outcome;
    int Requests;
    std::vector<uint32_t> Pauses;
  } cases[] = {
      {"name not found", {NotSent("Name nicht aufgelöst (12007)")}, TSendOutcome::NoConnection, 3, {1000, 1000}},
      {"refused connection, then up", {NotSent("Keine Verbindung (12029)"), ok}, TSendOutcome::Sent, 2, {1000}},
      {"TLS handshake failed", {NotSent("Zertifikat (12045)")}, TSendOutcome::NoConnection, 3, {1000, 1000}},
      {"dropped after the request", {NoAnswer("Verbindung abgebrochen (12030)"), ok}, TSendOutcome::Unknown, 1, {}},
      {"cut short", {NoAnswer("Verbindung abgebrochen (12152)"), ok}, TSendOutcome::Unknown, 1, {}},
      {"500", {Answered(500, ""), ok}, TSendOutcome::Unknown, 1, {}},
      {"502 from a proxy", {Answered(502, "<html>Bad Gateway</html>"), ok}, TSendOutcome::Unknown, 1, {}},
      {"504 from a proxy", {Answered(504, ""), ok}, TSendOutcome::Unknown, 1, {}},
      {"503 three times", {Answered(503, "")}, TSendOutcome::Refused, 3, {1000, 1000}},
      {"503 with Retry-After", {Answered(503, "", 4), ok}, TSendOutcome::Sent, 2, {4000}},
      {"429, then accepted", {Answered(429, "", 2), ok}, TSendOutcome::Sent, 2, {2000}},
      {"gateway refusal", {Answered(200, "10")}, TSendOutcome::Refused, 3, {1000, 1000}},
      {"refusal, then accepted", {Answered(200, "10"), ok}, TSendOutcome::Sent, 2, {1000}},
      {"accepted", {ok}, TSendOutcome::Sent, 1, {}},
  };
  for (const auto& c : cases) {
    answers_.assign(c.Answers.begin(), c.Answers.end());
    requests_ = 0;
    pauses_.clear();
    const std::string logFile = dir_.file(std::string(c.Case) + ".txt");
    const TSendReport report = SendMessageNow(SmsTradeJob(logFile));
    EXPECT_EQ(report.Outcome, c.Outcome) << c.Case << ": " << report.Message;
    EXPECT_EQ(requests_.load(), c.Requests) << c.Case;
    EXPECT_EQ(report.Attempts, c.Requests) << c.Case;
    EXPECT_THAT(pauses_, ElementsAreArray(c.Pauses)) << c.Case;
    const bool sent = c.Outcome == TSendOutcome::Sent;
    EXPECT_EQ(report.Filed, sent) << c.Case;
    EXPECT_EQ(GetFileAttributesA(logFile.c_str()) != INVALID_FILE_ATTRIBUTES, sent) << c.Case;
    if (c.Outcome == TSendOutcome::Unknown) {
      EXPECT_EQ(report.Message.rfind(kMaybeSentText, 0), 0u) << c.Case << ": " << report.Message;
    }
  }
}

// Each provider's own refusal (a 4xx) keeps the three attempts; nothing is filed.
TEST_F(ScriptedEngine, EveryProvidersRefusalKeepsItsAttempts) {
  for (int i = 0; i < ProviderRegistry().Count(); ++i) {
    answers_ = {Answered(400, "Fehler 27")};
    requests_ = 0;
    TSendJob job = SmsTradeJob(dir_.file("p" + std::to_string(i) + ".txt"));
    job.AccountName = ProviderRegistry().Names(i);
    job.UserName = "kunde";
    job.AccountHttpName = "EX1";
    const TSendReport report = SendMessageNow(job);
    EXPECT_EQ(report.Outcome, TSendOutcome::Refused) << job.AccountName << ": " << report.Message;
    EXPECT_EQ(requests_.load(), 3) << job.AccountName;
    EXPECT_FALSE(report.Filed) << job.AccountName;
  }
}

// An answer that never completes (a trickle, a hung name resolution) is given up at the deadline: the
// send ends within its bound, as "may have been sent", and no second request follows while the given-up
// exchange still runs.
TEST_F(ScriptedEngine, DeadlineEndsAStalledExchangeAndKeepsTheEngineBusy) {
  answers_ = {NoAnswer(kStall)};
  TSendJob job = SmsTradeJob(dir_.file("stall.txt"));
  job.BoundMs = 6000;
  const DWORD start = GetTickCount();
  const TSendReport report = SendMessageNow(job);
  const DWORD took = GetTickCount() - start;
  EXPECT_EQ(report.Outcome, TSendOutcome::Unknown) << report.Message;
  EXPECT_EQ(requests_.load(), 1);
  EXPECT_LE(took, (job.BoundMs + kExchangeGraceMs) * 3 / 2) << "the bound holds within 1.5x";
  EXPECT_GE(took, job.BoundMs / 2);
  // The exchange is still inside the transport: a new send is refused without a request.
  EXPECT_TRUE(SendEngineBusy());
  answers_ = {Answered(200, "100")};
  const TSendReport second = SendMessageNow(SmsTradeJob(dir_.file("second.txt")));
  EXPECT_EQ(second.Outcome, TSendOutcome::NoConnection);
  EXPECT_EQ(second.Attempts, 0);
  EXPECT_EQ(requests_.load(), 1);
  SetEvent(release_);
  EXPECT_TRUE(testing_support::WaitFor([] { return !SendEngineBusy(); }, 10000));
}

// Two sends at once in one process: the second is refused at once and sends nothing.
TEST_F(ScriptedEngine, OneSendAtATime) {
  answers_ = {Answered(200, "100")};
  answers_.front().ErrorMessage = kStall;  // accepted, once released
  TSendReport first;
  std::thread worker([&] { first = SendMessageNow(SmsTradeJob(dir_.file("first.txt"))); });
  ASSERT_TRUE(testing_support::WaitFor([this] { return requests_.load() == 1; }, 10000));
  const TSendReport second = SendMessageNow(SmsTradeJob(dir_.file("second.txt")));
  EXPECT_EQ(second.Outcome, TSendOutcome::NoConnection);
  EXPECT_EQ(second.Attempts, 0);
  EXPECT_FALSE(second.Message.empty());
  SetEvent(release_);
  worker.join();
  EXPECT_EQ(first.Outcome, TSendOutcome::Sent);
  EXPECT_TRUE(first.Filed);
  EXPECT_EQ(requests_.load(), 1);
}

// The addressee's log folder: made while the request is on its way, kept only when the message is filed;
// an existing folder has its entries of more than five days cleared after every send, filed or not.
TEST_F(ScriptedEngine, LogFolderIsKeptOnlyForAFiledMessageAndOldEntriesAreCleared) {
  const struct {
    const char* Case;
    bool FolderExists;
    TGatewayResponse Answer;
    bool Filed;
  } cases[] = {
      {"new-accepted", false, Answered(200, "100"), true},
      {"new-refused", false, Answered(200, "10"), false},
      {"new-unknown", false, Answered(500, ""), false},
      {"old-accepted", true, Answered(200, "100"), true},
      {"old-refused", true, Answered(200, "10"), false},
  };
  for (const auto& c : cases) {
    const std::string folder = dir_.file(c.Case);
    if (c.FolderExists) {
      ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
      testing_support::WriteFileBytes(folder + "\\alt.txt", "Text=alt\r\n");
      testing_support::WriteFileBytes(folder + "\\jung.txt", "Text=jung\r\n");
      ASSERT_TRUE(testing_support::SetFileDaysAgo(folder + "\\alt.txt", 6));
      ASSERT_TRUE(testing_support::SetFileDaysAgo(folder + "\\jung.txt", 1));
    }
    answers_ = {c.Answer};
    const TSendReport report = SendMessageNow(SmsTradeJob(folder + "\\4711.txt"));
    EXPECT_EQ(report.Filed, c.Filed) << c.Case << ": " << report.Message;
    EXPECT_EQ(FileExists(folder + "\\4711.txt"), c.Filed) << c.Case;
    EXPECT_EQ(DirectoryExists(folder), c.Filed || c.FolderExists) << c.Case << ": no empty folder stays behind";
    if (c.FolderExists) {
      EXPECT_FALSE(FileExists(folder + "\\alt.txt")) << c.Case;
      EXPECT_TRUE(FileExists(folder + "\\jung.txt")) << c.Case;
    }
  }
}

// Exchanges one after the other share one thread; one that was given up keeps its thread to itself, and
// the next request is not held up behind it.
TEST_F(ScriptedEngine, ExchangesShareAThreadButNeverOneThatWasGivenUp) {
  std::mutex lock;
  std::vector<DWORD> threads;
  SetGatewayExchange([&](const TGatewayRequest&) {
    TGatewayResponse answer;
    {
      std::lock_guard<std::mutex> hold(lock);
      threads.push_back(GetCurrentThreadId());
      answer = answers_.front();
    }
    if (answer.ErrorMessage == kStall) WaitForSingleObject(release_, 60000);
    return answer;
  });
  // The provider itself, as the engine runs it but without the engine's one-send-at-a-time rule.
  auto send = [](uint32_t boundMs) {
    std::unique_ptr<THTTPCustomAPI> api = ProviderRegistry().Find("smstrade API")->APIClass();
    auto record = THTTPCustomAPI::NewJob("smstrade API", "", "", "key", "", "491711234567", u"Termin");
    record->Deadline = GetTickCount64() + boundMs;
    api->Bind(record.release());
    TExecuteResult result;
    api->Run(result);
    std::unique_ptr<TAPIJobRecord> done(result.Job);
    return result.Error;
  };
  answers_ = {NoAnswer(kStall)};
  EXPECT_EQ(send(1000).Outcome, TSendOutcome::Unknown);
  ASSERT_EQ(ExchangesInFlight(), 1) << "the given-up exchange still runs";
  answers_ = {Answered(200, "100")};
  const DWORD start = GetTickCount();
  EXPECT_TRUE(send(30000).Success);
  EXPECT_LT(GetTickCount() - start, 5000u) << "not queued behind the given-up exchange";
  EXPECT_TRUE(send(30000).Success);
  SetEvent(release_);
  ASSERT_TRUE(testing_support::WaitFor([] { return ExchangesInFlight() == 0; }, 10000));
  std::lock_guard<std::mutex> hold(lock);
  ASSERT_EQ(threads.size(), 3u);
  EXPECT_NE(threads[1], threads[0]) << "a thread still inside a given-up exchange was handed another";
  EXPECT_EQ(threads[2], threads[1]) << "the idle thread is used again";
}

// Over the real request client and WinInet, against the simulator: a query-string provider over HTTP
// and a POST provider over HTTPS, each with a fault the gateway side produces. The requests that arrived
// are counted.
struct WireRow {
  const char* Provider;
  SimPort Port;
  const char* Path;
  const char* OkBody;
};

class WireEngine : public ::testing::TestWithParam<WireRow> {
 protected:
  void SetUp() override {
    if (!sim_.Available()) GTEST_SKIP() << "gateway simulator not running";
    SetGatewayHostReader([this](const std::string& entry) {
      std::string name = GetParam().Provider;
      for (char& c : name)
        if (c == ' ') c = '-';
      if (entry != name + "@Host") return std::string();
      const std::string url = sim_.Url("", GetParam().Port);
      return url.substr(url.find("://") + 3);
    });
    SetRetrySleeper([](uint32_t) {});
  }
  void TearDown() override {
    SetGatewayHostReader(nullptr);
    SetRetrySleeper(nullptr);
  }
  TSendReport Send(uint32_t boundMs = kSendBoundMs) {
    TSendJob job;
    job.AccountName = GetParam().Provider;
    job.UserName = "kunde";
    job.Password = "geheim";
    job.AccountHttpName = "EX1";
    job.Number = "491711234567";
    job.Text = u"Grüße";
    job.LogText = job.Text;
    job.LogFileName = dir_.file("log.txt");
    job.BoundMs = boundMs;
    return SendMessageNow(job);
  }
  SimAnswer Ok() const { return testing_support::MakeAnswer(200, GetParam().OkBody, "text/plain"); }

  GatewaySim sim_;
  TempDir dir_;
};

// The connection drops after the gateway read the request. Before it, an accepted message left a
// connection WinInet could have kept for reuse; a dropped reused connection is where WinInet used to
// send the request again by itself.
TEST_P(WireEngine, DroppedAfterReadingArrivesOnce) {
  SimAnswer drop;
  drop.close = true;
  sim_.Script(GetParam().Path, std::vector<SimAnswer>{Ok(), drop});
  EXPECT_EQ(Send().Outcome, TSendOutcome::Sent);
  const TSendReport report = Send();
  EXPECT_EQ(report.Outcome, TSendOutcome::Unknown) << report.Message;
  EXPECT_EQ(sim_.Requests().size(), 2u) << "one request per send";
}

TEST_P(WireEngine, ServiceUnavailableIsRetriedAndADropThenEndsIt) {
  SimAnswer busy = testing_support::MakeAnswer(503, "busy", "text/plain");
  SimAnswer drop;
  drop.close = true;
  sim_.Script(GetParam().Path, std::vector<SimAnswer>{busy, drop});
  const TSendReport report = Send();
  EXPECT_EQ(report.Outcome, TSendOutcome::Unknown) << report.Message;
  EXPECT_EQ(sim_.Requests().size(), 2u);
  EXPECT_FALSE(report.Filed);
}

TEST_P(WireEngine, GatewayTimeoutIsNeverRepeated) {
  sim_.Script(GetParam().Path, testing_support::MakeAnswer(504, "Gateway Timeout", "text/plain"));
  const TSendReport report = Send();
  EXPECT_EQ(report.Outcome, TSendOutcome::Unknown) << report.Message;
  EXPECT_EQ(report.Code, 504);
  EXPECT_EQ(sim_.Requests().size(), 1u);
}

// An answer that trickles in, one byte every 3 s, would keep every single read alive; the send's bound
// ends it.
TEST_P(WireEngine, TricklingAnswerEndsAtTheBound) {
  SimAnswer trickle = Ok();
  trickle.mode = "trickle";
  trickle.intervalMs = 3000;
  constexpr uint32_t kBound = 12000;
  // The simulator drops the connection a little after the bound, so the given-up exchange ends too.
  trickle.limitMs = kBound + 8000;
  sim_.Script(GetParam().Path, trickle);
  const DWORD start = GetTickCount();
  const TSendReport report = Send(kBound);
  const DWORD took = GetTickCount() - start;
  EXPECT_EQ(report.Outcome, TSendOutcome::Unknown) << report.Message;
  EXPECT_LE(took, (kBound + kExchangeGraceMs) * 3 / 2);
  EXPECT_EQ(sim_.Requests().size(), 1u);
  EXPECT_TRUE(testing_support::WaitFor([] { return !SendEngineBusy(); }, 60000));
}

INSTANTIATE_TEST_SUITE_P(Providers, WireEngine,
                         ::testing::Values(WireRow{"smstrade API", SimPort::Http, "/", "100"},
                                           WireRow{"Esendex Message Dispatcher API", SimPort::Https,
                                                   "/v1.0/messagedispatcher",
                                                   "<messageheaders batchid=\"b\"><messageheader id=\"m\"/>"
                                                   "</messageheaders>"}),
                         [](const auto& info) { return std::string(info.param.Port == SimPort::Http ? "Http" : "Https") +
                                                       "_" + std::to_string(info.index); });

}  // namespace
