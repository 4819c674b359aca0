// The ten providers end to end: through the real request client, the embedded dispatcher and WinInet, to
// the gateway simulator over HTTP or HTTPS as each provider's scheme says. Each provider is one row: the
// exact request the simulator received, one success and one failure answer with the outcome they give,
// and the retry sequence. The pauses between attempts are recorded instead of waited.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "providers/UHttpBase.h"
#include "providers/UHttp_sms4.h"
#include "providers/uhttp_berlinsms.h"
#include "support/GatewaySim.h"
#include "util/UTextCoding.h"

namespace {

using testing_support::GatewaySim;
using testing_support::SimAnswer;
using testing_support::SimPort;
using testing_support::SimRequest;

// "Hallo Welt & Grüße" as every query-string gateway receives it.
const std::string kText = "Hallo+Welt+%26+Gr%C3%BC%C3%9Fe";

struct Row {
  const char* Name;  // display name
  SimPort Port;
  std::string Path;  // gateway path, for scripts
  // Input (as the send flow hands it over).
  std::string AccountHttpName = "EX1";
  std::string From = "Info";
  std::string Text = "Hallo Welt & Grüße";
  // The request as received, after the test's path prefix.
  std::string Method;
  std::string PathAndQuery;
  std::string Authorization;  // empty: no such header
  std::string Accept;         // empty: not checked
  std::string ContentType;    // empty: not checked
  std::string Body;
  // A success and a failure answer and what they give.
  SimAnswer Ok;
  std::string OkMessage;
  SimAnswer Bad;
  std::string BadMessage;
};

SimAnswer A(int status, const std::string& body, const std::string& type = "text/plain") {
  return testing_support::MakeAnswer(status, body, type);
}

const std::string kEsendexOk =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><messageheaders batchid=\"6f1d2c3b\" "
    "xmlns=\"http://api.esendex.com/ns/\"><messageheader uri=\"https://api.esendex.com/v1.0/messageheaders/0c9f\" "
    "id=\"0c9f\" /></messageheaders>";
const std::string kBirdOk = R"({"id":"0c9f","direction":"mt","type":"sms","recipients":{"totalCount":1}})";
const std::string kBirdBad =
    R"js({"errors":[{"code":2,"description":"Request not allowed (incorrect access_key)","parameter":null}]})js";
const std::string kSms4Document =
    "<httptosms> <user>kunde 1</user> <pwd>geh&amp;eim</pwd> <custid>EX1</custid> <job> <msg>" + kText +
    "</msg> <sender>Information</sender> <sms> <to>491712345</to> </sms> </job></httptosms>";

std::vector<Row> Rows() {
  std::vector<Row> rows;
  Row r;

  r = Row{"12voip API", SimPort::Https, "/myaccount/sendsms.php"};
  r.Method = "GET";
  r.PathAndQuery = "/myaccount/sendsms.php?username=kunde+1&password=geh%26eim&from=+Info&to=+491712345&text=" + kText;
  r.Ok = A(200, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<SmsResponse>\n  <version>1</version>\n  <result>1</result>\n"
                "  <resultstring>success</resultstring>\n  <description></description>\n</SmsResponse>\n", "text/xml");
  r.OkMessage = "";
  r.Bad = A(200, "<SmsResponse><result>0</result><resultstring>failure</resultstring><description>Guthaben\n"
                 "      zu gering</description></SmsResponse>", "text/xml");
  r.BadMessage = "Guthaben zu gering";
  rows.push_back(r);

  r = Row{"Esendex API", SimPort::Https, "/secure/messenger/formpost/SendSMS.aspx"};
  r.Method = "GET";
  r.PathAndQuery = "/secure/messenger/formpost/SendSMS.aspx?username=kunde+1&account=EX1&password=geh%26eim"
                   "&recipient=491712345&body=" + kText + "&plaintext=1";
  r.Ok = A(200, "Result=OK\r\nMessageIDs=0c9f\r\n");
  r.OkMessage = "";
  r.Bad = A(200, "Result=Error\r\nMessage=Login failed\r\n");
  r.BadMessage = "Login failed";
  rows.push_back(r);

  r = Row{"textanyware API", SimPort::Https, "/webservice/httpservice.aspx"};
  r.Method = "GET";
  r.PathAndQuery = "/webservice/httpservice.aspx?method=sendsms&returncsvstring=false&externallogin=kunde+1"
                   "&password=geh%26eim&clientbillingreference=Korvane&clientmessagereference=Korvane"
                   "&originator=Info&destinations=491712345&body=" + kText +
                   "&validity=72&charactersetid=2&replymethodid=4&replydata=&statusnotificationurl=";
  r.Accept = "*";
  r.Ok = A(200, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<response>\r\n  <Transaction>\r\n    <Code>1</Code>\r\n"
                "    <Description>SMS Sent</Description>\r\n  </Transaction>\r\n</response>", "text/xml");
  r.OkMessage = "SMS Sent";
  r.Bad = A(200, "<response><Transaction><Code>-1</Code><Description>Invalid login</Description></Transaction>"
                 "</response>", "text/xml");
  r.BadMessage = "Invalid login";
  rows.push_back(r);

  r = Row{"Esendex Message Dispatcher API", SimPort::Https, "/v1.0/messagedispatcher"};
  r.From = "Q&A";
  r.AccountHttpName = "EX<1>";
  r.Method = "POST";
  r.PathAndQuery = "/v1.0/messagedispatcher";
  r.Authorization = "Basic a3VuZGUgMTpnZWgmZWlt";  // "kunde 1:geh&eim", not URL-encoded
  r.Accept = "*";
  r.ContentType = "application/xml";
  r.Body = "<?xml version='1.0' encoding='UTF-8'?>\r\n<messages>\r\n<accountreference>EX&lt;1&gt;</accountreference>"
           "\r\n<message>\r\n<from>Q&amp;A</from>\r\n<to>491712345</to>\r\n"
           "<body>Hallo Welt &amp; Gr\xC3\xBC\xC3\x9F" "e</body>\r\n</message>\r\n</messages>";
  r.Ok = A(200, kEsendexOk, "text/xml");
  r.OkMessage = kEsendexOk;
  r.Bad = A(401, "");
  r.BadMessage = "HTTP Error: 401";
  rows.push_back(r);

  r = Row{"SMS4 API", SimPort::Https, "/cgi-bin/sms_xml.pl"};
  r.From = "Informationsdienst";  // 18 characters; the gateway takes 11
  r.Method = "POST";
  r.PathAndQuery = "/cgi-bin/sms_xml.pl?xml=" + URLEncode(kSms4Document);
  r.Accept = "*";
  r.ContentType = "application/xml";
  r.Ok = A(200, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<httptosms>\n <job>\n  <errcode>0</errcode>\n"
                "  <errmsg>OK</errmsg>\n  <jobid>4711</jobid>\n </job>\n</httptosms>\n", "text/xml");
  r.OkMessage = "OK";
  r.Bad = A(200, "<httptosms><job><errcode>10</errcode><errmsg>Login fehlgeschlagen</errmsg></job></httptosms>",
            "text/xml");
  r.BadMessage = "Login fehlgeschlagen";
  rows.push_back(r);

  r = Row{"SMS Creator API", SimPort::Http, "/send.asmx/SendText"};
  r.AccountHttpName = "";
  r.Method = "GET";
  r.PathAndQuery = "/send.asmx/SendText?User=kunde+1&Password=geh%26eim&Caption=&Sender=Info&Recipient=491712345"
                   "&SMSText=" + kText + "&SmsTyp=6&SendDate=";
  r.Accept = "text/html,application/xhtml+xml,application/xml;q=0.9,image/webp,*/*;q=0.8";
  r.Ok = A(200, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<string xmlns=\"http://www.smscreator.de/\">"
                "OK: SMS wurde versendet, ID 4711</string>", "text/xml");
  r.OkMessage = "OK: SMS wurde versendet, ID 4711";
  r.Bad = A(200, "<string xmlns=\"http://www.smscreator.de/\">ERROR: Benutzername oder Passwort falsch</string>",
            "text/xml");
  r.BadMessage = "ERROR: Benutzername oder Passwort falsch";
  rows.push_back(r);

  r = Row{"smstrade API", SimPort::Http, "/"};
  r.AccountHttpName = "";
  r.Method = "GET";
  r.PathAndQuery = "/?key=geh%26eim&to=491712345&message=" + kText + "&messagetype=unicode&route=basic&from=Info";
  r.Ok = A(200, "100");
  r.OkMessage = "100";
  r.Bad = A(200, "100\n");  // not exactly "100"
  r.BadMessage = "SMSTrade meldet Fehler: 100\n";
  rows.push_back(r);

  r = Row{"messagebird API", SimPort::Https, "/messages"};
  r.Text = "Hallo – Grüße \"A/B\"";  // the en dash is E2 80 93 in UTF-8
  r.Method = "POST";
  r.PathAndQuery = "/messages";
  r.Authorization = "Basic a3VuZGUgMTpnZWgmZWlt";  // "kunde 1:geh&eim", as entered
  r.Body = "{\"originator\":\"Info\",\"recipients\":\"491712345\",\"datacoding\":\"auto\","
           "\"body\":\"Hallo \xE2\x80\x93 Gr\xC3\xBC\xC3\x9F"
           "e \\\"A\\/B\\\"\"}";
  r.Ok = A(201, kBirdOk, "application/json");
  r.OkMessage = kBirdOk;
  r.Bad = A(401, kBirdBad, "application/json");
  // The documented code 2 gets its meaning and what to do.
  r.BadMessage = "Messagebird meldet Fehler: " + kBirdBad +
                 " – Zugriff verweigert, der Key ist falsch. Bitte den Key (Passwort) in den Einstellungen prüfen.";
  rows.push_back(r);

  r = Row{"LOX24 API", SimPort::Https, "/API/httpsms.php"};
  r.Method = "GET";
  // MD5 of the password itself, "geh&eim"; the gateway compares with exactly that.
  r.PathAndQuery = "/API/httpsms.php?konto=kunde+1&service=EX1&password=556d7575f4c5cc3a822bd45e41cf0d7a&text=" +
                   kText + "&encoding=0&from=+Info&to=+491712345&timestamp=0&httphead=1&return=text";
  r.Ok = A(200, "100 OK: SMS accepted, ID 4711");
  r.OkMessage = "100 OK: SMS accepted, ID 4711";
  r.Bad = A(200, "401 Unauthorized: Login");
  r.BadMessage = "401 Unauthorized: Login";
  rows.push_back(r);

  r = Row{"BerlinSMS API", SimPort::Https, "/http_versand.php"};
  r.Method = "POST";
  r.PathAndQuery = "/http_versand.php?name=kunde+1&pass=geh%26eim&oadc=Info&target=491712345&text=" + kText;
  r.Authorization = "Basic a3VuZGUgMTpnZWgmZWlt";
  r.Ok = A(200, "OK");
  r.OkMessage = "OK";
  r.Bad = A(401, "Fehler: Zugangsdaten falsch");
  r.BadMessage = "BerlinSMS meldet Fehler: Fehler: Zugangsdaten falsch";
  rows.push_back(r);
  return rows;
}

// Points every provider at the simulator and records the pauses between attempts.
class Gateways : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    if (!sim_.Available()) GTEST_SKIP() << "gateway simulator not running";
    SetGatewayHostReader([this](const std::string& entry) {
      const Row& row = GetParam();
      std::string name = row.Name;
      for (char& c : name)
        if (c == ' ') c = '-';
      if (entry != name + "@Host") return std::string();
      const std::string url = sim_.Url("", row.Port);
      return url.substr(url.find("://") + 3);
    });
    SetRetrySleeper([this](uint32_t ms) { pauses_.push_back(ms); });
  }
  void TearDown() override {
    SetGatewayHostReader(nullptr);
    SetRetrySleeper(nullptr);
  }

  // One call of the row's provider with the row's input; password and user as given.
  TMapDataObj Send(const std::string& password = "geh&eim", const std::string& from = "\x01") {
    const Row& row = GetParam();
    const TAPIRegister* entry = ProviderRegistry().Find(row.Name);
    EXPECT_NE(entry, nullptr);
    auto api = entry->APIClass();
    TMapDataObj job;
    job.UserName = " kunde 1 ";
    job.Password = password;
    job.AccountHttpName = row.AccountHttpName;
    job.From = from == "\x01" ? row.From : from;
    job.Number = "49171 2345";
    job.Text = Cp1252ToUtf16(row.Text);
    job.AccountName = row.Name;
    pauses_.clear();
    api->Send(job);
    return job;
  }

  void ExpectRequest(const SimRequest& got) {
    const Row& row = GetParam();
    EXPECT_EQ(got.port, row.Port == SimPort::Http ? "http" : "https");
    EXPECT_EQ(got.method, row.Method);
    EXPECT_EQ(got.path, sim_.Prefix() + row.PathAndQuery);
    if (row.Authorization.empty()) {
      EXPECT_FALSE(got.HasHeader("Authorization"));
    } else {
      EXPECT_EQ(got.Header("Authorization"), row.Authorization);
    }
    if (!row.Accept.empty()) {
      EXPECT_EQ(got.Header("Accept"), row.Accept);
    }
    if (!row.ContentType.empty()) {
      EXPECT_EQ(got.Header("Content-Type"), row.ContentType);
    }
    EXPECT_NE(got.Header("Accept-Encoding"), "gzip, deflate, sdch");  // carried along, never sent
    EXPECT_FALSE(got.HasHeader("Cookie"));
    EXPECT_EQ(got.body, row.Body);
  }

  GatewaySim sim_;
  std::vector<uint32_t> pauses_;
};

