// smssend.exe as a script meets it: real processes against the gateway simulator, with a settings file
// written by the program's own cipher.
#include "SmsSendTest.h"

using namespace smssend_test;

namespace {

// ---------------------------------------------------------------------------------------------------
// Outcomes and exit codes

TEST_F(SmsSend, OutcomesAndExitCodes) {
  struct Case {
    const char* Name;
    std::function<void()> Arrange;
    std::vector<std::wstring> Args;
    DWORD Code;
    std::string Out;  // the line on standard output (UTF-8), exactly; empty: nothing
    std::string Err;  // a part of standard error; empty: nothing at all
    size_t Requests;  // what reached the gateway
    std::string Path = {};  // the request's path and query, when checked
    std::string Input = {};  // standard input
  };
  const std::string http = Host(SimPort::Http);
  auto smstrade = [&](const std::string& password, const std::string& host) {
    return [=, this] { WriteSettings("smstrade API", "kunde1", password, host); };
  };
  const std::vector<Case> cases = {
      {"sent", smstrade("geheim", http), {L"--to", L"0171 1234567", L"--text", L"Hallo"}, 0,
       "SMS gesendet an 491711234567 \xC3\xBC" "ber smstrade API.\r\n", "", 1},
      // Text outside Windows-1252 goes out like any other.
      {"unicode", smstrade("geheim", http), {L"--to", L"0171 1234567", L"--text", L"\u0141ukasz \U0001F600"}, 0,
       "SMS gesendet an 491711234567 \xC3\xBC" "ber smstrade API.\r\n", "", 1,
       "/?key=geheim&to=491711234567&message=%C5%81ukasz+%F0%9F%98%80&messagetype=unicode&route=basic&from=Praxis"},
      {"refused", smstrade("wrong", http), {L"--to", L"0171 1234567", L"--text", L"Hallo"}, 1, "",
       "SMS abgelehnt: SMSTrade meldet Fehler: ", 3},
      {"no number", smstrade("geheim", http), {L"--text", L"Hallo"}, 2, "", "Die Nummer fehlt (--to).", 0},
      {"number without digits", smstrade("geheim", http), {L"--to", L"abc", L"--text", L"Hallo"}, 2, "",
       "Die Nummer enth\xC3\xA4lt keine Ziffern: abc", 0},
      {"number too short", smstrade("geheim", http), {L"--to", L"0171", L"--text", L"Hallo"}, 2, "",
       "\xE2\x80\x9E" "0171\xE2\x80\x9C ist zu kurz f\xC3\xBCr eine Telefonnummer.", 0},
      {"two numbers pasted", smstrade("geheim", http), {L"--to", L"0171 1234567+49 30 1234567", L"--text", L"Hallo"},
       2, "", "mitten in der Nummer", 0},
      {"nothing after 00", smstrade("geheim", http), {L"--to", L"0000", L"--text", L"Hallo"}, 2, "",
       "nach \xE2\x80\x9E+\xE2\x80\x9C oder \xE2\x80\x9E" "00\xE2\x80\x9C muss die L\xC3\xA4ndervorwahl folgen", 0},
      {"standard input not UTF-8", smstrade("geheim", http), {L"--to", L"0171 1234567", L"--text", L"-"}, 2, "",
       "Die Standardeingabe ist kein g\xC3\xBCltiges UTF-8.", 0, "", "Gr\xFC\xDF" "e\n"},
      {"unknown option", smstrade("geheim", http), {L"--to", L"0171 1234567", L"--txt", L"Hallo"}, 2, "",
       "Unbekannte Option: --txt", 0},
      {"unknown provider", smstrade("geheim", http),
       {L"--to", L"0171 1234567", L"--text", L"Hallo", L"--provider", L"Nirgendwo API"}, 2, "",
       "Unbekannter Anbieter: Nirgendwo API", 0},
      {"no account",
       [&] {
         ForceDirectories(data.path() + "SMS Setup");
         WriteFileBytes(SettingsFile(), "From=Praxis\r\n");
       },
       {L"--to", L"0171 1234567", L"--text", L"Hallo"}, 3, "", "Kein Konto eingerichtet in " + Utf8(Widen(SettingsFile())), 0},
      {"provider without stored credentials", smstrade("geheim", http),
       {L"--to", L"0171 1234567", L"--text", L"Hallo", L"--provider", L"lox24 api"}, 3, "",
       "F\xC3\xBCr LOX24 API sind keine Zugangsdaten gespeichert in " + Utf8(Widen(SettingsFile())), 0},
      {"stalled gateway",
       [&] {
         WriteSettings("smstrade API", "kunde1", "geheim", http);
         sim.Script("/", testing_support::ModeAnswer("hang"));
       },
       {L"--to", L"0171 1234567", L"--text", L"Hallo"}, 4, "",
       "Ausgang unbekannt: Keine Antwort vom Gateway. Die SMS wurde m\xC3\xB6glicherweise trotzdem gesendet", 1},
      {"nothing listening", smstrade("geheim", "127.0.0.1:1"), {L"--to", L"0171 1234567", L"--text", L"Hallo"}, 5, "",
       "Keine Verbindung zum Gateway: ", 0},
      // The gateway read the request and dropped the connection: once, and the user is told to check.
      {"dropped after reading",
       [&] {
         WriteSettings("smstrade API", "kunde1", "geheim", http);
         testing_support::SimAnswer drop;
         drop.close = true;
         sim.Script("/", drop);
       },
       {L"--to", L"0171 1234567", L"--text", L"Hallo"}, 4, "", "Ausgang unbekannt: ", 1},
      // 503 says the message was not processed: tried again; the drop after it ends the send.
      {"503, then dropped",
       [&] {
         WriteSettings("smstrade API", "kunde1", "geheim", http);
         testing_support::SimAnswer drop;
         drop.close = true;
         sim.Script("/", std::vector<testing_support::SimAnswer>{
                             testing_support::MakeAnswer(503, "busy", "text/plain"), drop});
       },
       {L"--to", L"0171 1234567", L"--text", L"Hallo"}, 4, "", "Ausgang unbekannt: ", 2},
      // A proxy's 504 may hide a delivered message: never repeated.
      {"504 from a proxy",
       [&] {
         WriteSettings("smstrade API", "kunde1", "geheim", http);
         sim.Script("/", testing_support::MakeAnswer(504, "Gateway Timeout", "text/plain"));
       },
       {L"--to", L"0171 1234567", L"--text", L"Hallo"}, 4, "", "Ausgang unbekannt: ", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    sim.Reset();
    c.Arrange();
    const RunResult r = RunSmsSend(io, Args(c.Args), c.Input);
    EXPECT_EQ(r.Code, c.Code) << r.Out << r.Err;
    EXPECT_EQ(r.Out, c.Out);
    if (c.Err.empty()) {
      EXPECT_EQ(r.Err, "");
    } else {
      EXPECT_NE(r.Err.find(c.Err), std::string::npos) << r.Err;
    }
    if (c.Code == 2) {
      EXPECT_NE(r.Err.find("Aufruf: smssend --to NUMMER"), std::string::npos) << "usage printed";
    }
    EXPECT_EQ(sim.Requests().size(), c.Requests);
    if (!c.Path.empty() && !sim.Requests().empty()) {
      EXPECT_EQ(sim.Requests()[0].path, sim.Prefix() + c.Path);
    }
  }
  EXPECT_EQ(LogFiles(data.path() + "SMS Gesendete Objekte\\0\\").size(), 2u)
      << "the two messages sent are filed under address 0";
}

TEST_F(SmsSend, UnreadableSettingsFileIsNamed) {
  WriteSettings("smstrade API", "kunde1", "geheim", Host(SimPort::Http));
  // Held open without sharing, as a suite tool in the middle of writing it would.
  HANDLE lock = CreateFileA(SettingsFile().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(lock, INVALID_HANDLE_VALUE);
  const RunResult r = RunSmsSend(io, Args({L"--to", L"0171 1234567", L"--text", L"Hallo"}));
  CloseHandle(lock);
  EXPECT_EQ(r.Code, 3u);
  EXPECT_EQ(r.Err.rfind("Einstellungsdatei nicht lesbar: " + Utf8(Widen(SettingsFile())), 0), 0u) << r.Err;
  EXPECT_TRUE(sim.Requests().empty());
}

TEST_F(SmsSend, ListsTheProvidersInRegistryOrderAndMarksTheConfiguredOne) {
  WriteSettings("messagebird API", "kunde1", "geheim", Host(SimPort::Https));
  const RunResult r = RunSmsSend(io, Args({L"--list-providers"}));
  EXPECT_EQ(r.Code, 0u);
  EXPECT_EQ(r.Out,
            "  12voip API\r\n  Esendex API\r\n  textanyware API\r\n  Esendex Message Dispatcher API\r\n  SMS4 API\r\n"
            "  SMS Creator API\r\n  smstrade API\r\n* messagebird API\r\n  LOX24 API\r\n  BerlinSMS API\r\n");
  const RunResult help = RunSmsSend(io, {L"--help"});
  EXPECT_EQ(help.Code, 0u);
  EXPECT_EQ(help.Out.rfind("Aufruf: smssend --to NUMMER (--text TEXT | --text -)", 0), 0u) << help.Out;
  EXPECT_NE(help.Out.find("R\xC3\xBC" "ckgabewert"), std::string::npos) << "German text, UTF-8 into a file";
}

TEST_F(SmsSend, TextFromStandardInputReachesTheGatewayAsItsExactUtf8) {
  // An umlaut and an emoji (outside the Basic Multilingual Plane), piped as UTF-8; the second row with a
  // byte-order mark in front, as some editors save it.
  const std::string text = "Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80";
  struct Row {
    const char* Provider;
    SimPort Port;
    std::string Input;
    std::string Path;  // after the simulator's prefix
    std::string Body;
  } rows[] = {
      {"smstrade API", SimPort::Http, text + "\n",
       "/?key=geheim&to=491711234567&message=Gr%C3%BC%C3%9Fe+%F0%9F%98%80&messagetype=unicode&route=basic&from=Praxis",
       ""},
      {"messagebird API", SimPort::Https, "\xEF\xBB\xBF" + text + "\r\n", "/messages",
       "{\"originator\":\"Praxis\",\"recipients\":\"491711234567\",\"datacoding\":\"auto\",\"body\":\"" + text + "\"}"},
  };
  int addressId = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Provider);
    sim.Reset();
    WriteSettings(row.Provider, "kunde1", "geheim", Host(row.Port));
    const std::wstring id = std::to_wstring(++addressId);
    const RunResult r = RunSmsSend(io, Args({L"--to", L"0171 1234567", L"--text", L"-", L"--address-id", id}), row.Input);
    EXPECT_EQ(r.Code, 0u) << r.Err;
    const auto got = sim.Requests();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].path, sim.Prefix() + row.Path);
    EXPECT_EQ(got[0].body, row.Body);
    const auto logs = LogFiles(data.path() + "SMS Gesendete Objekte\\" + std::to_string(addressId) + "\\");
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_NE(ReadFileBytes(logs[0]).find("\r\nTextUTF8=" + text + "\r\n"), std::string::npos)
        << "the log keeps every character\n" << ReadFileBytes(logs[0]);
  }
}

