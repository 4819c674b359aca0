// Starts and stops suite_sim.exe from a test or a demo program.
//
//   TSuiteSimProcess sim;
//   TSuiteSimOptions o;
//   o.Name = "SMS-TEST-A";
//   o.Answers["DBPATH"] = "C:\\Data\\";
//   ASSERT_TRUE(sim.Start(o));   // returns once the pipe is served and the list file names it
//   ...
//   sim.Stop();                  // or let the destructor do it; the name leaves the list file
//
// The simulator inherits this process's environment: set TMP and TEMP first to keep its service list file
// out of the user's real temporary folder. It is found through the environment variable SMS_SUITE_SIM or
// as tools\suite_sim\suite_sim.exe in a folder above the running program (the build tree's layout).
#pragma once

#include <windows.h>

#include <map>
#include <string>

class TSuiteSimProcess {
 public:
  struct Options {
    std::string Name;                            // pipe name
    std::map<std::string, std::string> Answers;  // COMMAND -> DATA; SERVERPROCESS defaults to Name, #8, our PID
    std::string ServerProcessPid;                // for the default SERVERPROCESS answer instead of our PID
    bool Register = true;                        // add the name to the service list file
    std::string LogFile;                         // one line per request: COMMAND|INDEX|SYNC|DATA
    int FailFirst = 0;                           // connections dropped without an answer at first
    std::string AnswersFile;                     // lines COMMAND=DATA, read before Answers
    bool Hang = false;                           // accepts and reads every request, never answers
    bool NotRunning = false;                     // only listed: no pipe is served under the name
  };

  TSuiteSimProcess() = default;
  ~TSuiteSimProcess() { Stop(); }
  TSuiteSimProcess(const TSuiteSimProcess&) = delete;
  TSuiteSimProcess& operator=(const TSuiteSimProcess&) = delete;

  // Starts the simulator and waits (bounded) until it serves its pipe. False when it did not start, ended
  // early or was not ready in time; LastError() says why.
  bool Start(const Options& o, DWORD timeoutMs = 15000) {
    Stop();
    const std::string exe = ExePath();
    if (exe.empty()) return Fail("suite_sim.exe not found");
    static LONG counter = 0;
    const std::string tag = std::to_string(GetCurrentProcessId()) + "_" + std::to_string(InterlockedIncrement(&counter)) +
                            "_" + std::to_string(GetTickCount());
    const std::string readyName = "Local\\SuiteSimReady_" + tag;
    stopName_ = "Local\\SuiteSimStop_" + tag;
    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, readyName.c_str());
    stop_ = CreateEventA(nullptr, TRUE, FALSE, stopName_.c_str());
    if (!ready || !stop_) {
      if (ready) CloseHandle(ready);
      return Fail("cannot create events");
    }

    std::string cmd = Quote(exe) + " --name " + Quote(o.Name) + " --ready " + Quote(readyName) + " --stop " +
                      Quote(stopName_);
    if (!o.AnswersFile.empty()) cmd += " --answers " + Quote(o.AnswersFile);
    for (const auto& [command, data] : o.Answers) cmd += " --answer " + Quote(command + "=" + data);
    if (!o.ServerProcessPid.empty()) cmd += " --serverprocess-pid " + Quote(o.ServerProcessPid);
    if (!o.Register) cmd += " --no-list";
    if (!o.LogFile.empty()) cmd += " --log " + Quote(o.LogFile);
    if (o.FailFirst > 0) cmd += " --fail-first " + std::to_string(o.FailFirst);
    if (o.Hang) cmd += " --hang";
    if (o.NotRunning) cmd += " --not-running";

    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // No console and no inherited handles: a simulator must never hold the test runner's output pipe.
    if (!CreateProcessA(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr, nullptr, &si,
                        &pi)) {
      CloseHandle(ready);
      return Fail("CreateProcess failed: " + std::to_string(GetLastError()));
    }
    CloseHandle(pi.hThread);
    process_ = pi.hProcess;
    pid_ = pi.dwProcessId;
    const HANDLE waits[2] = {ready, process_};
    const DWORD r = WaitForMultipleObjects(2, waits, FALSE, timeoutMs);
    CloseHandle(ready);
    if (r == WAIT_OBJECT_0) return true;
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    Stop();
    return Fail(r == WAIT_OBJECT_0 + 1 ? "suite_sim ended with code " + std::to_string(code)
                                       : std::string("suite_sim not ready in time"));
  }

  // Asks the simulator to end and waits for it (bounded; then it is ended by force).
  void Stop() {
    if (stop_) SetEvent(stop_);
    if (process_) {
      if (WaitForSingleObject(process_, 15000) != WAIT_OBJECT_0) {
        TerminateProcess(process_, 1);
        WaitForSingleObject(process_, 5000);
      }
      GetExitCodeProcess(process_, &exitCode_);
      CloseHandle(process_);
      process_ = nullptr;
    }
    if (stop_) {
      CloseHandle(stop_);
      stop_ = nullptr;
    }
    pid_ = 0;
  }

  bool Running() const { return process_ && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT; }
  DWORD ProcessId() const { return pid_; }
  DWORD ExitCode() const { return exitCode_; }
  const std::string& LastError() const { return error_; }

  static std::string ExePath() {
    char env[MAX_PATH];
    const DWORD n = GetEnvironmentVariableA("SMS_SUITE_SIM", env, MAX_PATH);
    if (n > 0 && n < MAX_PATH && GetFileAttributesA(env) != INVALID_FILE_ATTRIBUTES) return env;
    char module[MAX_PATH];
    const DWORD m = GetModuleFileNameA(nullptr, module, MAX_PATH);
    if (m == 0 || m >= MAX_PATH) return std::string();
    std::string dir(module, m);
    for (int up = 0; up < 5; ++up) {
      const size_t slash = dir.find_last_of('\\');
      if (slash == std::string::npos) break;
      dir.resize(slash);
      const std::string candidate = dir + "\\tools\\suite_sim\\suite_sim.exe";
      if (GetFileAttributesA(candidate.c_str()) != INVALID_FILE_ATTRIBUTES) return candidate;
    }
    return std::string();
  }

 private:
  bool Fail(const std::string& why) {
    error_ = why;
    return false;
  }

  // One argument as the C runtime's command-line parser reads it back.
  static std::string Quote(const std::string& arg) {
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : arg) {
      if (c == '\\') {
        ++backslashes;
        continue;
      }
      if (c == '"') {
        out.append(backslashes * 2 + 1, '\\');
      } else {
        out.append(backslashes, '\\');
      }
      backslashes = 0;
      out += c;
    }
    out.append(backslashes * 2, '\\');
    return out + "\"";
  }

  HANDLE process_ = nullptr;
  HANDLE stop_ = nullptr;
  std::string stopName_;
  DWORD pid_ = 0;
  DWORD exitCode_ = 0;
  std::string error_;
};
