// smssend.exe beside the compose window (SMS.exe): for the same input the gateway receives the same
// request and the log holds the same entry, and the dry run shows that request.
#include "SmsSendTest.h"

using namespace smssend_test;

namespace {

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