// Request bytes keep their UTF-8 through the request container whatever the system's code page: Wine
// takes a process's ANSI code page from LC_ALL, so the sender runs under Polish (1250) and Japanese (932),
// whose double-byte lead bytes used to bend "ć" (C4 87) on its way.
TEST_F(SmsSend, RequestBytesSurviveEveryCodePage) {
  const std::string text = "\xC4\x87ma \xC5\x81\xC3\xB3" "d\xC5\xBA";  // "ćma Łódź"
  for (const wchar_t* locale : {L"pl_PL.UTF-8", L"ja_JP.UTF-8"}) {
    SCOPED_TRACE(Utf8(locale));
    sim.Reset();
    WriteSettings("Esendex Message Dispatcher API", "kunde1", "geheim", Host(SimPort::Https));
    SetEnvironmentVariableW(L"LC_ALL", locale);
    const RunResult r = RunSmsSend(io, Args({L"--to", L"0171 1234567", L"--text", L"-"}), text);
    SetEnvironmentVariableW(L"LC_ALL", nullptr);
    EXPECT_EQ(r.Code, 0u) << r.Err;
    const auto got = sim.Requests();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NE(got[0].body.find("<body>" + text + "</body>"), std::string::npos) << got[0].body;
  }
}

// --gsm replaces the GSM look-alikes before anything else sees the text: the dry run shows it, the gateway
// receives it and the log files it; without the option the text goes out as typed.
TEST_F(SmsSend, GsmReplacesTheLookAlikesInWhatIsSentAndFiled) {
  WriteSettings("12voip API", "kunde1", "geheim", Host(SimPort::Https));
  const std::wstring text = L"Geht\u2019s \u2013 morgen\u2026";
  const std::string replaced = "text=Geht's+-+morgen...";
  const RunResult dry = RunSmsSend(io, Args({L"--to", L"0171 1234567", L"--text", text, L"--gsm", L"--dry-run"}));
  EXPECT_EQ(dry.Code, 0u) << dry.Err;
  EXPECT_NE(dry.Out.find(replaced), std::string::npos) << dry.Out;
  const RunResult asTyped = RunSmsSend(io, Args({L"--to", L"0171 1234567", L"--text", text, L"--dry-run"}));
  EXPECT_NE(asTyped.Out.find("text=Geht%E2%80%99s+%E2%80%93+morgen%E2%80%A6"), std::string::npos) << asTyped.Out;
  EXPECT_TRUE(sim.Requests().empty());

  const RunResult sent = RunSmsSend(io, Args({L"--to", L"0171 1234567", L"--text", text, L"--gsm"}));
  EXPECT_EQ(sent.Code, 0u) << sent.Err;
  const auto requests = sim.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].path.find(replaced), std::string::npos) << requests[0].path;
  const std::string folder = data.path() + "SMS Gesendete Objekte\\0\\";
  const auto logs = LogFiles(folder);
  ASSERT_EQ(logs.size(), 1u);
  const std::string log = ReadFileBytes(logs[0]);
  EXPECT_EQ(log.rfind("Text=Geht's - morgen...\r\n", 0), 0u) << log;
  const RunResult twice = RunSmsSend(io, Args({L"--to", L"0171 1234567", L"--text", text, L"--gsm=ja"}));
  EXPECT_EQ(twice.Code, 2u) << "a flag takes no value";
}

