// Start-up benchmark: time from process creation to a ready compose window (visible, number field
// focused, the suite's answers in the caption) with the suite simulator running, set against a minimal
// program that opens one empty window, in the same run. Also the peak working set of each.
//
//   bench_startup [runs]      (run from the build tree: it finds SMS.exe and the helpers there)
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "../common/ProcessWindows.h"
#include "../suite_sim/SuiteSimLauncher.h"

namespace {

std::string BuildRoot() { return process_windows::BuildRoot(2); }  // ...\tools\bench_startup\x.exe

double NowMs() {
  LARGE_INTEGER f, c;
  QueryPerformanceFrequency(&f);
  QueryPerformanceCounter(&c);
  return 1000.0 * static_cast<double>(c.QuadPart) / static_cast<double>(f.QuadPart);
}

HWND FindWindowOf(const char* cls, DWORD pid) { return process_windows::FindTopLevel(cls, pid); }

struct Sample {
  double ms = -1;
  SIZE_T peak = 0;
};

// ready(window) says when the window counts as ready.
template <typename Ready>
Sample Measure(const std::string& cmdLine, const char* cls, Ready ready) {
  Sample s;
  std::string cmd = cmdLine;
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  const double start = NowMs();
  if (!CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return s;
  HWND w = nullptr;
  for (;;) {
    if ((w = FindWindowOf(cls, pi.dwProcessId)) && ready(w)) {
      s.ms = NowMs() - start;
      break;
    }
    if (NowMs() - start > 30000 || WaitForSingleObject(pi.hProcess, 0) == WAIT_OBJECT_0) break;
    Sleep(1);  // polling another process's windows: nothing of ours to wait on
  }
  if (w) PostMessageA(w, WM_CLOSE, 0, 0);
  if (WaitForSingleObject(pi.hProcess, 10000) != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 1);
  PROCESS_MEMORY_COUNTERS pmc{sizeof pmc};
  if (GetProcessMemoryInfo(pi.hProcess, &pmc, sizeof pmc)) s.peak = pmc.PeakWorkingSetSize;
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  return s;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? atoi(argv[1]) : 15;
  const std::string root = BuildRoot();
  const std::string app = root + "\\src\\app\\SMS.exe";
  const std::string minimal = root + "\\tools\\bench_startup\\minimal_window.exe";

  char tmp[MAX_PATH];
  GetTempPathA(MAX_PATH, tmp);
  const std::string data = std::string(tmp) + "sms_bench_data\\";
  CreateDirectoryA(data.c_str(), nullptr);
  TSuiteSimProcess suite;
  TSuiteSimProcess::Options o;
  o.Name = "SMS-BENCH-" + std::to_string(GetCurrentProcessId());
  o.Answers["DBPATH"] = data;
  o.Answers["GETJSONADRESS"] = R"({"Order":[{"Adress":[{"AdressID":4711,"AdressSmart":"Erika Mustermann"}]}]})";
  o.Answers["OFFICEMETRICS"] = "100,100";
  if (!suite.Start(o)) {
    fprintf(stderr, "suite simulator did not start\n");
    return 1;
  }

  std::vector<double> appMs, minMs;
  SIZE_T appPeak = 0, minPeak = 0;
  auto appReady = [](HWND w) {
    char caption[128] = {};
    GetWindowTextA(w, caption, sizeof caption);
    GUITHREADINFO gti{sizeof gti};
    GetGUIThreadInfo(GetWindowThreadProcessId(w, nullptr), &gti);
    return strcmp(caption, "SMS Erika Mustermann") == 0 && gti.hwndFocus && GetDlgCtrlID(gti.hwndFocus) == 101;
  };
  auto minimalReady = [](HWND) { return true; };
  // One unmeasured start of each warms the file cache.
  Measure("\"" + app + "\" \"\" - - - \"" + data + "\"", "TSMSMainForm", appReady);
  Measure("\"" + minimal + "\"", "TMinimalWindow", minimalReady);
  for (int i = 0; i < runs; ++i) {
    // Alternate, so both see the same machine conditions.
    const Sample a = Measure("\"" + app + "\" \"\" - - - \"" + data + "\"", "TSMSMainForm", appReady);
    const Sample m = Measure("\"" + minimal + "\"", "TMinimalWindow", minimalReady);
    if (a.ms >= 0) appMs.push_back(a.ms);
    if (m.ms >= 0) minMs.push_back(m.ms);
    appPeak = std::max(appPeak, a.peak);
    minPeak = std::max(minPeak, m.peak);
  }
  const double am = Median(appMs), mm = Median(minMs);
  printf("runs: %zu compose window, %zu minimal window\n", appMs.size(), minMs.size());
  printf("start-up to ready compose window: median %.1f ms (min %.1f, max %.1f)\n", am,
         appMs.empty() ? 0 : *std::min_element(appMs.begin(), appMs.end()),
         appMs.empty() ? 0 : *std::max_element(appMs.begin(), appMs.end()));
  printf("start-up to minimal window:       median %.1f ms (min %.1f, max %.1f)\n", mm,
         minMs.empty() ? 0 : *std::min_element(minMs.begin(), minMs.end()),
         minMs.empty() ? 0 : *std::max_element(minMs.begin(), minMs.end()));
  printf("ratio (medians): %.2f\n", mm > 0 ? am / mm : 0);
  printf("peak working set: compose window %.1f MB, minimal window %.1f MB\n", appPeak / 1048576.0,
         minPeak / 1048576.0);
  return 0;
}
