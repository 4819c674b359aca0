// Helpers shared by the test executables: a private temporary folder per test, and waiting for a
// condition with a bound instead of sleeping for a guessed time.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <string>

namespace testing_support {

// A fresh folder under the system temporary path, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  // The folder path with a trailing backslash.
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + name; }

 private:
  std::string path_;
};

void RemoveTree(const std::string& folder);
void WriteFileBytes(const std::string& path, const std::string& bytes);
std::string ReadFileBytes(const std::string& path);

// Polls cond (dispatching this thread's messages) until it holds or the bound passes.
bool WaitFor(const std::function<bool()>& cond, DWORD timeoutMs = 10000);

// Sets a file's creation and write times to daysAgo days before now. Wine on Linux keeps no creation time
// of its own and reports the write time in its place, so both are set.
bool SetFileDaysAgo(const std::string& path, double daysAgo);

// Saves a picture of the window as it is on screen as a 24-bit BMP file, when SMS_SCREENSHOT_DIR is set, under
// that folder with the given name. Returns the path written, or empty.
std::string SaveWindowShot(HWND window, const std::string& name);

// Hex dump "DC 62 65" of bytes, for readable byte-exact assertions.
std::string Hex(const std::string& bytes);

}  // namespace testing_support