// ---------------------------------------------------------------------------------------------------
// The dry run masks every provider's secrets and sends nothing

TEST_F(SmsSend, DryRunMasksTheSecretsOfEveryProvider) {
  const char* providers[] = {"12voip API",      "Esendex API",     "textanyware API", "Esendex Message Dispatcher API",
                             "SMS4 API",        "SMS Creator API", "smstrade API",    "messagebird API",
                             "LOX24 API",       "BerlinSMS API"};
  const std::string password = "Geheim-4711";
  const std::string basic = Base64Encode("kunde1:" + password);
  for (const char* provider : providers) {
    SCOPED_TRACE(provider);
    WriteSettings(provider, "kunde1", password, Host(SimPort::Https));
    const RunResult r = RunSmsSend(io, Args({L"--to", L"0171 1234567", L"--text", L"Hallo", L"--dry-run"}));
    EXPECT_EQ(r.Code, 0u) << r.Err;
    EXPECT_EQ(r.Err, "");
    EXPECT_NE(r.Out.find("491711234567"), std::string::npos) << "the number stays readable\n" << r.Out;
    for (const std::string& secret : {password, URLEncode(password), MD5Hex(password), basic})
      EXPECT_EQ(r.Out.find(secret.substr(2)), std::string::npos) << secret << " shows in\n" << r.Out;
    EXPECT_NE(r.Out.find("*****"), std::string::npos) << "masked, not left out\n" << r.Out;
  }
  EXPECT_TRUE(sim.Requests().empty()) << "a dry run sends nothing";
  EXPECT_FALSE(DirectoryExists(data.path() + "SMS Gesendete Objekte")) << "and logs nothing";
}

}  // namespace
