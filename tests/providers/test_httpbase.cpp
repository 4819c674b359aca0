// The provider base: normalisation of the job record, the retry control, the registry, and the way a call
// travels through the access component (QueueSMS, a raising provider). The gateway exchange is replaced
// by a scripted one here; the real exchange is covered against the simulator in test_gateways.cpp.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <regex>

#include "dialogs/UBusyCursor.h"
#include "providers/UHttpBase.h"
#include "providers/UHttp_smstrade.h"
#include "support/TestSupport.h"

namespace {

using testing::ElementsAre;

TEST(PrepareData, NormalisesTheRecord) {
  const struct {
    bool Encode;
    std::u16string Text;
    std::string WantText;
  } cases[] = {
      {true, u"a\r\nb", "a+b"},
      {false, u"a\r\nb", "a b"},
      {true, u"Grüße & mehr!", "Gr%C3%BC%C3%9Fe+%26+mehr!"},
      {false, u"Grüße €", "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC"},
      {false, u"eins\r\nzwei\ndrei", "eins zwei\ndrei"},  // only CR LF pairs become a blank
      // Characters outside Windows-1252 and outside the Basic Multilingual Plane reach the gateway whole.
      {false, u"Łukasz 😀", "\xC5\x81ukasz \xF0\x9F\x98\x80"},
      {true, u"Łukasz 😀", "%C5%81ukasz+%F0%9F%98%80"},
  };
  for (const auto& c : cases) {
    TMapDataObj job;
    job.Text = c.Text;
    THTTPCustomAPI::PrepareData(job, c.Encode);
    EXPECT_EQ(job.GatewayText, c.WantText);
  }
  TMapDataObj job;
  job.Number = " +49 171 23 ";
  job.From = "Info Dienst";
  job.UserName = "\t kunde 1 \r\n";
  job.Password = " p w\x01";
  job.AccountHttpName = "\x1F" "EX1 ";
  THTTPCustomAPI::PrepareData(job, true);
  EXPECT_EQ(job.Number, "+4917123");
  EXPECT_EQ(job.From, "InfoDienst");
  EXPECT_EQ(job.UserName, "kunde 1");  // inner blanks stay
  EXPECT_EQ(job.Password, "p w");
  EXPECT_EQ(job.AccountHttpName, "EX1");
}

// A scripted exchange and a recording sleeper for the retry tests.
class ScriptedExchange : public ::testing::Test {
 protected:
  void SetUp() override {
    SetGatewayExchange([this](const TGatewayRequest& r) {
      requests_.push_back(r);
      TGatewayResponse answer = answers_.front();
      if (answers_.size() > 1) answers_.pop_front();
      return answer;
    });
    SetRetrySleeper([this](uint32_t ms) { pauses_.push_back(ms); });
  }
  void TearDown() override {
    SetGatewayExchange(nullptr);
    SetRetrySleeper(nullptr);
  }
  static TGatewayResponse Answer(int32_t code, const std::string& data, const std::string& error = "",
                                 bool sent = false) {
    const TTransportOutcome transport = code > 0 ? TTransportOutcome::Answered
                                        : sent   ? TTransportOutcome::NoCompleteAnswer
                                                 : TTransportOutcome::NotSent;
    return TGatewayResponse{code, data, error, transport, -1};
  }
  // One smstrade send of "x" to 491 with the key "key", through the scripted exchange; the job as the
  // provider left it.
  static TMapDataObj SendSmsTrade() {
    THTTPSMSTradeAPI api;
    TMapDataObj job;
    job.Password = "key";
    job.Number = "491";
    job.Text = u"x";
    api.Send(job);
    return job;
  }

