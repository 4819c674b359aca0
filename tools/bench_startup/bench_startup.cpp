// Start-up benchmark: time from process creation to a ready compose window (visible, number field
// focused, the suite's answers in the caption), set against a minimal program that opens one empty window
// in the same run; the peak working set of both; and the start-up when the suite fails its users: one
// instance that accepts and never answers, and five list lines naming instances that are gone, ahead of
// the live one.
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
  double ms = -1;     // -1: never ready
  SIZE_T peak = 0;    // 0: could not be read
  std::string error;  // why the sample failed
};

// Starts cmdLine and waits until its window of class cls is ready(window). The peak working set is read
// while the process is still alive, right before it is asked to close: once it has ended there is nothing
// left to read.
template <typename Ready>
Sample Measure(const std::string& cmdLine, const char* cls, Ready ready) {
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
    if ((w = process_windows::FindTopLevel(cls, pi.dwProcessId)) && ready(w)) {
      s.ms = NowMs() - start;
      break;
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

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

struct Series {
  std::vector<double> ms;
  SIZE_T peak = 0;
  std::string error;

  bool Add(const Sample& s) {
    if (!s.error.empty()) {
      if (error.empty()) error = s.error;
      return false;
    }
    ms.push_back(s.ms);
    peak = std::max(peak, s.peak);
    return true;
  }
  void Print(const char* what) const {
    printf("%-44s median %7.1f ms (min %.1f, max %.1f, %zu runs)\n", what, Median(ms),
           ms.empty() ? 0 : *std::min_element(ms.begin(), ms.end()),
           ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()), ms.size());
  }
};

bool ReadyWithCaption(HWND w, const char* caption) {
  char text[128] = {};
  GetWindowTextA(w, text, sizeof text);
  GUITHREADINFO gti{};
  gti.cbSize = sizeof gti;
  GetGUIThreadInfo(GetWindowThreadProcessId(w, nullptr), &gti);
  return strcmp(text, caption) == 0 && gti.hwndFocus && GetDlgCtrlID(gti.hwndFocus) == 101;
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
  auto appReady = [](HWND w) { return ReadyWithCaption(w, "SMS Erika Mustermann"); };
  auto noSuiteReady = [](HWND w) { return ReadyWithCaption(w, "SMS "); };
  auto minimalReady = [](HWND) { return true; };

  // 1. The suite answers: the compose window against the minimal window, alternating so both see the same
  // machine conditions. One unmeasured start of each warms the file cache.
  Series appSeries, minSeries, otherSeries;
  {
    TSuiteSimProcess suite;
    if (!suite.Start(live)) return Fail("suite simulator did not start: " + suite.LastError());
    Measure(appCmd, "TSMSMainForm", appReady);
    Measure(minimalCmd, "TMinimalWindow", minimalReady);
    for (int i = 0; i < runs; ++i) {
      if (!appSeries.Add(Measure(appCmd, "TSMSMainForm", appReady))) return Fail("compose window: " + appSeries.error);
      if (!minSeries.Add(Measure(minimalCmd, "TMinimalWindow", minimalReady)))
        return Fail("minimal window: " + minSeries.error);
      if (!otherCmd.empty() && !otherSeries.Add(Measure(otherCmd, "TSMSMainForm", appReady)))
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
      if (!hungSeries.Add(Measure(appCmd, "TSMSMainForm", noSuiteReady)))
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
      if (!deadSeries.Add(Measure(appCmd, "TSMSMainForm", appReady)))
        return Fail("compose window, dead list lines: " + deadSeries.error);
  }

  const double am = Median(appSeries.ms), mm = Median(minSeries.ms);
  // On a loaded machine single runs stray by hundreds of milliseconds; the fastest run of each and the
  // ratio of each adjacent pair (both started a moment apart) say more than the medians alone.
  const double af = *std::min_element(appSeries.ms.begin(), appSeries.ms.end());
  const double mf = *std::min_element(minSeries.ms.begin(), minSeries.ms.end());
  std::vector<double> pairRatios;
  for (size_t i = 0; i < appSeries.ms.size() && i < minSeries.ms.size(); ++i)
    pairRatios.push_back(appSeries.ms[i] / minSeries.ms[i]);
  const double hm = Median(hungSeries.ms), dm = Median(deadSeries.ms);
  appSeries.Print("start-up to ready compose window:");
  minSeries.Print("start-up to minimal window:");
  printf("ratio (medians): %.2f, fastest runs: %.2f, median of adjacent pairs: %.2f\n", mm > 0 ? am / mm : 0,
         mf > 0 ? af / mf : 0, Median(pairRatios));
  printf("peak working set: compose window %.1f MB, minimal window %.1f MB\n", appSeries.peak / 1048576.0,
         minSeries.peak / 1048576.0);
  if (!otherSeries.ms.empty()) {
    std::vector<double> abRatios;
    for (size_t i = 0; i < appSeries.ms.size() && i < otherSeries.ms.size(); ++i)
      abRatios.push_back(appSeries.ms[i] / otherSeries.ms[i]);
    otherSeries.Print("start-up to ready compose window, other:");
    printf("this build against the other: median of adjacent pairs %.2f, fastest runs %.2f\n", Median(abRatios),
           af / *std::min_element(otherSeries.ms.begin(), otherSeries.ms.end()));
  }
  hungSeries.Print("start-up, suite accepts and never answers:");
  deadSeries.Print("start-up, five dead list lines first:");

  printf("BENCH|start-up to ready compose window|%.1f|%.1f|ms|ratio<=1.25\n", am, mm);
  printf("BENCH|start-up to ready compose window, fastest run|%.1f|%.1f|ms|ratio<=1.25\n", af, mf);
  printf("BENCH|peak working set, compose window|%.1f|%.1f|MB|value<=15\n", appSeries.peak / 1048576.0,
         minSeries.peak / 1048576.0);
  printf("BENCH|start-up, suite never answers|%.1f|%.1f|ms|value<=1500\n", hm, am);
  printf("BENCH|start-up, five dead list lines|%.1f|%.1f|ms|over<=300\n", dm, am);
  return 0;
}
