// What the smssend tests share: running smssend.exe as a script would, and a fixture with a data folder,
// a settings file written with the program's own cipher, the gateway simulator and a private temporary
// folder (the suite's service list lives there).
#pragma once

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

namespace smssend_test {

using testing_support::GatewaySim;
using testing_support::ReadFileBytes;
using testing_support::SimAnswer;
using testing_support::SimPort;
using testing_support::SimRequest;
using testing_support::TempDir;
using testing_support::WaitFor;
using testing_support::WriteFileBytes;

inline constexpr DWORD kProcessBoundMs = 60000;

inline std::wstring Widen(const std::string& ansi) {
  const int n = MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), w.data(), n);
  return w;
}

// One argument as the command line's parser reads it back: backslashes before a quote, and at the end
// before the closing quote, are doubled.
inline std::wstring QuoteArgument(const std::wstring& arg) {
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

inline std::string ProgramPath(const char* relative) { return process_windows::BuildRoot(2) + relative; }

struct RunResult {
  DWORD Code = 0xFFFF;
  std::string Out;  // bytes as written (UTF-8 into a file)
  std::string Err;
};

// Runs smssend.exe (the build's, unless another is named) with the arguments, standard input from the
// given bytes, and its output into files.
inline RunResult RunSmsSend(const TempDir& dir, const std::vector<std::wstring>& args, const std::string& input = "",
                            const std::string& program = ProgramPath("\\src\\smssend\\smssend.exe")) {
  static int run = 0;
  const std::string base = dir.file("run" + std::to_string(++run));
  WriteFileBytes(base + ".in", input);
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE in = CreateFileA((base + ".in").c_str(), GENERIC_READ, FILE_SHARE_READ, &sa, OPEN_EXISTING, 0, nullptr);
  HANDLE out = CreateFileA((base + ".out").c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, 0, nullptr);
  HANDLE err = CreateFileA((base + ".err").c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, 0, nullptr);
  std::wstring cmd = L"\"" + Widen(program) + L"\"";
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

inline std::string Utf8(const std::wstring& w) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

inline std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const size_t p = text.find(from);
  if (p != std::string::npos) text.replace(p, from.size(), to);
  return text;
}

// The log files directly in a folder.
inline std::vector<std::string> LogFiles(const std::string& folder) {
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

}  // namespace smssend_test