  std::deque<TGatewayResponse> answers_;
  std::vector<TGatewayRequest> requests_;
  std::vector<uint32_t> pauses_;
};

TEST_F(ScriptedExchange, RetriesUntilSuccessWithPausesBetween) {
  const struct {
    std::vector<TGatewayResponse> Answers;
    size_t Attempts;
    std::vector<uint32_t> Pauses;
    bool Success;
    std::string Message;
    int32_t Code;
    TSendOutcome Outcome;
  } cases[] = {
      {{Answer(200, "100")}, 1, {}, true, "100", 200, TSendOutcome::Sent},
      {{Answer(200, "60"), Answer(200, "100")}, 2, {1000}, true, "100", 200, TSendOutcome::Sent},
      {{Answer(-1, "", "Verbindung fehlgeschlagen"), Answer(503, "", "HTTP Error: 503"), Answer(200, "100")},
       3, {1000, 1000}, true, "100", 200, TSendOutcome::Sent},
      // A 500 may come after the gateway took the message: never repeated.
      {{Answer(-1, "", "Verbindung fehlgeschlagen"), Answer(500, "", "HTTP Error: 500"), Answer(200, "100")},
       2, {1000}, false, std::string(kMaybeSentText) + " (HTTP Error: 500)", 500, TSendOutcome::Unknown},
      {{Answer(200, "50"), Answer(200, "60"), Answer(200, "10"), Answer(200, "100")}, 3, {1000, 1000}, false,
       "SMSTrade meldet Fehler: 10 – Empfängernummer ungültig. Bitte die Nummer prüfen.", 200, TSendOutcome::Refused},
      {{Answer(-1, "", "Verbindung fehlgeschlagen")}, 3, {1000, 1000}, false, "Verbindung fehlgeschlagen", -1,
       TSendOutcome::NoConnection},
      // The request went out and no answer came: the message may be at the gateway. It is never repeated.
      {{Answer(-1, "", "Zeitüberschreitung (12002)", true), Answer(200, "100")}, 1, {}, false,
       std::string(kMaybeSentText) + " (Zeitüberschreitung (12002))", -1, TSendOutcome::Unknown},
      {{Answer(-1, "", "keine Verbindung"), Answer(-1, "", "abgebrochen", true), Answer(200, "100")}, 2, {1000},
       false, std::string(kMaybeSentText) + " (abgebrochen)", -1, TSendOutcome::Unknown},
  };
  for (const auto& c : cases) {
    answers_.assign(c.Answers.begin(), c.Answers.end());
    requests_.clear();
    pauses_.clear();
    const TMapDataObj job = SendSmsTrade();
    EXPECT_EQ(requests_.size(), c.Attempts);
    EXPECT_EQ(pauses_, c.Pauses);
    EXPECT_EQ(job.Error.Success, c.Success);
    EXPECT_EQ(job.Error.Message, c.Message);
    EXPECT_EQ(job.Error.Code, c.Code);
    EXPECT_EQ(job.Error.Outcome, c.Outcome) << c.Message;
    // Every attempt sends the same request, prepared once.
    for (const TGatewayRequest& r : requests_) EXPECT_EQ(r.Url, requests_.front().Url);
  }
}

// How each provider judges an answer, beyond the success and failure answers of the end-to-end table.
TEST_F(ScriptedExchange, AnswerChecks) {
  const struct {
    const char* Provider;
    TGatewayResponse Answer;
    bool Success;
    std::string Message;
  } cases[] = {
      // 12voip: accepted only with exactly one text "result" of 1. A missing, empty, structured or doubled
      // "result", or an answer that is not its XML at all, is a failure that shows what came back.
      {"12voip API", Answer(200, "<r><result>1</result></r>"), true, ""},
      {"12voip API", Answer(200, "<r><result>0</result><description>Guthaben zu gering</description></r>"), false,
       "Guthaben zu gering"},
      {"12voip API", Answer(200, "<r><result>2</result></r>"), false, "Unerwartete Antwort des Gateways: 2"},
      {"12voip API", Answer(200, "OK"), false, "Unerwartete Antwort des Gateways: OK"},
      {"12voip API", Answer(200, "<r><description>x</description></r>"), false, "Unerwartete Antwort des Gateways: x"},
      {"12voip API", Answer(200, "<r><result></result><description>x</description></r>"), false,
       "Unerwartete Antwort des Gateways: x"},
      {"12voip API", Answer(200, "<r><result code=\"0\">0</result></r>"), false, "Unerwartete Antwort des Gateways: 0"},
      {"12voip API", Answer(200, "<r><result>1</result><result>1</result></r>"), false,
       "Unerwartete Antwort des Gateways: 1 1"},
      {"12voip API", Answer(500, "<r><result>1</result></r>", "HTTP Error: 500"), false,
       std::string(kMaybeSentText) + " (HTTP Error: 500)"},
      {"textanyware API", Answer(200, "<r><Transaction><Code>1</Code><Description>OK</Description></Transaction></r>"),
       true, "OK"},
      {"textanyware API", Answer(200, "kein xml"), false, "Unerwartete Antwort des Gateways: kein xml"},
      {"textanyware API", Answer(200, "<r><Code>1</Code></r>"), false, "Invalid Json: <r><Code>1</Code></r>"},
      // Esendex form post: Result compared without case; only "OK" is an acceptance.
      {"Esendex API", Answer(200, "Result=OK\r\nMessageIDs=1"), true, ""},
      {"Esendex API", Answer(200, "result=error\nmessage=Konto gesperrt\nMessage=zweite"), false, "Konto gesperrt"},
      {"Esendex API", Answer(200, "MessageIDs=1"), false, "Unerwartete Antwort des Gateways: MessageIDs=1"},
      // SMS Creator: the root "string" with or without a namespace.
      {"SMS Creator API", Answer(200, "<string>OK 1</string>"), true, "OK 1"},
      {"SMS Creator API", Answer(200, "<string xmlns=\"http://tempuri.org/\">OK 4711</string>"), true, "OK 4711"},
      {"SMS Creator API", Answer(200, "OK"), false, "Invalid JSON: OK"},
      {"SMS Creator API", Answer(200, "<string a='1'>FEHLER</string>"), false, "FEHLER"},
      // smstrade: exactly "100", no trimming.
      {"smstrade API", Answer(200, "10"), false, "SMSTrade meldet Fehler: 10 – Empfängernummer ungültig. Bitte die Nummer prüfen."},
      {"smstrade API", Answer(200, " 100"), false, "SMSTrade meldet Fehler:  100"},
      // LOX24: judged on the message, which is the error text when there is no data.
      {"LOX24 API", Answer(200, "100 OK"), true, "100 OK"},
      {"LOX24 API", Answer(200, "401 Login"), false, "401 Login"},
      // MessageBird: only 201 succeeds; BerlinSMS: 100 and 200 both succeed.
      {"messagebird API", Answer(200, "{}"), false, "Messagebird meldet Fehler: {}"},
      {"messagebird API", Answer(-1, "", "Zeitüberschreitung"), false, "Messagebird meldet Fehler: Zeitüberschreitung"},
      {"BerlinSMS API", Answer(100, "weiter"), true, "weiter"},
      {"BerlinSMS API", Answer(-1, "", "Verbindung fehlgeschlagen"), false,
       "BerlinSMS meldet Fehler: Verbindung fehlgeschlagen"},
      // Esendex message dispatcher: a "messageheaders" document is the acceptance; its text stays the message.
      {"Esendex Message Dispatcher API", Answer(200, "<messageheaders batchid=\"b1\"><messageheader id=\"m1\"/></messageheaders>"),
       true, "<messageheaders batchid=\"b1\"><messageheader id=\"m1\"/></messageheaders>"},
      {"Esendex Message Dispatcher API", Answer(200, "irgendwas"), false, "Unerwartete Antwort des Gateways: irgendwas"},
      {"Esendex Message Dispatcher API", Answer(403, "", "HTTP Error: 403"), false, "HTTP Error: 403"},
      // SMS4: the job element decides; its prefix goes before the client's error text when nothing came.
      {"SMS4 API", Answer(200, "<a><job><errcode>0</errcode><errmsg>OK</errmsg></job></a>"), true, "OK"},
      {"SMS4 API", Answer(200, "<a><job><errcode>7</errcode></job></a>"), false, ""},
      {"SMS4 API", Answer(-1, "", "Keine Verbindung"), false, "Invalid JSON: Keine Verbindung"},
  };
  for (const auto& c : cases) {
    answers_ = {c.Answer};
    auto api = ProviderRegistry().Find(c.Provider)->APIClass();
    TMapDataObj job;
    job.Number = "491";
    api->Send(job);
    EXPECT_EQ(job.Error.Success, c.Success) << c.Provider << ": " << c.Answer.Data;
    EXPECT_EQ(job.Error.Message, c.Message) << c.Provider << ": " << c.Answer.Data;
    EXPECT_EQ(job.Error.Code, c.Answer.ResultCode) << c.Provider;
  }
}

// A 200 that is no gateway's answer (a portal's page, an empty body) never counts as sent by the four
// gateways whose check used to let it through; the text names what came back, tags removed.
TEST_F(ScriptedExchange, PagesAndEmptyAnswersAreNoAcceptance) {
  const std::string page =
      "<!DOCTYPE html>\n<html><head><title>Anmeldung</title></head><body><h1>Bitte melden Sie sich an</h1>"
      "<p>" + std::string(300, 'x') + "</p></body></html>";
  const std::string shownPage = "Unerwartete Antwort des Gateways: Anmeldung Bitte melden Sie sich an " +
                                std::string(200 - std::string("Anmeldung Bitte melden Sie sich an ").size(), 'x');
  for (const char* provider : {"12voip API", "textanyware API", "Esendex API", "Esendex Message Dispatcher API"}) {
    for (const auto& [body, message] : {std::pair<std::string, std::string>{page, shownPage},
                                        {"", "Unerwartete Antwort des Gateways: (keine Daten)"}}) {
      answers_ = {Answer(200, body)};
      requests_.clear();
      auto api = ProviderRegistry().Find(provider)->APIClass();
      TMapDataObj job;
      job.Number = "491";
      api->Send(job);
      EXPECT_FALSE(job.Error.Success) << provider;
      // TextAnywhere names an XML answer without its "Transaction" element in its own words.
      const bool ownWords = std::string(provider) == "textanyware API" && !body.empty();
      EXPECT_EQ(job.Error.Message, ownWords ? "Invalid Json: " + body : message) << provider;
      EXPECT_EQ(job.Error.Outcome, TSendOutcome::Refused) << provider;
      EXPECT_EQ(requests_.size(), 3u) << provider << ": the gateway answered, so trying again is safe";
    }
  }
}

TEST_F(ScriptedExchange, NextAttemptCountsAndStops) {
  THTTPSMSTradeAPI api;
  api.Error = THttpError{200, "alt", true};
  uint8_t counter = 0;
  EXPECT_TRUE(api.NextAttempt(counter, 3, 7));  // first: clears Error, no pause
  EXPECT_EQ(counter, 1);
  EXPECT_FALSE(api.Error.Success);
  EXPECT_EQ(api.Error.Message, "");
  EXPECT_TRUE(api.NextAttempt(counter, 3, 7));
  EXPECT_TRUE(api.NextAttempt(counter, 3, 7));
  EXPECT_FALSE(api.NextAttempt(counter, 3, 7));
  EXPECT_THAT(pauses_, ElementsAre(7u, 7u));
  counter = 1;
  api.Error.Success = true;
  EXPECT_FALSE(api.NextAttempt(counter, 3, 7));  // success ends the loop at once
}

TEST(GatewayHostSeam, EntryOverridesDefault) {
  SetGatewayHostReader(nullptr);
  EXPECT_EQ(GatewayHost("SMS Creator API", "www.smscreator.de"), "www.smscreator.de");
  std::vector<std::string> asked;
  SetGatewayHostReader([&](const std::string& entry) {
    asked.push_back(entry);
    return entry == "SMS-Creator-API@Host" ? std::string(" 127.0.0.1:8080 ") : std::string();
  });
  EXPECT_EQ(GatewayHost("SMS Creator API", "www.smscreator.de"), "127.0.0.1:8080");
  EXPECT_EQ(GatewayHost("LOX24 API", "www.lox24.eu"), "www.lox24.eu");
  EXPECT_THAT(asked, ElementsAre("SMS-Creator-API@Host", "LOX24-API@Host"));
  SetGatewayHostReader(nullptr);
}

constexpr const char* kSmsTradeHost = "gateway.smstrade.de";

// A host entry redirects a provider only to this machine. The exchange is a stand-in that records the
// request, so nothing is sent anywhere.
TEST_F(ScriptedExchange, HostEntriesAreHonouredOnlyForLoopbackHosts) {
  const struct {
    const char* entry;
    const char* host;  // the host the request goes to
  } rows[] = {
      {"localhost:8080", "localhost:8080"},
      {"127.0.0.2", "127.0.0.2"},
      {"[::1]:9", "[::1]:9"},
      {" LocalHost ", "LocalHost"},
      {"127.255.255.255:65535/~session", "127.255.255.255:65535/~session"},
      {"evil.example", kSmsTradeHost},
      {"192.0.2.1", kSmsTradeHost},
      {"localhost.evil.example", kSmsTradeHost},
      {"127.0.0.1.evil.example", kSmsTradeHost},
      {"127.0.0.1@evil.example", kSmsTradeHost},
      {"localhost:80@evil.example", kSmsTradeHost},
      {"localhost:8080?@evil.example", kSmsTradeHost},
      {"localhost\\@evil.example", kSmsTradeHost},
      {"evil.example/127.0.0.1", kSmsTradeHost},
      {"[::1].evil.example", kSmsTradeHost},
      {"[::2]", kSmsTradeHost},
      {"127.0.0.256", kSmsTradeHost},
      {"127.1", kSmsTradeHost},
      {"0x7f.0.0.1", kSmsTradeHost},
      {"localhost:99999", kSmsTradeHost},
      {"localhost:", kSmsTradeHost},
  };
  answers_.assign(1, Answer(200, "100"));
  for (const auto& row : rows) {
    SetGatewayHostReader([&](const std::string& entry) {
      return entry == "smstrade-API@Host" ? std::string(row.entry) : std::string();
    });
    requests_.clear();
    SendSmsTrade();
    ASSERT_EQ(requests_.size(), 1u) << row.entry;
    EXPECT_EQ(requests_[0].Url.rfind(std::string("http://") + row.host + "/?key=", 0), 0u)
        << row.entry << " -> " << requests_[0].Url;
  }
  SetGatewayHostReader(nullptr);
}

TEST(Registry, TenProvidersInOrderFoundWithoutCase) {
  const TProviderRegistry& r = ProviderRegistry();
  const std::vector<std::string> want = {"12voip API",    "Esendex API",     "textanyware API",
                                         "Esendex Message Dispatcher API", "SMS4 API",
                                         "SMS Creator API", "smstrade API", "messagebird API",
                                         "LOX24 API",     "BerlinSMS API"};
  ASSERT_EQ(r.Count(), static_cast<int>(want.size()));
  for (int i = 0; i < r.Count(); ++i) {
    EXPECT_EQ(r.Names(i), want[static_cast<size_t>(i)]);
    const std::string& html = r.Entries(i).HelpHTML;
    EXPECT_TRUE(std::regex_match(html, std::regex("<A href=\"https://[a-z0-9.]+/\">Webseite</A>( .+)?"))) << html;
    auto api = r.Entries(i).APIClass();
    EXPECT_NE(api, nullptr);
  }
  EXPECT_EQ(r.Find("LOX24 api"), &r.Entries(8));
  EXPECT_EQ(r.Find("SMSTRADE API"), &r.Entries(6));
  EXPECT_EQ(r.Find("LOX24"), nullptr);
  EXPECT_EQ(r.Find(""), nullptr);
  EXPECT_EQ(r.Entries(0).HelpHTML, "<A href=\"https://www.12voip.com/\">Webseite</A>");
  EXPECT_EQ(r.Entries(2).HelpHTML, "<A href=\"https://www.textanywhere.com/\">Webseite</A> Zugangsdaten aus Adminpanel!");
  EXPECT_EQ(r.Entries(5).HelpHTML.substr(r.Entries(5).HelpHTML.find("</A>")), "</A> Account ist der SMS-Typ (6)");
  EXPECT_EQ(r.Entries(6).HelpHTML.substr(r.Entries(6).HelpHTML.find("</A>")),
            "</A> Passwort ist Ihr Key, bei Account \"basic\"");
  EXPECT_EQ(r.Entries(7).HelpHTML.substr(r.Entries(7).HelpHTML.find("</A>")), "</A> Passwort ist Ihr Key");
  EXPECT_EQ(r.Entries(8).HelpHTML.substr(r.Entries(8).HelpHTML.find("</A>")), "</A> Accountname ist die ServiceID!");
}

// A provider that raises from inside its Send.
class TRaisingAPI : public THTTPCustomAPI {
 public:
  static std::unique_ptr<THTTPCustomAPI> Create() { return std::make_unique<TRaisingAPI>(); }
  void Send(TMapDataObj&) override { throw std::runtime_error("Antwort nicht lesbar"); }
};
std::unique_ptr<THTTPCustomAPI> CreateBase() { return std::make_unique<THTTPCustomAPI>(); }

struct Delivered {
  bool Done = false;
  THttpError Error;
  bool HadJob = false;
  TMapDataObj Job;
};

Delivered QueueAndWait(TAPIClass apiClass) {
  TAPIAccess access;
  Delivered d;
  access.OnResult = [&](TExecuteResult& result, int32_t tag) {
    d.Done = true;
    d.Error = result.Error;
    d.HadJob = result.Job != nullptr;
    if (auto* job = dynamic_cast<TMapDataObj*>(result.Job)) d.Job = *job;
  };
  THTTPCustomAPI::QueueSMS(access, apiClass, "smstrade API", "", "kunde", "key", "Info", "491", u"Hallo Welt");
  EXPECT_TRUE(testing_support::WaitFor([&] { return d.Done; }));
  return d;
}

TEST_F(ScriptedExchange, QueueSMSRunsTheProviderOnTheAccessComponent) {
  answers_ = {Answer(200, "100")};
  const Delivered d = QueueAndWait(&THTTPSMSTradeAPI::Create);
  EXPECT_EQ(ScreenCursor(), crBusy);
  EXPECT_TRUE(d.Error.Success);
  EXPECT_EQ(d.Error.Message, "100");
  ASSERT_TRUE(d.HadJob);
  EXPECT_EQ(d.Job.AccountName, "smstrade API");
  EXPECT_EQ(d.Job.UserName, "kunde");
  EXPECT_EQ(d.Job.Number, "491");
  EXPECT_EQ(d.Job.From, "Info");
  EXPECT_EQ(d.Job.AccountHttpName, "basic");  // the provider's default route, left in the record
  EXPECT_EQ(d.Job.GatewayText, "Hallo+Welt");
  EXPECT_TRUE(d.Job.Error.Success);
  ASSERT_EQ(requests_.size(), 1u);
  EXPECT_THAT(requests_[0].Url, testing::EndsWith("/?key=key&to=491&message=Hallo+Welt&messagetype=unicode&route=basic&from=Info"));
  HideBusyCursor();
}

TEST_F(ScriptedExchange, RaisingProviderGives501WithoutJob) {
  Delivered d = QueueAndWait(&TRaisingAPI::Create);
  EXPECT_EQ(d.Error.Code, 501);
  EXPECT_EQ(d.Error.Message, "Antwort nicht lesbar");
  EXPECT_FALSE(d.Error.Success);
  EXPECT_FALSE(d.HadJob);
  // The base class has no Send of its own: every call fails the same way.
  d = QueueAndWait(&CreateBase);
  EXPECT_EQ(d.Error.Code, 501);
  EXPECT_EQ(d.Error.Message, "Dieser Anbieter kann nicht senden");
  EXPECT_FALSE(d.Error.Success);
  EXPECT_FALSE(d.HadJob);
  EXPECT_TRUE(requests_.empty());
  HideBusyCursor();
}

}  // namespace
