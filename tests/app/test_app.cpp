// The program as a user meets it: real SMS.exe processes, real windows under the X server, the suite
// service simulator and the gateway simulator.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "../../tools/common/ProcessWindows.h"
#include "../../tools/suite_sim/SuiteSimLauncher.h"
#include "app/UStartup.h"
#include "settings/UPasswordCipher.h"
#include "settings/USettings.h"
#include "support/GatewaySim.h"
#include "support/TestSupport.h"
#include "util/UFileUtils.h"

using testing_support::GatewaySim;
using testing_support::ReadFileBytes;
using testing_support::SaveWindowShot;
using testing_support::TempDir;
using testing_support::WaitFor;
using testing_support::WriteFileBytes;

namespace {

std::string AppPath() { return process_windows::BuildRoot(2) + "\\src\\app\\SMS.exe"; }

// One SMS.exe process.
class App {
 public:
  ~App() { Kill(); }
  bool Start(const std::string& args) {
    std::string cmd = "\"" + AppPath() + "\" " + args;
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
    CloseHandle(pi.hThread);
    process_ = pi.hProcess;
    pid_ = pi.dwProcessId;
    return true;
  }
  // Waits for the process's compose window.
  HWND Window(DWORD timeoutMs = 20000) {
    WaitFor([this] { return (wnd_ = Find(pid_)) != nullptr && IsWindowVisible(wnd_); }, timeoutMs);
    return wnd_;
  }
  // Starts the program and waits for its compose window with the suite's address in the caption; null
  // when either does not come.
  HWND StartWithAddress(const std::string& args);
  bool WaitExit(DWORD timeoutMs, DWORD* code = nullptr) {
    if (!process_) return true;
    if (WaitForSingleObject(process_, timeoutMs) != WAIT_OBJECT_0) return false;
    if (code) GetExitCodeProcess(process_, code);
    return true;
  }
  void Kill() {
    if (process_) {
      if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
        if (wnd_ && IsWindow(wnd_)) PostMessageA(wnd_, WM_CLOSE, 0, 0);
        if (WaitForSingleObject(process_, 5000) != WAIT_OBJECT_0) TerminateProcess(process_, 1);
      }
      CloseHandle(process_);
      process_ = nullptr;
    }
  }
  static HWND Find(DWORD pid) { return process_windows::FindTopLevel("TSMSMainForm", pid); }
  DWORD Pid() const { return pid_; }
  static int CountWindows() {
    int n = 0;
    EnumWindows(
        [](HWND w, LPARAM l) -> BOOL {
          char cls[64] = {};
          GetClassNameA(w, cls, sizeof cls);
          if (strcmp(cls, "TSMSMainForm") == 0 && IsWindowVisible(w)) ++*reinterpret_cast<int*>(l);
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&n));
    return n;
  }

 private:
  HANDLE process_ = nullptr;
  DWORD pid_ = 0;
  HWND wnd_ = nullptr;
};

std::string Text(HWND w) { return process_windows::ControlText(w); }

HWND App::StartWithAddress(const std::string& args) {
  if (!Start(args)) return nullptr;
  HWND w = Window();
  if (!w || !WaitFor([w] { return Text(w) == "SMS Erika Mustermann"; }, 10000)) return nullptr;
  return w;
}
HWND Control(HWND form, int id) { return process_windows::FindControl(form, id); }

// The provider host entry that points a gateway at the simulator: "127.0.0.1:<port>/~<prefix>".
std::string SimHost(const GatewaySim& sim) {
  return "127.0.0.1:" + std::to_string(sim.Port(testing_support::SimPort::Http)) + sim.Prefix();
}

constexpr int kNumberId = 101, kMessageId = 102, kErrorId = 103;

// A data folder with a settings file and a suite simulator that serves it.
class AppFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char old[MAX_PATH] = {};
    GetEnvironmentVariableA("TMP", old, MAX_PATH);
    oldTmp_ = old;
    // The service list file lives in the temporary folder: a private one per test.
    SetEnvironmentVariableA("TMP", tmp.path().c_str());
    SetEnvironmentVariableA("TEMP", tmp.path().c_str());
    dataFolder = data.path();
  }
  void TearDown() override {
    suite.Stop();
    SetEnvironmentVariableA("TMP", oldTmp_.c_str());
    SetEnvironmentVariableA("TEMP", oldTmp_.c_str());
  }

  void WriteSettings(const std::string& provider, const std::string& key, const std::string& host,
                     const std::string& templ = "Hallo!") {
    ForceDirectories(dataFolder + "SMS Setup");
    const std::string p = ProviderEntryPrefix(provider);
    WriteFileBytes(dataFolder + "SMS Setup\\sms.txt",
                   "AccountName=" + provider + "\r\n" + p + "@UserName=demo\r\n" + p +
                       "@Password=" + EncodePassword(key, kPasswordKey) + "\r\n" + p + "@AccountHttpName=basic\r\n" +
                       "From=Praxis\r\nTemplate=" + TemplateToStored(templ) + "\r\n" + p + "@Host=" + host + "\r\n");
  }

  bool StartSuite(const std::string& metrics, const std::string& logFile = std::string()) {
    TSuiteSimProcess::Options o;
    o.LogFile = logFile;
    o.Name = "SMS-APPTEST-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount());
    o.Answers["DBPATH"] = dataFolder;
    o.Answers["GETJSONADRESS"] =
        R"({"Order":[{"Adress":[{"AdressID":4711,"AdressSmart":"Erika Mustermann","CustomerNumber":"K-1"}]}]})";
    if (!metrics.empty()) o.Answers["OFFICEMETRICS"] = metrics;
    return suite.Start(o);
  }
  // The window of app against the suite and a smstrade gateway that takes each request and never answers;
  // null when something of that did not come about.
  // The suite, smstrade settings pointed at the simulator with its answers scripted, and the compose window
  // for 01711234567; null when any of it failed.
  HWND StartAgainstGateway(GatewaySim& sim, App& app, const std::vector<testing_support::SimAnswer>& answers) {
    if (!sim.Available() || !StartSuite("")) return nullptr;
    WriteSettings("smstrade API", "k", SimHost(sim));
    sim.Script("/", answers);
    return app.StartWithAddress("01711234567");
  }
  HWND StartAgainstStalledGateway(GatewaySim& sim, App& app) {
    return StartAgainstGateway(sim, app, {testing_support::ModeAnswer("hang")});
  }

  TempDir tmp, data;
  std::string dataFolder;
  TSuiteSimProcess suite;
  std::string oldTmp_;
};

}  // namespace

