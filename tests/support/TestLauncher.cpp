// Starts one test program and passes its exit code on. Under Wine the exit status a Linux caller sees is only
// the low byte of the Windows exit code, so a crash (c0000005) or a failed start (c0000135, c0000142) would
// look like any other small number. This launcher sees the whole code and names it on stderr when the program
// did not end normally; tests/support/run_test_program.sh prints that line together with what Wine said.
//
// Usage: test_launcher.exe <program.exe> [arguments...]
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

// ctest ends a test after its own timeout (600 s); this bound only keeps the launcher from outliving it.
constexpr DWORD kMaxTestRunMs = 30 * 60 * 1000;

// The rest of our own command line after the first argument, exactly as it was given, so quoting survives.
const wchar_t* ArgumentsAfterProgramName(const wchar_t* cmd) {
  bool quoted = false;
  for (; *cmd; ++cmd) {
    if (*cmd == L'"') quoted = !quoted;
    else if (!quoted && (*cmd == L' ' || *cmd == L'\t')) break;
  }
  while (*cmd == L' ' || *cmd == L'\t') ++cmd;
  return cmd;
}

}  // namespace

int main() {
  const wchar_t* rest = ArgumentsAfterProgramName(GetCommandLineW());
  if (!*rest) {
    fprintf(stderr, "usage: test_launcher.exe <program.exe> [arguments...]\n");
    return 2;
  }
  std::wstring commandLine = rest;  // CreateProcessW may write into its command line buffer
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  // The test program and whatever it starts belong to a job that ends with this launcher. ctest ends only
  // the launcher when a test times out or the run is interrupted; without the job the test program would
  // live on, with its windows in front of the tests that follow.
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  }
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr, nullptr, &si,
                      &pi)) {
    const DWORD err = GetLastError();
    fprintf(stderr, "test_launcher: CreateProcess failed, error %lu: %ls\n", err, commandLine.c_str());
    fflush(stderr);
    return 3;
  }
  if (job && !AssignProcessToJobObject(job, pi.hProcess))
    fprintf(stderr, "test_launcher: no job for the test program, error %lu\n", GetLastError());
  ResumeThread(pi.hThread);
  CloseHandle(pi.hThread);
  DWORD code = 0;
  if (WaitForSingleObject(pi.hProcess, kMaxTestRunMs) != WAIT_OBJECT_0) {
    fprintf(stderr, "test_launcher: the test program still ran after %lu s; ended it\n", kMaxTestRunMs / 1000);
    TerminateProcess(pi.hProcess, ERROR_TIMEOUT);
    WaitForSingleObject(pi.hProcess, 5000);
    code = ERROR_TIMEOUT;
  } else if (!GetExitCodeProcess(pi.hProcess, &code)) {
    code = GetLastError();
    fprintf(stderr, "test_launcher: no exit code, error %lu\n", code);
  }
  CloseHandle(pi.hProcess);
  if (job) CloseHandle(job);  // ends what the test program left running
  // 0 is a pass and 1 a failed assertion; anything else means the program did not end on its own terms.
  if (code > 1) {
    fprintf(stderr, "test_launcher: exit code %08lx\n", code);
    fflush(stderr);
  }
  // Wine hands a Linux caller only the low byte, and c0000100 would read as 0: keep a failure a failure.
  return code <= 0xff ? static_cast<int>(code) : 0xff;
}