TEST_P(Gateways, SuccessAnswerSendsOnce) {
  const Row& row = GetParam();
  sim_.Script(row.Path, row.Ok);
  const TMapDataObj job = Send();
  EXPECT_TRUE(job.Error.Success);
  EXPECT_EQ(job.Error.Code, row.Ok.status);
  EXPECT_EQ(job.Error.Message, row.OkMessage);
  EXPECT_TRUE(pauses_.empty());
  const auto got = sim_.Requests();
  ASSERT_EQ(got.size(), 1u);
  ExpectRequest(got[0]);
}

TEST_P(Gateways, FailureAnswerTriesThreeTimes) {
  const Row& row = GetParam();
  sim_.Script(row.Path, row.Bad);
  const TMapDataObj job = Send();
  EXPECT_FALSE(job.Error.Success);
  EXPECT_EQ(job.Error.Code, row.Bad.status);
  EXPECT_EQ(job.Error.Message, row.BadMessage);
  EXPECT_EQ(pauses_, (std::vector<uint32_t>{1000, 1000}));
  const auto got = sim_.Requests();
  ASSERT_EQ(got.size(), 3u);
  for (const SimRequest& r : got) ExpectRequest(r);
}

TEST_P(Gateways, FailFailSucceed) {
  const Row& row = GetParam();
  sim_.Script(row.Path, std::vector<SimAnswer>{row.Bad, row.Bad, row.Ok});
  const TMapDataObj job = Send();
  EXPECT_TRUE(job.Error.Success);
  EXPECT_EQ(job.Error.Message, row.OkMessage);
  EXPECT_EQ(pauses_, (std::vector<uint32_t>{1000, 1000}));
  EXPECT_EQ(sim_.Requests().size(), 3u);
}