TEST_F(AppFixture, WithSuiteShowsAddresseeNumberAndPlacesItselfBesideTheSuite) {
  ASSERT_TRUE(StartSuite("100,200,800,600"));
  WriteSettings("smstrade API", "k", "127.0.0.1:1");
  App app;
  HWND w = app.StartWithAddress("\"0171 1234567\"");
  ASSERT_NE(w, nullptr) << "no compose window with the suite's address";
  RECT r;
  GetWindowRect(w, &r);
  EXPECT_EQ(r.left, 120);
  EXPECT_EQ(r.top, 220);
  HWND number = Control(w, kNumberId), message = Control(w, kMessageId);
  EXPECT_EQ(Text(number), "0171 1234567");
  EXPECT_EQ(Text(message), "Hallo!");
  GUITHREADINFO gti{sizeof gti};
  GetGUIThreadInfo(GetWindowThreadProcessId(w, nullptr), &gti);
  EXPECT_EQ(gti.hwndFocus, message) << "with a number the message field has the focus";
  SaveWindowShot(w, "compose");
}

// The suite names its data folder as the fifth argument, quoted and with its trailing backslash; that
// folder chooses the suite instance, here the second of two listed.
TEST_F(AppFixture, TheQuotedDataFolderArgumentChoosesTheSuiteInstance) {
  TSuiteSimProcess other;
  TSuiteSimProcess::Options o;
  o.Name = "SMS-APPTEST-OTHER-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount());
  o.Answers["DBPATH"] = tmp.path();
  o.Answers["GETJSONADRESS"] = R"({"Order":[{"Adress":[{"AdressID":7,"AdressSmart":"Max Muster"}]}]})";
  ASSERT_TRUE(other.Start(o));
  ASSERT_TRUE(StartSuite(""));
  ASSERT_EQ(dataFolder.back(), '\\');
  App app;
  HWND w = app.StartWithAddress("\"0171 1234567\" - - - \"" + dataFolder + "\"");
  ASSERT_NE(w, nullptr) << "the window did not show the data folder's instance: " << Text(app.Window());
  EXPECT_EQ(Text(Control(w, kNumberId)), "0171 1234567");
}

TEST_F(AppFixture, WithoutSuiteCaptionIsSmsAndWindowIsCentred) {
  // Without a suite the settings come from the client root. The test writes one there only inside the
  // throwaway Wine prefix that the test command makes, never in a real user's documents folder.
  const bool throwaway = getenv("SMS_THROWAWAY_PREFIX") != nullptr;
  const std::string settings = GetClientRoot() + "SMS Setup\\sms.txt";
  if (throwaway) {
    ForceDirectories(GetClientRoot() + "SMS Setup");
    WriteFileBytes(settings, "Template=" + TemplateToStored("Guten Tag,\r\nbis bald") + "\r\n");
  }
  App app;
  ASSERT_TRUE(app.Start(""));
  HWND w = app.Window();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(Text(w), "SMS ");
  if (throwaway) {
    EXPECT_EQ(Text(Control(w, kMessageId)), "Guten Tag,\r\nbis bald");
    DeleteFileA(settings.c_str());
  }
  RECT r;
  GetWindowRect(w, &r);
  const int cx = (GetSystemMetrics(SM_CXSCREEN) - (r.right - r.left)) / 2;
  const int cy = (GetSystemMetrics(SM_CYSCREEN) - (r.bottom - r.top)) / 2;
  EXPECT_NEAR(r.left, cx, 1);
  EXPECT_NEAR(r.top, cy, 1);
  GUITHREADINFO gti{sizeof gti};
  GetGUIThreadInfo(GetWindowThreadProcessId(w, nullptr), &gti);
  EXPECT_EQ(gti.hwndFocus, Control(w, kNumberId)) << "without a number the number field has the focus";
}

