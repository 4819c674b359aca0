// smssend.exe as a script meets it: real processes, a settings file written with the program's own cipher,
// the gateway simulator, and the compose window (SMS.exe) for the same input to compare against.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "../../tools/common/ProcessWindows.h"
#include "../../tools/suite_sim/SuiteSimLauncher.h"
#include "providers/UHttpCoding.h"
#include "settings/UPasswordCipher.h"
#include "settings/USettings.h"
#include "support/GatewaySim.h"
#include "support/TestSupport.h"
#include "util/UFileUtils.h"

using testing_support::GatewaySim;
using testing_support::ReadFileBytes;
using testing_support::SimAnswer;
using testing_support::SimPort;
using testing_support::SimRequest;
using testing_support::TempDir;
using testing_support::WaitFor;
using testing_support::WriteFileBytes;

namespace {

constexpr DWORD kProcessBoundMs = 60000;

std::wstring Widen(const std::string& ansi) {
  const int n = MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), w.data(), n);
  return w;
}

// One argument as the command line's parser reads it back: backslashes before a quote, and at the end
// before the closing quote, are doubled.
std::wstring QuoteArgument(const std::wstring& arg) {
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(2 * backslashes, L'\\');
  return out + L"\"";
}

std::string ProgramPath(const char* relative) { return process_windows::BuildRoot(2) + relative; }

struct RunResult {
  DWORD Code = 0xFFFF;
  std::string Out;  // bytes as written (UTF-8 into a file)
  std::string Err;
};

// Runs smssend.exe with the arguments, standard input from the given bytes, and its output into files.
RunResult RunSmsSend(const TempDir& dir, const std::vector<std::wstring>& args, const std::string& input = "") {
  static int run = 0;
  const std::string base = dir.file("run" + std::to_string(++run));
  WriteFileBytes(base + ".in", input);
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE in = CreateFileA((base + ".in").c_str(), GENERIC_READ, FILE_SHARE_READ, &sa, OPEN_EXISTING, 0, nullptr);
  HANDLE out = CreateFileA((base + ".out").c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, 0, nullptr);
  HANDLE err = CreateFileA((base + ".err").c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, 0, nullptr);
  std::wstring cmd = L"\"" + Widen(ProgramPath("\\src\\smssend\\smssend.exe")) + L"\"";
  for (const std::wstring& a : args) cmd += L" " + QuoteArgument(a);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in;
  si.hStdOutput = out;
  si.hStdError = err;
  PROCESS_INFORMATION pi{};
  RunResult r;
  const BOOL started =
      CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi);
  CloseHandle(in);
  CloseHandle(out);
  CloseHandle(err);
  if (!started) return r;
  CloseHandle(pi.hThread);
  if (WaitForSingleObject(pi.hProcess, kProcessBoundMs) == WAIT_OBJECT_0) {
    GetExitCodeProcess(pi.hProcess, &r.Code);
  } else {
    TerminateProcess(pi.hProcess, 0xDEAD);
    WaitForSingleObject(pi.hProcess, 5000);
  }
  CloseHandle(pi.hProcess);
  r.Out = ReadFileBytes(base + ".out");
  r.Err = ReadFileBytes(base + ".err");
  return r;
}

std::string Utf8(const std::wstring& w) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const size_t p = text.find(from);
  if (p != std::string::npos) text.replace(p, from.size(), to);
  return text;
}

// The log files directly in a folder.
std::vector<std::string> LogFiles(const std::string& folder) {
  std::vector<std::string> files;
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA((folder + "*.txt").c_str(), &fd);
  if (h != INVALID_HANDLE_VALUE) {
    do files.push_back(folder + fd.cFileName);
    while (FindNextFileA(h, &fd));
    FindClose(h);
  }
  return files;
}