TEST_P(Gateways, DroppedConnectionFailsWithClientError) {
  const Row& row = GetParam();
  SimAnswer drop;
  drop.close = true;
  // An accepted message first, so that a kept-alive connection would be there to reuse: WinInet used to
  // send the request again on a new connection when a reused one dropped.
  sim_.Script(row.Path, std::vector<SimAnswer>{row.Ok, drop});
  EXPECT_TRUE(Send().Error.Success);
  const TMapDataObj job = Send();
  // The request went out and no status came: the message may have reached the gateway, so it is not
  // sent again, and the user is told to check.
  EXPECT_FALSE(job.Error.Success);
  EXPECT_EQ(job.Error.Code, -1);
  EXPECT_EQ(job.Error.Outcome, TSendOutcome::Unknown);
  EXPECT_EQ(job.Error.Message.rfind(kMaybeSentText, 0), 0u) << job.Error.Message;
  EXPECT_NE(job.Error.Message.find("(12152)"), std::string::npos) << job.Error.Message;
  EXPECT_TRUE(pauses_.empty()) << "one attempt only";
  EXPECT_EQ(sim_.Requests().size(), 2u) << "one request for each of the two sends";
}

// The success answer cut short by a dropped connection is no success: the exchange failed midway.
TEST_P(Gateways, BodyCutShortIsAFailedExchange) {
  const Row& row = GetParam();
  SimAnswer cut = row.Ok;
  cut.mode = "cut";
  sim_.Script(row.Path, cut);
  const TMapDataObj job = Send();
  EXPECT_FALSE(job.Error.Success) << job.Error.Message;
  EXPECT_EQ(job.Error.Code, -1);
  EXPECT_EQ(job.Error.Outcome, TSendOutcome::Unknown);
  EXPECT_TRUE(pauses_.empty()) << "one attempt only";
}