// A suite that accepts and never answers, or list lines naming instances that are gone, must not keep the
// window from opening: it shows within a bound (about 1 s; checked here with a wide margin) with what the
// suite gave, and a hand-over later in the same process does not ask the written-off instance again.
TEST_F(AppFixture, HungOrVanishedSuiteInstancesDoNotHoldUpTheWindow) {
  struct Case {
    const char* name;
    bool hang;            // one instance that hangs; otherwise five gone ones listed before a live one
    const char* caption;
    bool centred;
  } cases[] = {{"hung suite", true, "SMS ", true}, {"five dead lines", false, "SMS Erika Mustermann", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ForceDirectories(GetTempFolder());
    DeleteFileA((GetTempFolder() + "KVN-EXCHANGELOCALSERVICE.TXT").c_str());
    std::vector<std::unique_ptr<TSuiteSimProcess>> sims;
    const std::string log = tmp.file(std::string(c.hang ? "hang" : "dead") + ".log");
    for (int i = 0; i < (c.hang ? 1 : 5); ++i) {
      TSuiteSimProcess::Options o;
      o.Name = "SMS-APPTEST-" + std::to_string(GetCurrentProcessId()) + (c.hang ? "-HANG-" : "-GONE-") +
               std::to_string(i);
      o.Hang = c.hang;
      o.NotRunning = !c.hang;
      o.LogFile = log;
      sims.push_back(std::make_unique<TSuiteSimProcess>());
      ASSERT_TRUE(sims.back()->Start(o)) << sims.back()->LastError();
    }
    if (!c.hang) ASSERT_TRUE(StartSuite("100,200"));
    App app;
    const ULONGLONG start = GetTickCount64();
    ASSERT_TRUE(app.Start("01711234567"));
    HWND w = app.Window(5000);
    ASSERT_NE(w, nullptr) << "no window within 5 s";
    EXPECT_LT(GetTickCount64() - start, 5000u);
    EXPECT_EQ(Text(w), c.caption);
    RECT r;
    GetWindowRect(w, &r);
    if (c.centred) {
      EXPECT_NEAR(r.left, (GetSystemMetrics(SM_CXSCREEN) - (r.right - r.left)) / 2, 1);
      EXPECT_NEAR(r.top, (GetSystemMetrics(SM_CYSCREEN) - (r.bottom - r.top)) / 2, 1);
    } else {
      EXPECT_EQ(r.left, 120);
      EXPECT_EQ(r.top, 220);
    }
    // The hand-over refreshes the address and asks a written-off instance once more (it may answer by
    // now, and the new addressee must be filed under its own number); within the same bound, once.
    App second;
    ASSERT_TRUE(second.Start("01722222222"));
    ASSERT_TRUE(second.WaitExit(10000));
    EXPECT_EQ(Text(Control(w, kNumberId)), "01722222222");
    EXPECT_EQ(Text(w), c.caption);
    if (c.hang)
      EXPECT_EQ(ReadFileBytes(log), "SERVERPROCESS|-1|true|-\r\nSERVERPROCESS|-1|true|-\r\n")
          << "asked once at the start and once at the hand-over";
    app.Kill();
    suite.Stop();
  }
}

// Each question to the suite costs the user a cross-process round trip before the window can show: the
// start-up asks each one once. The DBPATH answer that chose the instance by its data folder also names
// the settings file, and the window is made with the caption and at the place the answers give.
TEST_F(AppFixture, StartUpAsksTheSuiteEachQuestionOnce) {
  const std::string log = tmp.file("suite.log");
  ASSERT_TRUE(StartSuite("100,200", log));
  WriteSettings("smstrade API", "k", "127.0.0.1:1", "Aus dem Datenordner");
  App app;
  HWND w = app.StartWithAddress("01711234567 - - - \"" + dataFolder + "\"");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(ReadFileBytes(log), "DBPATH|-1|true|-\r\nGETJSONADRESS|-1|true|-\r\nOFFICEMETRICS|-1|true|-\r\n");
  EXPECT_EQ(Text(Control(w, kMessageId)), "Aus dem Datenordner") << "the settings come from the data folder";
  RECT r;
  GetWindowRect(w, &r);
  EXPECT_EQ(r.left, 120);
  EXPECT_EQ(r.top, 220);
  app.Kill();
}

TEST_F(AppFixture, SecondStartHandsItsNumberToTheOpenWindow) {
  App first;
  ASSERT_TRUE(first.Start("01711111111"));
  HWND w = first.Window();
  ASSERT_NE(w, nullptr);
  App second;
  ASSERT_TRUE(second.Start("\"  0172 2222222 \""));
  DWORD code = 99;
  ASSERT_TRUE(second.WaitExit(20000, &code));
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(App::CountWindows(), 1);
  EXPECT_EQ(Text(Control(w, kNumberId)), "0172 2222222") << "outer blanks removed";
  App third;
  ASSERT_TRUE(third.Start(""));
  ASSERT_TRUE(third.WaitExit(20000, &code));
  EXPECT_EQ(Text(Control(w, kNumberId)), "0172 2222222") << "no argument leaves the number";
}

namespace {

// A compose window whose thread does not pump messages, as a stuck first instance would have.
LRESULT CALLBACK StuckProc(HWND w, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProcA(w, m, wp, lp); }
DWORD WINAPI StuckWindowThread(LPVOID param) {
  HANDLE release = param;
  WNDCLASSA wc{};
  wc.lpfnWndProc = StuckProc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = kComposeWindowClass;
  RegisterClassA(&wc);
  HWND w = CreateWindowA(kComposeWindowClass, "SMS", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, wc.hInstance, nullptr);
  WaitForSingleObject(release, INFINITE);  // stuck: messages sent to the window wait
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  DestroyWindow(w);
  UnregisterClassA(kComposeWindowClass, wc.hInstance);
  return 0;
}

}  // namespace

// A later start whose first instance is stuck ends by itself, with code 0, after a bounded wait.
TEST_F(AppFixture, SecondStartEndsWhenTheFirstInstanceIsStuck) {
  HANDLE mutex = CreateMutexA(nullptr, TRUE, kInstanceMutexName);  // "the first instance runs"
  ASSERT_NE(mutex, nullptr);
  HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE thread = CreateThread(nullptr, 0, StuckWindowThread, release, 0, nullptr);
  ASSERT_TRUE(WaitFor([] { return FindWindowA(kComposeWindowClass, "SMS") != nullptr; }, 5000));
  App second;
  ASSERT_TRUE(second.Start("01711234567"));
  DWORD code = 99;
  const bool ended = second.WaitExit(20000, &code);
  SetEvent(release);
  WaitForSingleObject(thread, 10000);
  CloseHandle(thread);
  CloseHandle(release);
  CloseHandle(mutex);
  EXPECT_TRUE(ended) << "the hand-over waited on the stuck window without a bound";
  EXPECT_EQ(code, 0u);
}

TEST_F(AppFixture, SuccessfulSendIsLoggedAndTheWindowCloses) {
  GatewaySim sim;
  ASSERT_TRUE(sim.Available());
  const std::string host = SimHost(sim);
  ASSERT_TRUE(StartSuite(""));
  WriteSettings("smstrade API", "secret&key", host, "Hallo  Erika,\r\nbis  bald");
  const std::string logFolder = dataFolder + "SMS Gesendete Objekte\\4711\\";
  ForceDirectories(logFolder);
  WriteFileBytes(logFolder + "1.txt", "Number=49\r\n");
  ASSERT_TRUE(testing_support::SetFileDaysAgo(logFolder + "1.txt", 6));

  // The gateway takes a moment, long enough for impatient second presses.
  sim.Script("/", testing_support::SimAnswer{200, "100", "text/plain", {}, 1000});
  App app;
  HWND w = app.StartWithAddress("\"0171 / 1234567\"");
  ASSERT_NE(w, nullptr) << "no compose window with the suite's address";
  const DWORD start = GetTickCount();
  HWND m = Control(w, kMessageId);
  PostMessageA(m, WM_KEYDOWN, VK_F5, 0);
  // A second press while the first message is on its way must not send a second, paid one.
  PostMessageA(m, WM_KEYDOWN, VK_F2, 0);
  PostMessageA(m, WM_SYSCHAR, 's', 0);
  DWORD code = 99;
  ASSERT_TRUE(app.WaitExit(30000, &code)) << "the window closes after the success picture";
  const DWORD elapsed = GetTickCount() - start;
  EXPECT_GE(elapsed, 3000u) << "the success picture stays three seconds";
  EXPECT_EQ(code, 0u);

  const auto requests = sim.Requests();
  ASSERT_EQ(requests.size(), 1u) << "one message, however often Send was pressed";
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, sim.Prefix() +
                                  "/?key=secret%26key&to=491711234567&message=Hallo+Erika%2C+bis+bald"
                                  "&messagetype=unicode&route=basic&from=Praxis");

  std::vector<std::string> logs;
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA((logFolder + "*.txt").c_str(), &fd);
  if (h != INVALID_HANDLE_VALUE) {
    do logs.push_back(fd.cFileName);
    while (FindNextFileA(h, &fd));
    FindClose(h);
  }
  ASSERT_EQ(logs.size(), 1u) << "the six-day-old file is gone, the new one is there";
  EXPECT_NE(logs[0], "1.txt");
  const std::string log = ReadFileBytes(logFolder + logs[0]);
  EXPECT_EQ(log.substr(0, log.find("Time=")),
            "Text=Hallo  Erika,\x08" "bis  bald\r\nNumber=491711234567\r\n");
  EXPECT_NE(log.find("\r\nAccount=smstrade API\r\n"), std::string::npos) << log;
}