// A data folder with a settings file, the gateway simulator, and a private temporary folder (the suite's
// service list lives there).
class SmsSend : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!sim.Available()) GTEST_SKIP() << "gateway simulator not running";
    char old[MAX_PATH] = {};
    GetEnvironmentVariableA("TMP", old, MAX_PATH);
    oldTmp_ = old;
    SetEnvironmentVariableA("TMP", tmp.path().c_str());
    SetEnvironmentVariableA("TEMP", tmp.path().c_str());
  }
  void TearDown() override {
    suite.Stop();
    if (!oldTmp_.empty()) {
      SetEnvironmentVariableA("TMP", oldTmp_.c_str());
      SetEnvironmentVariableA("TEMP", oldTmp_.c_str());
    }
  }

  // "host:port/prefix" of the simulator, as a provider's host entry.
  std::string Host(SimPort port) const {
    const std::string url = sim.Url("", port);
    return url.substr(url.find("://") + 3);
  }

  std::string SettingsFile() const { return data.file("SMS Setup\\sms.txt"); }

  // sms.txt for one provider, its password scrambled as the setup dialog stores it.
  void WriteSettings(const std::string& provider, const std::string& user, const std::string& password,
                     const std::string& host, const std::string& extra = "") {
    ForceDirectories(data.path() + "SMS Setup");
    const std::string p = ProviderEntryPrefix(provider);
    WriteFileBytes(SettingsFile(), "AccountName=" + provider + "\r\n" + p + "@UserName=" + user + "\r\n" + p +
                                       "@Password=" + EncodePassword(password, kPasswordKey) + "\r\n" + p +
                                       "@AccountHttpName=basic\r\nFrom=Praxis\r\n" + p + "@Host=" + host + "\r\n" + extra);
  }

  std::vector<std::wstring> Args(std::vector<std::wstring> args) const {
    args.push_back(L"--data");
    args.push_back(Widen(data.path()));
    return args;
  }

  GatewaySim sim;
  TempDir tmp, data, io;
  TSuiteSimProcess suite;
  std::string oldTmp_;
};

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
      {"unknown option", smstrade("geheim", http), {L"--to", L"0171", L"--txt", L"Hallo"}, 2, "",
       "Unbekannte Option: --txt", 0},
      {"unknown provider", smstrade("geheim", http),
       {L"--to", L"0171", L"--text", L"Hallo", L"--provider", L"Nirgendwo API"}, 2, "",
       "Unbekannter Anbieter: Nirgendwo API", 0},
      {"no account",
       [&] {
         ForceDirectories(data.path() + "SMS Setup");
         WriteFileBytes(SettingsFile(), "From=Praxis\r\n");
       },
       {L"--to", L"0171", L"--text", L"Hallo"}, 3, "", "Kein Konto eingerichtet in " + Utf8(Widen(SettingsFile())), 0},
      {"provider without stored credentials", smstrade("geheim", http),
       {L"--to", L"0171", L"--text", L"Hallo", L"--provider", L"lox24 api"}, 3, "",
       "F\xC3\xBCr LOX24 API sind keine Zugangsdaten gespeichert in " + Utf8(Widen(SettingsFile())), 0},
      {"stalled gateway",
       [&] {
         WriteSettings("smstrade API", "kunde1", "geheim", http);
         sim.Script("/", testing_support::ModeAnswer("hang"));
       },
       {L"--to", L"0171", L"--text", L"Hallo"}, 4, "",
       "Ausgang unbekannt: Keine Antwort vom Gateway. Die SMS wurde m\xC3\xB6glicherweise trotzdem gesendet", 1},
      {"nothing listening", smstrade("geheim", "127.0.0.1:1"), {L"--to", L"0171", L"--text", L"Hallo"}, 5, "",
       "Keine Verbindung zum Gateway: ", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    sim.Reset();
    c.Arrange();
    const RunResult r = RunSmsSend(io, Args(c.Args));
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
  const RunResult r = RunSmsSend(io, Args({L"--to", L"0171", L"--text", L"Hallo"}));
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

// ---------------------------------------------------------------------------------------------------
// The same request and the same log entry as the compose window, and the dry run shows that request

struct SameAsWindowRow {
  const char* Provider;
  SimPort Port;
  std::string SecretInUrl;     // the secret as the URL carries it; empty: none
  std::string MaskedInUrl;
  bool MaskedAuthorization;
};

class SmsSendLikeTheWindow : public SmsSend, public ::testing::WithParamInterface<SameAsWindowRow> {};

TEST_P(SmsSendLikeTheWindow, SameRequestAndLogEntryAndTheDryRunShowsIt) {
  const SameAsWindowRow& row = GetParam();
  const std::string host = Host(row.Port);
  // Blanks to collapse, an umlaut, a line break; the window gets it as its template, smssend from standard
  // input as UTF-8 with a bare line feed, as a script would pipe it.
  WriteSettings(row.Provider, "kunde 1", "geh&eim", host,
                "Template=" + TemplateToStored("  Grüße an   Erika,\r\nbis  bald ") + "\r\n");
  TSuiteSimProcess::Options o;
  o.Name = "SMS-SMSSENDTEST-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount());
  o.Answers["DBPATH"] = data.path();
  o.Answers["GETJSONADRESS"] = R"({"Order":[{"Adress":[{"AdressID":4711,"AdressSmart":"Erika Mustermann"}]}]})";
  ASSERT_TRUE(suite.Start(o));

  // The compose window sends first.
  STARTUPINFOA si{sizeof si};
  PROCESS_INFORMATION pi{};
  std::string cmd = "\"" + ProgramPath("\\src\\app\\SMS.exe") + "\" \"0171 / 1234567\"";
  ASSERT_TRUE(CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  CloseHandle(pi.hThread);
  HWND w = nullptr;
  const bool shown = WaitFor([&] {
    w = process_windows::FindTopLevel("TSMSMainForm", pi.dwProcessId);
    return w && process_windows::ControlText(w) == "SMS Erika Mustermann";
  }, 20000);
  if (shown) PostMessageA(process_windows::FindControl(w, 102), WM_KEYDOWN, VK_F5, 0);
  const bool ended = WaitForSingleObject(pi.hProcess, kProcessBoundMs) == WAIT_OBJECT_0;
  if (!ended) TerminateProcess(pi.hProcess, 1);
  CloseHandle(pi.hProcess);
  ASSERT_TRUE(shown) << "the compose window shows the addressee";
  ASSERT_TRUE(ended) << "the compose window sent and closed; requests: " << sim.Requests().size();
  const std::vector<SimRequest> window = sim.Requests();
  ASSERT_EQ(window.size(), 1u);
  const std::string logFolder = data.path() + "SMS Gesendete Objekte\\4711\\";
  const std::vector<std::string> windowLogs = LogFiles(logFolder);
  ASSERT_EQ(windowLogs.size(), 1u);

  // The dry run shows that request, its secrets masked, and sends nothing. Without --data the data folder
  // comes from the suite, as the window found it.
  const std::string input = "  Gr\xC3\xBC\xC3\x9F" "e an   Erika,\nbis  bald \n";
  const RunResult dry = RunSmsSend(io, {L"--to", L"0171 / 1234567", L"--text", L"-", L"--dry-run"}, input);
  EXPECT_EQ(dry.Code, 0u) << dry.Err;
  EXPECT_EQ(sim.Requests().size(), 1u) << "a dry run sends nothing";
  const SimRequest& sent = window[0];
  std::string expected = sent.method + " " + (row.Port == SimPort::Http ? "http://" : "https://") +
                         host.substr(0, host.find('/')) + Replace(sent.path, row.SecretInUrl, row.MaskedInUrl) + "\r\n";
  expected += "Accept: " + sent.Header("Accept") + "\r\nContent-Type: " + sent.Header("Content-Type") + "\r\n";
  if (row.MaskedAuthorization) {
    const std::string token = sent.Header("Authorization").substr(6);
    expected += "Authorization: Basic " + token.substr(0, 2) + std::string(token.size() - 2, '*') + "\r\n";
  }
  if (!sent.body.empty()) expected += "\r\n" + sent.body + "\r\n";
  EXPECT_EQ(dry.Out, expected);

  // The real send: the simulator receives exactly what the window sent.
  const RunResult r = RunSmsSend(io, {L"--to", L"0171 / 1234567", L"--text", L"-", L"--address-id", L"4711"}, input);
  EXPECT_EQ(r.Code, 0u) << r.Err;
  const std::vector<SimRequest> all = sim.Requests();
  ASSERT_EQ(all.size(), 2u);
  const SimRequest& got = all[1];
  EXPECT_EQ(got.port, sent.port);
  EXPECT_EQ(got.method, sent.method);
  EXPECT_EQ(got.path, sent.path);
  EXPECT_EQ(got.headers, sent.headers);
  EXPECT_EQ(got.body, sent.body);

  // The same log entry, filed in the same address folder; only the minute may differ.
  std::vector<std::string> logs = LogFiles(logFolder);
  ASSERT_EQ(logs.size(), 2u);
  const std::string ours = logs[0] == windowLogs[0] ? logs[1] : logs[0];
  auto withoutTime = [](std::string entry) {
    const size_t t = entry.find("\r\nTime=");
    if (t != std::string::npos) entry.erase(t + 7, 16);
    return entry;
  };
  const std::string windowEntry = ReadFileBytes(windowLogs[0]);
  EXPECT_EQ(withoutTime(ReadFileBytes(ours)), withoutTime(windowEntry));
  EXPECT_EQ(windowEntry.rfind("Text=  Gr\xFC\xDF" "e an   Erika,\x08" "bis  bald \r\n", 0), 0u) << windowEntry;
}

INSTANTIATE_TEST_SUITE_P(
    Providers, SmsSendLikeTheWindow,
    ::testing::Values(SameAsWindowRow{"smstrade API", SimPort::Http, "key=geh%26eim", "key=ge*******", false},
                      SameAsWindowRow{"Esendex Message Dispatcher API", SimPort::Https, "", "", true}),
    [](const auto& info) { return std::string(info.param.Port == SimPort::Http ? "QueryString" : "Post"); });

}  // namespace