// The simulator's own gateway answers (no script): the right password succeeds, "wrong" fails.
TEST_P(Gateways, SimulatedGatewayJudgesLogin) {
  const TMapDataObj ok = Send("geheim");
  EXPECT_TRUE(ok.Error.Success) << ok.Error.Code << " " << ok.Error.Message;
  const TMapDataObj bad = Send("wrong");
  EXPECT_FALSE(bad.Error.Success) << bad.Error.Message;
}

INSTANTIATE_TEST_SUITE_P(Providers, Gateways, ::testing::ValuesIn(Rows()), [](const auto& info) {
  std::string n;
  for (char c : std::string(info.param.Name))
    if (isalnum(static_cast<unsigned char>(c))) n += c;
  return n;
});

// Credentials and sender with characters that need care: the password "geh&eim ü" and the sender
// "Müller&Co". Basic authorization carries them as entered (Windows-1252 bytes), a query string has every
// value URL-encoded, and a body declared UTF-8 has them in UTF-8.
const std::string kAuthRaw = "Basic a3VuZGUgMTpnZWgmZWltIPw=";  // "kunde 1:geh&eim ü"
const std::string kPasswordQuery = "geh%26eim+%FC";
const std::string kSenderQuery = "M%FCller%26Co";

std::vector<Row> CredentialRows() {
  std::vector<Row> rows;
  Row r;
  const SimAnswer ok = A(200, "");  // only the request matters here
  auto add = [&](Row row, const std::string& method, const std::string& pathAndQuery) {
    row.From = "Müller&Co";
    row.Method = method;
    row.PathAndQuery = pathAndQuery;
    row.Ok = ok;
    rows.push_back(row);
  };
  add(Row{"12voip API", SimPort::Https, "/myaccount/sendsms.php"}, "GET",
      "/myaccount/sendsms.php?username=kunde+1&password=" + kPasswordQuery + "&from=+" + kSenderQuery +
          "&to=+491712345&text=" + kText);
  add(Row{"Esendex API", SimPort::Https, "/secure/messenger/formpost/SendSMS.aspx"}, "GET",
      "/secure/messenger/formpost/SendSMS.aspx?username=kunde+1&account=EX1&password=" + kPasswordQuery +
          "&recipient=491712345&body=" + kText + "&plaintext=1");
  add(Row{"textanyware API", SimPort::Https, "/webservice/httpservice.aspx"}, "GET",
      "/webservice/httpservice.aspx?method=sendsms&returncsvstring=false&externallogin=kunde+1&password=" +
          kPasswordQuery + "&clientbillingreference=Korvane&clientmessagereference=Korvane&originator=" +
          kSenderQuery + "&destinations=491712345&body=" + kText +
          "&validity=72&charactersetid=2&replymethodid=4&replydata=&statusnotificationurl=");
  r = Row{"Esendex Message Dispatcher API", SimPort::Https, "/v1.0/messagedispatcher"};
  r.Authorization = kAuthRaw;
  r.Body = "<?xml version='1.0' encoding='UTF-8'?>\r\n<messages>\r\n<accountreference>EX1</accountreference>"
           "\r\n<message>\r\n<from>M\xC3\xBCller&amp;Co</from>\r\n<to>491712345</to>\r\n"
           "<body>Hallo Welt &amp; Gr\xC3\xBC\xC3\x9F" "e</body>\r\n</message>\r\n</messages>";
  add(r, "POST", "/v1.0/messagedispatcher");
  add(Row{"SMS4 API", SimPort::Https, "/cgi-bin/sms_xml.pl"}, "POST",
      "/cgi-bin/sms_xml.pl?xml=" +
          URLEncode("<httptosms> <user>kunde 1</user> <pwd>geh&amp;eim \xFC</pwd> <custid>EX1</custid> <job> <msg>" +
                    kText + "</msg> <sender>M\xFCller&amp;Co</sender> <sms> <to>491712345</to> </sms> </job>"
                    "</httptosms>"));
  add(Row{"SMS Creator API", SimPort::Http, "/send.asmx/SendText"}, "GET",
      "/send.asmx/SendText?User=kunde+1&Password=" + kPasswordQuery + "&Caption=&Sender=" + kSenderQuery +
          "&Recipient=491712345&SMSText=" + kText + "&SmsTyp=EX1&SendDate=");
  add(Row{"smstrade API", SimPort::Http, "/"}, "GET",
      "/?key=" + kPasswordQuery + "&to=491712345&message=" + kText + "&messagetype=unicode&route=EX1&from=" +
          kSenderQuery);
  r = Row{"messagebird API", SimPort::Https, "/messages"};
  r.Authorization = kAuthRaw;
  r.Body = "{\"originator\":\"M\xC3\xBCller&Co\",\"recipients\":\"491712345\",\"datacoding\":\"auto\","
           "\"body\":\"Hallo Welt & Gr\xC3\xBC\xC3\x9F"
           "e\"}";
  add(r, "POST", "/messages");
  add(Row{"LOX24 API", SimPort::Https, "/API/httpsms.php"}, "GET",
      "/API/httpsms.php?konto=kunde+1&service=EX1&password=50e7a1ae94dca22d79774c8fd7bfdf82&text=" + kText +
          "&encoding=0&from=+" + kSenderQuery + "&to=+491712345&timestamp=0&httphead=1&return=text");
  r = Row{"BerlinSMS API", SimPort::Https, "/http_versand.php"};
  r.Authorization = kAuthRaw;
  add(r, "POST",
      "/http_versand.php?name=kunde+1&pass=" + kPasswordQuery + "&oadc=" + kSenderQuery +
          "&target=491712345&text=" + kText);
  return rows;
}