TEST_F(AppFixture, FailedSendShowsTheGatewayTextAndStaysOpen) {
  GatewaySim sim;
  ASSERT_TRUE(sim.Available());
  const std::string host = SimHost(sim);
  ASSERT_TRUE(StartSuite(""));
  WriteSettings("smstrade API", "wrong", host);
  App app;
  HWND w = app.StartWithAddress("01711234567");
  ASSERT_NE(w, nullptr) << "no compose window with the suite's address";
  PostMessageA(Control(w, kMessageId), WM_KEYDOWN, VK_F9, 0);
  HWND fe = nullptr;
  ASSERT_TRUE(WaitFor([&] { return IsWindowVisible(fe = Control(w, kErrorId)) != FALSE; }, 20000));
  EXPECT_EQ(Text(fe), "SMSTrade meldet Fehler: 50 – Anmeldung fehlgeschlagen. Bitte den Key (Passwort) in den "
                      "Einstellungen prüfen.");
  EXPECT_TRUE(IsWindow(w));
  EXPECT_EQ(sim.Requests().size(), 3u) << "a refused message is tried three times";
  SaveWindowShot(w, "failed");
  EXPECT_FALSE(app.WaitExit(500));
}

// A text that is Unicode only because of a typographic apostrophe: the counter offers GSM with a link that
// Tab reaches and Enter presses; it replaces the apostrophe in one step that Ctrl+Z undoes.
TEST_F(AppFixture, LookAlikeOfferReplacesInOneStepThatUndoRestores) {
  ASSERT_TRUE(StartSuite(""));
  WriteSettings("12voip API", "k", "127.0.0.1:1", "Geht\x92s morgen?");  // a typographic apostrophe
  App app;
  HWND w = app.StartWithAddress("01711234567");
  ASSERT_NE(w, nullptr) << "no compose window with the suite's address";
  HWND message = Control(w, kMessageId), counter = Control(w, 104);
  HWND link = FindWindowExW(counter, nullptr, L"SmsW.HTMLabel", nullptr);
  ASSERT_NE(link, nullptr);
  ASSERT_TRUE(WaitFor([&] { return IsWindowVisible(link) != FALSE; }));
  auto wide = [](HWND h) {
    wchar_t buffer[256] = {};
    SendMessageW(h, WM_GETTEXT, 256, reinterpret_cast<LPARAM>(buffer));
    return std::wstring(buffer);
  };
  // The long form "In GSM umwandeln (160 statt 70 Zeichen)" where the line has room, else the short one.
  EXPECT_EQ(wide(link).rfind(L"In GSM umwandeln", 0), 0u);
  EXPECT_EQ(wide(counter), L"14 / 70 · 1 SMS (Unicode wegen „’“)");
  EXPECT_NE(GetWindowLongW(link, GWL_STYLE) & WS_TABSTOP, 0);
  EXPECT_EQ(GetNextDlgTabItem(w, message, FALSE), link) << "Tab goes from the message to the offer";
  SaveWindowShot(w, "lookalike_offer");

  PostMessageW(link, WM_KEYDOWN, VK_RETURN, 0);
  ASSERT_TRUE(WaitFor([&] { return wide(message) == L"Geht's morgen?"; })) << "nothing replaced";
  EXPECT_TRUE(WaitFor([&] { return wide(counter) == L"14 / 160 · 1 SMS"; })) << "the counter follows";
  EXPECT_FALSE(IsWindowVisible(link)) << "nothing left to offer";
  PostMessageW(message, WM_CHAR, 0x1A, 0);  // Ctrl+Z
  EXPECT_TRUE(WaitFor([&] { return wide(message) == L"Geht’s morgen?"; })) << "one undo brings the text back";
  EXPECT_TRUE(WaitFor([&] { return IsWindowVisible(link) != FALSE; }));
}

