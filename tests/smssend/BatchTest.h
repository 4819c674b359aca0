// What the smssend --batch tests share: a fixture with a list beside its journal and smssend set up for
// smstrade at the gateway simulator, and a started smssend.exe that a test can stop or kill.
#pragma once

#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "SmsSendTest.h"

namespace batch_test {

using namespace smssend_test;

using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;
using testing_support::MakeAnswer;
using testing_support::ModeAnswer;

// smstrade's answer for an accepted message.
inline SimAnswer Accepted() { return MakeAnswer(200, "100", "text/plain"); }

// The value of a query key in a request path ("to", "message").
inline std::string QueryValue(const std::string& path, const std::string& key) {
  const size_t q = path.find('?');
  size_t from = q == std::string::npos ? path.size() : q + 1;
  while (from < path.size()) {
    size_t end = path.find('&', from);
    if (end == std::string::npos) end = path.size();
    const std::string pair = path.substr(from, end - from);
    if (pair.rfind(key + "=", 0) == 0) return pair.substr(key.size() + 1);
    from = end + 1;
  }
  return std::string();
}

// A started smssend.exe whose output goes into files, for the tests that stop or kill it. A console it gets
// (CREATE_NEW_CONSOLE) stays hidden.
class Started {
 public:
  Started(const TempDir& dir, const std::vector<std::wstring>& args, DWORD flags) {
    static int run = 0;
    base_ = dir.file("started" + std::to_string(++run));
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE out = CreateFileA((base_ + ".out").c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                             CREATE_ALWAYS, 0, nullptr);
    HANDLE err = CreateFileA((base_ + ".err").c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                             CREATE_ALWAYS, 0, nullptr);
    std::wstring cmd = L"\"" + Widen(ProgramPath("\\src\\smssend\\smssend.exe")) + L"\"";
    for (const std::wstring& a : args) cmd += L" " + QuoteArgument(a);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_HIDE;
    si.hStdInput = nullptr;
    si.hStdOutput = out;
    si.hStdError = err;
    started_ = CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr, &si, &pi_) != FALSE;
    CloseHandle(out);
    CloseHandle(err);
    if (started_) CloseHandle(pi_.hThread);
  }
  ~Started() {
    if (!started_) return;
    if (WaitForSingleObject(pi_.hProcess, 0) == WAIT_TIMEOUT) {
      TerminateProcess(pi_.hProcess, 0xDEAD);
      WaitForSingleObject(pi_.hProcess, kProcessBoundMs);
    }
    CloseHandle(pi_.hProcess);
  }
  bool ok() const { return started_; }
  DWORD pid() const { return pi_.dwProcessId; }
  // Waits up to ms for the end; false when it still runs.
  bool Wait(DWORD ms) const { return WaitForSingleObject(pi_.hProcess, ms) == WAIT_OBJECT_0; }
  void Kill() const {
    TerminateProcess(pi_.hProcess, 0xDEAD);
    WaitForSingleObject(pi_.hProcess, kProcessBoundMs);
  }
  DWORD Code() const {
    DWORD code = 0xFFFF;
    GetExitCodeProcess(pi_.hProcess, &code);
    return code;
  }
  std::string Out() const { return ReadFileBytes(base_ + ".out"); }
  std::string Err() const { return ReadFileBytes(base_ + ".err"); }

 private:
  std::string base_;
  PROCESS_INFORMATION pi_{};
  bool started_ = false;
};

class Batch : public SmsSend {
 protected:
  void SetUp() override {
    SmsSend::SetUp();
    if (IsSkipped()) return;
    WriteSettings("smstrade API", "kunde1", "geheim", Host(SimPort::Http));
  }
  std::string ListFile() const { return io.file("termine.csv"); }
  std::string JournalFile() const { return ListFile() + ".journal.txt"; }
  void WriteList(const std::string& bytes) const { WriteFileBytes(ListFile(), bytes); }
  std::vector<std::wstring> BatchArgs(std::vector<std::wstring> more = {}) const {
    std::vector<std::wstring> args = {L"--batch", Widen(ListFile())};
    args.insert(args.end(), more.begin(), more.end());
    return Args(args);
  }
  // The numbers ("to") of the requests that arrived, in order.
  std::vector<std::string> Recipients() const {
    std::vector<std::string> to;
    for (const SimRequest& r : sim.Requests()) to.push_back(QueryValue(r.path, "to"));
    return to;
  }
};

}  // namespace batch_test