class GatewayCredentials : public Gateways {};

TEST_P(GatewayCredentials, ReachTheGatewayAsItChecksThem) {
  const Row& row = GetParam();
  sim_.Script(row.Path, row.Ok);
  Send("geh&eim \xFC");
  const auto got = sim_.Requests();  // an empty answer is a failure to some: every attempt is checked
  ASSERT_FALSE(got.empty());
  for (const SimRequest& request : got) ExpectRequest(request);
}

INSTANTIATE_TEST_SUITE_P(Providers, GatewayCredentials, ::testing::ValuesIn(CredentialRows()), [](const auto& info) {
  std::string n;
  for (char c : std::string(info.param.Name))
    if (isalnum(static_cast<unsigned char>(c))) n += c;
  return n;
});

// Single-provider cases that the table does not show.
class GatewayCases : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!sim_.Available()) GTEST_SKIP() << "gateway simulator not running";
    SetGatewayHostReader([this](const std::string&) {
      const std::string url = sim_.Url("", SimPort::Https);
      return url.substr(url.find("://") + 3);
    });
    SetRetrySleeper([](uint32_t) {});
  }
  void TearDown() override {
    SetGatewayHostReader(nullptr);
    SetRetrySleeper(nullptr);
  }
  // One call of the named provider, through the simulator's port, with the given text.
  TMapDataObj SendWith(const char* provider, const std::u16string& text, SimPort port) {
    SetGatewayHostReader([this, port](const std::string&) {
      const std::string url = sim_.Url("", port);
      return url.substr(url.find("://") + 3);
    });
    TMapDataObj job;
    job.Number = "491711234567";
    job.Text = text;
    const TAPIRegister* entry = ProviderRegistry().Find(provider);
    EXPECT_NE(entry, nullptr) << provider;
    if (entry) entry->APIClass()->Send(job);
    return job;
  }
  GatewaySim sim_;
};