// A number that cannot be right (here two numbers pasted into the field) is refused in the red strip before
// anything goes out; the window stays open for the correction.
TEST_F(AppFixture, NumberThatCannotBeRightIsRefusedInTheRedStrip) {
  GatewaySim sim;
  ASSERT_TRUE(sim.Available());
  ASSERT_TRUE(StartSuite(""));
  WriteSettings("smstrade API", "k", SimHost(sim));
  App app;
  HWND w = app.StartWithAddress("\"491711234567+49301234567\"");
  ASSERT_NE(w, nullptr) << "no compose window with the suite's address";
  PostMessageA(Control(w, kMessageId), WM_KEYDOWN, VK_F5, 0);
  HWND fe = nullptr;
  ASSERT_TRUE(WaitFor([&] { return IsWindowVisible(fe = Control(w, kErrorId)) != FALSE; }, 20000));
  EXPECT_NE(Text(fe).find("mitten in der Nummer"), std::string::npos) << Text(fe);
  EXPECT_TRUE(sim.Requests().empty()) << "nothing reaches the gateway";
  EXPECT_FALSE(app.WaitExit(500)) << "the window stays open";
}

// A text outside Windows-1252, from a default text saved as UTF-8, reaches a query-string gateway and a
// POST gateway as its exact UTF-8; the counter names the character that forces Unicode, and the log keeps
// the whole text in its extra entry.
TEST_F(AppFixture, UnicodeTextReachesTheGatewayAsExactUtf8) {
  GatewaySim sim;
  ASSERT_TRUE(sim.Available());
  ASSERT_TRUE(StartSuite(""));
  const std::string utf8 = "\xC5\x81ukasz \xF0\x9F\x98\x80";  // "Łukasz 😀"
  struct Case {
    const char* provider;
    testing_support::SimPort port;
    std::string path, body;
  } cases[] = {
      {"smstrade API", testing_support::SimPort::Http,
       "/?key=k&to=491711234567&message=%C5%81ukasz+%F0%9F%98%80&messagetype=unicode&route=basic&from=Praxis", ""},
      {"messagebird API", testing_support::SimPort::Https, "/messages",
       "{\"originator\":\"Praxis\",\"recipients\":\"491711234567\",\"datacoding\":\"auto\",\"body\":\"" + utf8 + "\"}"},
  };
  const std::string logFolder = dataFolder + "SMS Gesendete Objekte\\4711\\";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.provider);
    sim.Reset();
    const std::string host = "localhost:" + std::to_string(sim.Port(c.port)) + sim.Prefix();  // the certificate's name
    WriteSettings(c.provider, "k", host, utf8);
    App app;
    HWND w = app.StartWithAddress("01711234567");
    ASSERT_NE(w, nullptr) << "no compose window with the suite's address";
    wchar_t counter[128] = {};
    SendMessageW(Control(w, 104), WM_GETTEXT, 128, reinterpret_cast<LPARAM>(counter));
    const std::wstring wantCounter = L"8 Zeichen, 9 / 70 Stellen · 1 SMS (Unicode wegen „Ł“)";
    EXPECT_EQ(std::wstring(counter), wantCounter);
    PostMessageA(Control(w, kMessageId), WM_KEYDOWN, VK_F5, 0);
    ASSERT_TRUE(app.WaitExit(30000)) << "sent, so the window closes: " << Text(Control(w, kErrorId));
    const auto requests = sim.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, sim.Prefix() + c.path);
    EXPECT_EQ(requests[0].body, c.body);
  }
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA((logFolder + "*.txt").c_str(), &fd);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  const std::string log = ReadFileBytes(logFolder + fd.cFileName);
  FindClose(h);
  EXPECT_EQ(log.rfind("Text=?ukasz ?\r\n", 0), 0u) << log;
  EXPECT_NE(log.find("\r\nTextUTF8=" + utf8 + "\r\n"), std::string::npos) << log;
}

