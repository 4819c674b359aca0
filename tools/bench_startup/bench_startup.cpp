// Start-up benchmark: time from process creation to the compose window, set against a minimal program that
// opens one empty window in the same run, at two moments measured alike for both programs:
//   shows:        the window is visible (the compose window with the suite's answers in its caption);
//   takes input:  it is visible and has the keyboard focus (the compose window in its number field).
// Also the peak working set of both, and the start-up when the suite fails its users: one instance that
// accepts and never answers, and five list lines naming instances that are gone, ahead of the live one.
//
//   bench_startup [runs] [other SMS.exe]   (run from the build tree: it finds SMS.exe and the helpers there)
//
// With a second SMS.exe (say, a copy of an earlier build) both compose windows are started in turn with the
// minimal window, so a change can be judged against the build before it under the same machine load.
//
// Besides its readable lines it prints one machine-readable line per figure for scripts/bench:
//   BENCH|figure|value|floor|unit|goal
// Exit code 1 when a program did not become ready or a working set could not be read: a figure that was
// not measured is never printed as 0.
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "../common/ProcessWindows.h"
#include "../suite_sim/SuiteSimLauncher.h"

namespace {

std::string BuildRoot() { return process_windows::BuildRoot(2); }  // ...\tools\bench_startup\x.exe

// How long one start may take before it counts as failed.
constexpr double kStartLimitMs = 30000;
// How long a program may take to close after it was asked to.
constexpr DWORD kCloseWaitMs = 10000;

double NowMs() {
  LARGE_INTEGER f, c;
  QueryPerformanceFrequency(&f);
  QueryPerformanceCounter(&c);
  return 1000.0 * static_cast<double>(c.QuadPart) / static_cast<double>(f.QuadPart);
}

struct Sample {
  double shownMs = -1;  // -1: never shown
  double ms = -1;       // -1: never ready
  SIZE_T peak = 0;      // 0: could not be read
  std::string error;    // why the sample failed
};

// Starts cmdLine and waits until its window of class cls is shown(window), and then until it is
// ready(window). The peak working set is read while the process is still alive, right before it is asked
// to close: once it has ended there is nothing left to read.
template <typename Shown, typename Ready>
Sample Measure(const std::string& cmdLine, const char* cls, Shown shown, Ready ready) {
  Sample s;
  std::string cmd = cmdLine;
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  const double start = NowMs();
  if (!CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    s.error = "CreateProcess failed: " + std::to_string(GetLastError());
    return s;
  }
  HWND w = nullptr;
  for (;;) {
    if ((w = process_windows::FindTopLevel(cls, pi.dwProcessId))) {
      const double now = NowMs() - start;
      if (s.shownMs < 0 && shown(w)) s.shownMs = now;
      if (s.shownMs >= 0 && ready(w)) {
        s.ms = now;
        break;
      }
    }
    if (NowMs() - start > kStartLimitMs) {
      s.error = "not ready within 30 s";
      break;
    }
    if (WaitForSingleObject(pi.hProcess, 0) == WAIT_OBJECT_0) {
      s.error = "ended before it was ready";
      break;
    }
    Sleep(1);  // polling another process's windows: nothing of ours to wait on
  }
  if (s.ms >= 0) {
    PROCESS_MEMORY_COUNTERS pmc{};
    pmc.cb = sizeof pmc;
    if (GetProcessMemoryInfo(pi.hProcess, &pmc, sizeof pmc) && pmc.PeakWorkingSetSize > 0)
      s.peak = pmc.PeakWorkingSetSize;
    else
      s.error = "peak working set not readable: " + std::to_string(GetLastError());
  }
  if (w) PostMessageA(w, WM_CLOSE, 0, 0);
  if (WaitForSingleObject(pi.hProcess, kCloseWaitMs) != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 1);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  return s;
}

double Fastest(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

struct Series {
  std::vector<double> ms, shownMs;
  SIZE_T peak = 0;
  std::string error;

  bool Add(const Sample& s) {
    if (!s.error.empty()) {
      if (error.empty()) error = s.error;
      return false;
    }
    ms.push_back(s.ms);
    shownMs.push_back(s.shownMs);
    peak = std::max(peak, s.peak);
    return true;
  }
  void Print(const char* what) const { PrintOne(what, ms); }
  void PrintShown(const char* what) const { PrintOne(what, shownMs); }
  static void PrintOne(const char* what, const std::vector<double>& v) {
    printf("%-44s median %7.1f ms (min %.1f, max %.1f, %zu runs)\n", what, Median(v), Fastest(v),
           v.empty() ? 0 : *std::max_element(v.begin(), v.end()), v.size());
  }
};

bool HasCaption(HWND w, const char* caption) {
  char text[128] = {};
  GetWindowTextA(w, text, sizeof text);
  return strcmp(text, caption) == 0;
}

// The window of the thread that has the keyboard focus: the window itself, or the child with control ID id.
bool HasFocus(HWND w, int id) {
  GUITHREADINFO gti{};
  gti.cbSize = sizeof gti;
  GetGUIThreadInfo(GetWindowThreadProcessId(w, nullptr), &gti);
  return gti.hwndFocus && (id == 0 ? gti.hwndFocus == w : GetDlgCtrlID(gti.hwndFocus) == id);
}

struct Ratios {
  double medians, fastest, pairs;
};

Ratios Compare(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> pairRatios;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) pairRatios.push_back(a[i] / b[i]);
  const double mb = Median(b), fb = Fastest(b);
  return {mb > 0 ? Median(a) / mb : 0, fb > 0 ? Fastest(a) / fb : 0, Median(pairRatios)};
}

int Fail(const std::string& why) {
  fprintf(stderr, "bench_startup: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 15;
  const int faultRuns = std::max(1, runs / 3);
  const std::string root = BuildRoot();
  const std::string app = root + "\\src\\app\\SMS.exe";
  const std::string minimal = root + "\\tools\\bench_startup\\minimal_window.exe";

  char tmp[MAX_PATH];
  GetTempPathA(MAX_PATH, tmp);
  const std::string data = std::string(tmp) + "sms_bench_data\\";
  CreateDirectoryA(data.c_str(), nullptr);
  const std::string appCmd = "\"" + app + "\" \"\" - - - \"" + data + "\"";
  const std::string minimalCmd = "\"" + minimal + "\"";
  const std::string otherCmd = argc > 2 ? "\"" + std::string(argv[2]) + "\" \"\" - - - \"" + data + "\"" : "";
  const std::string tag = std::to_string(GetCurrentProcessId());

  TSuiteSimProcess::Options live;
  live.Name = "SMS-BENCH-" + tag;
  live.Answers["DBPATH"] = data;
  live.Answers["GETJSONADRESS"] = R"({"Order":[{"Adress":[{"AdressID":4711,"AdressSmart":"Erika Mustermann"}]}]})";
  live.Answers["OFFICEMETRICS"] = "100,100";
  auto appShown = [](HWND w) { return HasCaption(w, "SMS Erika Mustermann"); };
  auto appReady = [](HWND w) { return HasFocus(w, 101); };
  auto noSuiteShown = [](HWND w) { return HasCaption(w, "SMS "); };
  auto minimalShown = [](HWND) { return true; };
  auto minimalReady = [](HWND w) { return HasFocus(w, 0); };

  // 1. The suite answers: the compose window against the minimal window, alternating so both see the same
  // machine conditions. One unmeasured start of each warms the file cache.
  Series appSeries, minSeries, otherSeries;
  {
    TSuiteSimProcess suite;
    if (!suite.Start(live)) return Fail("suite simulator did not start: " + suite.LastError());
    Measure(appCmd, "TSMSMainForm", appShown, appReady);
    Measure(minimalCmd, "TMinimalWindow", minimalShown, minimalReady);
    for (int i = 0; i < runs; ++i) {
      if (!appSeries.Add(Measure(appCmd, "TSMSMainForm", appShown, appReady))) return Fail("compose window: " + appSeries.error);
      if (!minSeries.Add(Measure(minimalCmd, "TMinimalWindow", minimalShown, minimalReady)))
        return Fail("minimal window: " + minSeries.error);
      if (!otherCmd.empty() && !otherSeries.Add(Measure(otherCmd, "TSMSMainForm", appShown, appReady)))
        return Fail("other compose window: " + otherSeries.error);
    }
  }

  // 2. The only instance accepts and never answers.
  Series hungSeries;
  {
    TSuiteSimProcess hung;
    TSuiteSimProcess::Options o = live;
    o.Name = "SMS-BENCH-HUNG-" + tag;
    o.Hang = true;
    if (!hung.Start(o)) return Fail("hung simulator did not start: " + hung.LastError());
    for (int i = 0; i < faultRuns; ++i)
      if (!hungSeries.Add(Measure(appCmd, "TSMSMainForm", noSuiteShown, appReady)))
        return Fail("compose window, hung suite: " + hungSeries.error);
  }

  // 3. Five lines naming instances that are gone, ahead of the live one.
  Series deadSeries;
  {
    std::vector<std::unique_ptr<TSuiteSimProcess>> gone;
    for (int i = 0; i < 5; ++i) {
      TSuiteSimProcess::Options o;
      o.Name = "SMS-BENCH-GONE-" + tag + "-" + std::to_string(i);
      o.NotRunning = true;
      gone.push_back(std::make_unique<TSuiteSimProcess>());
      if (!gone.back()->Start(o)) return Fail("listing simulator did not start: " + gone.back()->LastError());
    }
    TSuiteSimProcess suite;
    if (!suite.Start(live)) return Fail("suite simulator did not start: " + suite.LastError());
    for (int i = 0; i < faultRuns; ++i)
      if (!deadSeries.Add(Measure(appCmd, "TSMSMainForm", appShown, appReady)))
        return Fail("compose window, dead list lines: " + deadSeries.error);
  }

  // On a loaded machine single runs stray by hundreds of milliseconds; the fastest run of each and the
  // ratio of each adjacent pair (both started a moment apart) say more than the medians alone.
  const Ratios shown = Compare(appSeries.shownMs, minSeries.shownMs);
  const Ratios ready = Compare(appSeries.ms, minSeries.ms);
  appSeries.PrintShown("compose window shows:");
  minSeries.PrintShown("minimal window shows:");
  printf("  ratio (medians): %.2f, fastest runs: %.2f, median of adjacent pairs: %.2f\n", shown.medians,
         shown.fastest, shown.pairs);
  appSeries.Print("compose window takes input:");
  minSeries.Print("minimal window takes input:");
  printf("  ratio (medians): %.2f, fastest runs: %.2f, median of adjacent pairs: %.2f\n", ready.medians,
         ready.fastest, ready.pairs);
  printf("peak working set: compose window %.1f MB, minimal window %.1f MB\n", appSeries.peak / 1048576.0,
         minSeries.peak / 1048576.0);
  if (!otherSeries.ms.empty()) {
    const Ratios ab = Compare(appSeries.shownMs, otherSeries.shownMs);
    const Ratios abReady = Compare(appSeries.ms, otherSeries.ms);
    otherSeries.PrintShown("other compose window shows:");
    otherSeries.Print("other compose window takes input:");
    printf("this build against the other: shows %.2f (pairs), %.2f (fastest); takes input %.2f (pairs), %.2f "
           "(fastest)\n",
           ab.pairs, ab.fastest, abReady.pairs, abReady.fastest);
  }
  hungSeries.PrintShown("shows, suite accepts and never answers:");
  deadSeries.PrintShown("shows, five dead list lines first:");

  const double as = Median(appSeries.shownMs), ms = Median(minSeries.shownMs);
  const double ar = Median(appSeries.ms), mr = Median(minSeries.ms);
  printf("BENCH|start-up until the compose window shows|%.1f|%.1f|ms|ratio<=1.25\n", as, ms);
  printf("BENCH|start-up until it shows, fastest run|%.1f|%.1f|ms|ratio<=1.25\n", Fastest(appSeries.shownMs),
         Fastest(minSeries.shownMs));
  printf("BENCH|start-up until it takes input|%.1f|%.1f|ms|ratio<=1.25\n", ar, mr);
  printf("BENCH|start-up until it takes input, fastest run|%.1f|%.1f|ms|ratio<=1.25\n", Fastest(appSeries.ms),
         Fastest(minSeries.ms));
  printf("BENCH|peak working set, compose window|%.1f|%.1f|MB|value<=15\n", appSeries.peak / 1048576.0,
         minSeries.peak / 1048576.0);
  printf("BENCH|start-up, suite never answers|%.1f|%.1f|ms|value<=1500\n", Median(hungSeries.shownMs), as);
  printf("BENCH|start-up, five dead list lines|%.1f|%.1f|ms|over<=300\n", Median(deadSeries.shownMs), as);
  return 0;
}