TEST_F(GatewayCases, Sms4ErrorStatusNeverCountsAsSent) {
  sim_.Script("/cgi-bin/sms_xml.pl",
              A(500, "<httptosms><job><errcode>0</errcode><errmsg>OK</errmsg></job></httptosms>", "text/xml"));
  THTTPSMS4API api;
  TMapDataObj job;
  job.Number = "491";
  job.Text = u"x";
  api.Send(job);
  EXPECT_FALSE(job.Error.Success);
  EXPECT_EQ(job.Error.Code, 500);
  // A 500 may come after the gateway took the message: the user is asked to check, not told it failed.
  EXPECT_EQ(job.Error.Outcome, TSendOutcome::Unknown);
  EXPECT_EQ(job.Error.Message.rfind(kMaybeSentText, 0), 0u) << job.Error.Message;
  EXPECT_EQ(sim_.Requests().size(), 1u);
  // An answer that is not XML at all.
  sim_.Reset();
  sim_.Script("/cgi-bin/sms_xml.pl", A(200, "Internal error"));
  THTTPSMS4API api2;
  TMapDataObj job2;
  api2.Send(job2);
  EXPECT_FALSE(job2.Error.Success);
  EXPECT_EQ(job2.Error.Message, "Invalid JSON: Internal error");
}