// The compose window loads the system's hash functions only when a gateway first needs them: a gateway that
// takes the MD5 of the password gets the right digest, and the message goes out.
TEST_F(AppFixture, GatewayThatTakesAnMd5OfThePasswordIsReached) {
  GatewaySim sim;
  ASSERT_TRUE(sim.Available());
  ASSERT_TRUE(StartSuite(""));
  sim.Script("/API/httpsms.php", testing_support::SimAnswer{200, "100 OK: SMS accepted", "text/plain", {}, 0});
  WriteSettings("LOX24 API", "k", "localhost:" + std::to_string(sim.Port(testing_support::SimPort::Https)) +
                                      sim.Prefix());  // the certificate's name
  App app;
  HWND w = app.StartWithAddress("01711234567");
  ASSERT_NE(w, nullptr) << "no compose window with the suite's address";
  PostMessageA(Control(w, kMessageId), WM_KEYDOWN, VK_F5, 0);
  ASSERT_TRUE(app.WaitExit(30000)) << "sent, so the window closes: " << Text(Control(w, kErrorId));
  const auto requests = sim.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].path.find("&password=8ce4b16b22b58894aa86c421e8759df3&"), std::string::npos)
      << requests[0].path;
}

// ---------------------------------------------------------------------------------------------------------
// Every send ends in exactly one truthful outcome.

namespace {

// The gateway host entry for a provider's scheme: HTTPS goes to "localhost", the certificate's name.
std::string SimHostFor(const GatewaySim& sim, testing_support::SimPort port) {
  const std::string url = sim.Url("", port);
  return url.substr(url.find("://") + 3);
}

std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA((folder + "*.txt").c_str(), &fd);
  if (h != INVALID_HANDLE_VALUE) {
    do names.push_back(fd.cFileName);
    while (FindNextFileA(h, &fd));
    FindClose(h);
  }
  return names;
}

// The child of form with that class and text, or null.
HWND FindChild(HWND form, const char* cls, const std::string& text) {
  struct Search {
    const char* cls;
    std::string text;
    HWND found;
  } s{cls, text, nullptr};
  EnumChildWindows(
      form,
      [](HWND w, LPARAM l) -> BOOL {
        auto* s = reinterpret_cast<Search*>(l);
        char name[64] = {};
        GetClassNameA(w, name, sizeof name);
        if (strcmp(name, s->cls) == 0 && Text(w) == s->text) {
          s->found = w;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&s));
  return s.found;
}

void PostKey(HWND w, WORD key) {
  PostMessageA(w, WM_KEYDOWN, key, 1);
  PostMessageA(w, WM_KEYUP, key, 0xC0000001);
}

const char kLogFolderOf4711[] = "SMS Gesendete Objekte\\4711\\";

}  // namespace

// During the success picture Send is blocked for every input, and closing ends the program at once; the
// instance mutex goes with it, so the next start opens a window.
TEST_F(AppFixture, SuccessPictureBlocksSendAndClosingEndsTheProgram) {
  GatewaySim sim;
  ASSERT_TRUE(sim.Available());
  ASSERT_TRUE(StartSuite(""));
  WriteSettings("smstrade API", "k", SimHost(sim));
  sim.Script("/", testing_support::MakeAnswer(200, "100", "text/plain"));
  const std::string logFolder = dataFolder + kLogFolderOf4711;
  App app;
  HWND w = app.StartWithAddress("01711234567");
  ASSERT_NE(w, nullptr) << "no compose window with the suite's address";
  HWND send = FindChild(w, "SmsW.FlatButton", "&Senden");
  ASSERT_NE(send, nullptr);
  PostMessageA(Control(w, kMessageId), WM_KEYDOWN, VK_F5, 0);
  ASSERT_TRUE(WaitFor([&] { return FilesIn(logFolder).size() == 1; }, 20000)) << "the message is logged";
  // The engine files the message before its result reaches the window; the picture hides the message
  // field, and only then is the send over (a close before that asks the close question instead).
  ASSERT_TRUE(WaitFor([&] { return !IsWindowVisible(Control(w, kMessageId)); }, 20000))
      << "the success picture shows";
  // The success picture shows: a click on Send, then Space and Enter on it, then F2, must send nothing.
  PostMessageA(send, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
  PostMessageA(send, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
  PostKey(send, VK_SPACE);
  PostKey(send, VK_RETURN);
  PostKey(Control(w, kMessageId), VK_F2);
  PostMessageA(w, WM_CLOSE, 0, 0);
  ASSERT_TRUE(app.WaitExit(10000)) << "closing during the success picture ends the program";
  EXPECT_EQ(sim.Requests().size(), 1u) << "one press, one message";
  EXPECT_EQ(FilesIn(logFolder).size(), 1u);

  App next;
  ASSERT_TRUE(next.Start("01711234567"));
  EXPECT_NE(next.Window(), nullptr) << "the next start opens a window";
}

// A gateway that takes the request and never answers: within the send's bound the window comes back with
// an error that says the message may have gone out. It is not sent again and not logged.
TEST_F(AppFixture, StalledGatewayEndsWithAnErrorWithinTheBound) {
  GatewaySim sim;
  App app;
  HWND w = StartAgainstStalledGateway(sim, app);
  ASSERT_NE(w, nullptr) << "no compose window against the stalled gateway";
  const DWORD start = GetTickCount();
  PostMessageA(Control(w, kMessageId), WM_KEYDOWN, VK_F5, 0);
  HWND fe = nullptr;
  ASSERT_TRUE(WaitFor([&] { return IsWindowVisible(fe = Control(w, kErrorId)) != FALSE; }, 150000)) << "no outcome";
  EXPECT_LT(GetTickCount() - start, 115000u) << "the send's bound (100 s) with a margin";
  EXPECT_EQ(Text(fe).rfind("Keine Antwort vom Gateway. Die SMS wurde möglicherweise trotzdem gesendet", 0), 0u)
      << Text(fe);
  HWND overlay = FindChild(w, "TSMSOverlayImage", "");
  ASSERT_NE(overlay, nullptr);
  EXPECT_FALSE(IsWindowVisible(overlay)) << "the window is not left greyed";
  EXPECT_EQ(sim.Requests().size(), 1u) << "a message that may have gone out is not sent again";
  EXPECT_TRUE(FilesIn(dataFolder + kLogFolderOf4711).empty()) << "nothing is logged";
  SaveWindowShot(w, "stalled");
}

// Closing while a message is on its way asks first. "Nein" lets the send go on; "Ja" ends the program
// within about two seconds although the gateway still says nothing, and the next start opens a window.
TEST_F(AppFixture, ClosingDuringAStalledSendAsksThenEnds) {
  GatewaySim sim;
  App app;
  HWND w = StartAgainstStalledGateway(sim, app);
  ASSERT_NE(w, nullptr) << "no compose window against the stalled gateway";
  PostMessageA(Control(w, kMessageId), WM_KEYDOWN, VK_F5, 0);
  ASSERT_TRUE(WaitFor([&] { return sim.Requests().size() == 1; }, 20000));

  HWND question = nullptr;
  PostMessageA(Control(w, kMessageId), WM_KEYDOWN, VK_ESCAPE, 0);
  ASSERT_TRUE(WaitFor([&] { return (question = process_windows::FindTopLevel("SmsW.Form", app.Pid())) != nullptr; },
                      10000))
      << "Escape during a send asks first";
  SaveWindowShot(question, "close_question");
  PostKey(question, VK_ESCAPE);  // "Nein"
  ASSERT_TRUE(WaitFor([&] { return !IsWindowVisible(question) || !IsWindow(question); }, 10000));
  // Longer than the success picture (3 s): a false success would have closed the window by then.
  EXPECT_FALSE(app.WaitExit(4000)) << "Nein: the send goes on";
  EXPECT_FALSE(IsWindowVisible(Control(w, kErrorId)));

  PostMessageA(w, WM_CLOSE, 0, 0);  // the close box
  ASSERT_TRUE(WaitFor([&] { return (question = process_windows::FindTopLevel("SmsW.Form", app.Pid())) != nullptr; },
                      10000));
  const DWORD start = GetTickCount();
  PostKey(question, VK_RETURN);  // "Ja", the default
  ASSERT_TRUE(app.WaitExit(10000)) << "Ja ends the program";
  const DWORD took = GetTickCount() - start;
  // The program's own share is a short grace for the cancelled exchange; it ends with its windows still
  // on screen, so Wine's wait for each hidden window (2 s without a window manager) does not add up.
  EXPECT_LT(took, 4000u) << "within about two seconds, long before the gateway's time-out (30 s)";
  EXPECT_EQ(sim.Requests().size(), 1u);
  EXPECT_TRUE(FilesIn(dataFolder + kLogFolderOf4711).empty());

  App next;
  ASSERT_TRUE(next.Start("01711234567"));
  EXPECT_NE(next.Window(), nullptr) << "the next start opens a window";
}

// Faults on the gateway's side after it read the request: each press is one request, the strip says the
// message may have been sent, nothing is filed, and the window is neither closed nor left greyed.
TEST_F(AppFixture, GatewayFaultsAfterTheRequestAreOneRequestAndMaybeSent) {
  testing_support::SimAnswer drop;
  drop.close = true;
  const struct {
    const char* Case;
    std::vector<testing_support::SimAnswer> Answers;
    size_t Requests;
  } cases[] = {
      {"dropped after reading", {drop}, 1},
      {"503, then dropped", {testing_support::MakeAnswer(503, "busy", "text/plain"), drop}, 2},
      {"504 from a proxy", {testing_support::MakeAnswer(504, "Gateway Timeout", "text/plain")}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Case);
    GatewaySim sim;
    App app;
    HWND w = StartAgainstGateway(sim, app, c.Answers);
    ASSERT_NE(w, nullptr) << "no compose window with the suite's address";
    PostMessageA(Control(w, kMessageId), WM_KEYDOWN, VK_F5, 0);
    HWND fe = nullptr;
    ASSERT_TRUE(WaitFor([&] { return IsWindowVisible(fe = Control(w, kErrorId)) != FALSE; }, 60000));
    EXPECT_EQ(Text(fe).rfind("Keine Antwort vom Gateway. Die SMS wurde möglicherweise trotzdem gesendet", 0), 0u)
        << Text(fe);
    EXPECT_FALSE(app.WaitExit(4000)) << "no success picture, no closing";
    EXPECT_EQ(sim.Requests().size(), c.Requests);
    EXPECT_TRUE(FilesIn(dataFolder + kLogFolderOf4711).empty()) << "nothing is filed";
    HWND overlay = FindChild(w, "TSMSOverlayImage", "");
    ASSERT_NE(overlay, nullptr);
    EXPECT_FALSE(IsWindowVisible(overlay)) << "the window is not left greyed";
  }
}

// The gateway accepts while the close question is open: the message is filed at once, whatever the
// question waits for, and "Nein" then shows the success and closes the window.
TEST_F(AppFixture, AcceptedWhileTheCloseQuestionIsOpenIsFiled) {
  GatewaySim sim;
  App app;
  HWND w = StartAgainstGateway(sim, app, {testing_support::SimAnswer{200, "100", "text/plain", {}, 3000}});
  ASSERT_NE(w, nullptr) << "no compose window with the suite's address";
  const std::string logFolder = dataFolder + kLogFolderOf4711;
  PostMessageA(Control(w, kMessageId), WM_KEYDOWN, VK_F5, 0);
  ASSERT_TRUE(WaitFor([&] { return sim.Requests().size() == 1; }, 20000));
  HWND question = nullptr;
  PostMessageA(Control(w, kMessageId), WM_KEYDOWN, VK_ESCAPE, 0);
  ASSERT_TRUE(WaitFor([&] { return (question = process_windows::FindTopLevel("SmsW.Form", app.Pid())) != nullptr; },
                      10000));
  ASSERT_TRUE(WaitFor([&] { return FilesIn(logFolder).size() == 1; }, 20000)) << "filed while the question is open";
  EXPECT_TRUE(IsWindowVisible(question)) << "the question is still waiting";
  PostKey(question, VK_ESCAPE);  // "Nein"
  ASSERT_TRUE(app.WaitExit(20000)) << "the success picture shows and the window closes";
  EXPECT_EQ(sim.Requests().size(), 1u);
  EXPECT_EQ(FilesIn(logFolder).size(), 1u);
}

// A 200 that is not the gateway's success document is a failure: the window stays open with a text that
// names what came back, and nothing is logged. Deeply nested XML harms nothing.
TEST_F(AppFixture, AnswersThatAreNoSuccessKeepTheWindowOpen) {
  using testing_support::SimPort;
  const struct {
    const char* Provider;
    SimPort Port;
    const char* Path;
    const char* Mode;
    const char* MessageStart;
  } cases[] = {
      {"12voip API", SimPort::Https, "/myaccount/sendsms.php", "html", "Unerwartete Antwort des Gateways: "},
      {"textanyware API", SimPort::Https, "/webservice/httpservice.aspx", "empty",
       "Unerwartete Antwort des Gateways: (keine Daten)"},
      {"Esendex API", SimPort::Https, "/secure/messenger/formpost/SendSMS.aspx", "html",
       "Unerwartete Antwort des Gateways: "},
      {"Esendex Message Dispatcher API", SimPort::Https, "/v1.0/messagedispatcher", "empty",
       "Unerwartete Antwort des Gateways: (keine Daten)"},
      {"SMS Creator API", SimPort::Http, "/send.asmx/SendText", "nested", "Invalid JSON: "},
  };
  ASSERT_TRUE(StartSuite(""));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Provider);
    GatewaySim sim;
    ASSERT_TRUE(sim.Available());
    WriteSettings(c.Provider, "k", SimHostFor(sim, c.Port));
    sim.Script(c.Path, testing_support::ModeAnswer(c.Mode));
    App app;
    HWND w = app.StartWithAddress("01711234567");
    ASSERT_NE(w, nullptr) << "no compose window with the suite's address";
    PostMessageA(Control(w, kMessageId), WM_KEYDOWN, VK_F5, 0);
    HWND fe = nullptr;
    ASSERT_TRUE(WaitFor([&] { return IsWindowVisible(fe = Control(w, kErrorId)) != FALSE; }, 30000));
    EXPECT_EQ(Text(fe).rfind(c.MessageStart, 0), 0u) << Text(fe).substr(0, 200);
    EXPECT_EQ(sim.Requests().size(), 3u) << "the gateway answered: trying again is safe";
    EXPECT_FALSE(app.WaitExit(4000)) << "the window stays open, also past a success picture's 3 s";
    EXPECT_TRUE(FilesIn(dataFolder + kLogFolderOf4711).empty()) << "nothing is logged";
  }
}