TEST_F(GatewayCases, BerlinSmsWithoutSenderAndBothSuccessStatuses) {
  sim_.Script("/http_versand.php", A(200, "OK"));
  THTTPBerlinSMSAPI api;
  TMapDataObj job;
  job.UserName = "u";
  job.Password = "p";
  job.Number = "491";
  job.Text = u"Hi";
  api.Send(job);
  EXPECT_TRUE(job.Error.Success);
  const auto got = sim_.Requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].path, sim_.Prefix() + "/http_versand.php?name=u&pass=p&target=491&text=Hi");
}

// A text with a character outside GSM 03.38 goes to TextAnywhere with its Unicode character set (1); the
// GSM set (2), which it takes for every other text, would lose that character.
TEST_F(GatewayCases, TextAnywhereAsksForUnicodeWhenTheTextNeedsIt) {
  for (const auto& [text, set] : {std::pair<std::u16string, std::string>{u"\u0141ukasz", "1"},
                                  {u"Geht\u2019s?", "1"},
                                  {u"Gr\u00FC\u00DFe", "2"}}) {
    sim_.Reset();
    sim_.Script("/webservice/httpservice.aspx",
                A(200, "<response><Transaction><Code>1</Code><Description>SMS Sent</Description></Transaction>"
                       "</response>", "text/xml"));
    const TMapDataObj job = SendWith("textanyware API", text, SimPort::Https);
    EXPECT_TRUE(job.Error.Success) << job.Error.Message;
    const auto got = sim_.Requests();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NE(got[0].path.find("&charactersetid=" + set + "&"), std::string::npos) << got[0].path;
  }
}

// smstrade's refusal with a documented code tells what the code means and what to do; an undocumented
// answer stays as it came. Its text is read in the charset the answer declares, or as UTF-8 without one.
TEST_F(GatewayCases, SmstradeRefusalIsExplainedAndReadInItsCharset) {
  const std::pair<SimAnswer, std::string> answers[] = {
      {A(200, "10"), "SMSTrade meldet Fehler: 10 – Empfängernummer ungültig. Bitte die Nummer prüfen."},
      {A(200, "60"), "SMSTrade meldet Fehler: 60 – Guthaben reicht nicht aus. Bitte das Guthaben beim Anbieter aufladen."},
      {A(200, "77"), "SMSTrade meldet Fehler: 77"},
      {A(200, "Guthaben ungen\xC3\xBCgend", "text/plain; charset=utf-8"), "SMSTrade meldet Fehler: Guthaben ungenügend"},
      {A(200, "Guthaben ungen\xFCgend", "text/plain; charset=ISO-8859-1"), "SMSTrade meldet Fehler: Guthaben ungenügend"},
      {A(200, "Guthaben ungen\xC3\xBCgend", "text/plain"), "SMSTrade meldet Fehler: Guthaben ungenügend"},
  };
  for (const auto& [answer, message] : answers) {
    sim_.Reset();
    sim_.Script("/", answer);
    const TMapDataObj job = SendWith("smstrade API", u"Hallo", SimPort::Http);
    EXPECT_FALSE(job.Error.Success);
    EXPECT_EQ(job.Error.Message, message) << answer.body;
  }
}

TEST_F(GatewayCases, UntrustedGatewayFailsWithClientErrorText) {
  // A server whose certificate nobody trusts: the request is never sent, result -1 with WinInet's text.
  SetGatewayHostReader([this](const std::string&) {
    const std::string url = sim_.Url("", SimPort::BadTls);
    return url.substr(url.find("://") + 3);
  });
  THTTPSMS4API api;
  TMapDataObj job;
  job.Number = "491";
  api.Send(job);
  EXPECT_FALSE(job.Error.Success);
  EXPECT_EQ(job.Error.Code, -1);
  EXPECT_EQ(job.Error.Message.rfind("Invalid JSON: ", 0), 0u);  // SMS4 puts its prefix before the client's text
  EXPECT_GT(job.Error.Message.size(), std::string("Invalid JSON: ").size());
}

}  // namespace