// A number handed over while a message is on its way: the message is logged as it was sent, under the
// first number and log file; then the window shows the new number and stays open for it.
TEST_F(AppFixture, HandOverDuringASendFilesTheFirstMessageAndKeepsTheWindowForTheSecond) {
  GatewaySim sim;
  ASSERT_TRUE(sim.Available());
  ASSERT_TRUE(StartSuite(""));
  WriteSettings("smstrade API", "k", SimHost(sim), "Erste Nachricht");
  sim.Script("/", testing_support::SimAnswer{200, "100", "text/plain", {}, 2000});
  const std::string logFolder = dataFolder + kLogFolderOf4711;
  App app;
  HWND w = app.StartWithAddress("01711111111");
  ASSERT_NE(w, nullptr) << "no compose window with the suite's address";
  PostMessageA(Control(w, kMessageId), WM_KEYDOWN, VK_F5, 0);
  ASSERT_TRUE(WaitFor([&] { return sim.Requests().size() == 1; }, 20000));
  App second;
  ASSERT_TRUE(second.Start("01722222222"));
  ASSERT_TRUE(second.WaitExit(20000));
  // The file appears when the program creates it and can be read once the entry is written.
  std::string log;
  ASSERT_TRUE(WaitFor(
      [&] {
        const std::vector<std::string> files = FilesIn(logFolder);
        if (files.size() == 1) log = ReadFileBytes(logFolder + files[0]);
        return log.find("Time=") != std::string::npos;
      },
      20000))
      << "log folder holds " << FilesIn(logFolder).size() << " files; read: " << log;
  EXPECT_EQ(FilesIn(logFolder).size(), 1u);
  EXPECT_EQ(log.substr(0, log.find("Time=")), "Text=Erste Nachricht\r\nNumber=491711111111\r\n");
  EXPECT_EQ(Text(Control(w, kNumberId)), "01722222222");
  EXPECT_FALSE(app.WaitExit(6000)) << "the window stays open for the new addressee";
  EXPECT_TRUE(IsWindowVisible(Control(w, kMessageId)));
  EXPECT_EQ(sim.Requests().size(), 1u);
  SaveWindowShot(w, "after_handover");
}
