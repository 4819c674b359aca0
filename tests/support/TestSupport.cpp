/*
 * Implements the test helpers with plain Win32 calls. TempDir picks a new folder name under the
 * system temp path and hands the folder to RemoveTree on destruction. The file helpers write or
 * read a whole file in one call. WaitFor polls a condition while pumping this thread's message
 * queue, and SetFileDaysAgo and SaveWindowShot set file times and capture a window. The only state
 * the helpers share is the counter behind TempDir names.
 */
#include "support/TestSupport.h"

#include "../../tools/common/ProcessWindows.h"

#include <cstdio>
#include <stdexcept>

namespace testing_support {

TempDir::TempDir() {
  char base[MAX_PATH];
  GetTempPathA(MAX_PATH, base);
  // Shared by every TempDir in the process; InterlockedIncrement gives each folder its own number,
  // so two folders made in the same tick from different threads still get different names.
  static LONG counter = 0;
  // Loops only while the name is already taken; each pass draws a new counter value, so it moves
  // on. Any other failure throws.
  for (;;) {
    char name[MAX_PATH + 64];
    // The format ends in a backslash, which is why path() always carries one and file(name) can
    // simply append.
    snprintf(name, sizeof name, "%ssmst_%lu_%ld_%lu\\", base, GetCurrentProcessId(), InterlockedIncrement(&counter),
             GetTickCount());
    if (CreateDirectoryA(name, nullptr)) {
      path_ = name;
      return;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) throw std::runtime_error("cannot create temp dir");
  }
}

// RemoveTree ignores failed deletes, so a file still held open leaves part of the tree behind
// instead of throwing from the destructor.
TempDir::~TempDir() { RemoveTree(path_); }

void RemoveTree(const std::string& folderIn) {
  std::string folder = folderIn;
  if (!folder.empty() && folder.back() != '\\') folder += '\\';
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA((folder + "*").c_str(), &fd);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      const std::string name = fd.cFileName;
      // Skipping the self and parent entries keeps the recursion inside the folder.
      if (name == "." || name == "..") continue;
      const std::string full = folder + name;
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        // Depth first: a subfolder is emptied and removed before the listing of this folder goes
        // on.
        RemoveTree(full);
      } else {
        // A read-only file refuses DeleteFileA, so its attributes are cleared first.
        SetFileAttributesA(full.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(full.c_str());
      }
    } while (FindNextFileA(h, &fd));
    FindClose(h);
  }
  // Removed last, since RemoveDirectoryA only succeeds on an empty folder; a failure is silent.
  RemoveDirectoryA(folder.c_str());
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot write " + path);
  DWORD written = 0;
  WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(h);
}

std::string ReadFileBytes(const std::string& path) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  // A file that cannot be opened reads as "<missing>", so an assertion fails with a readable value
  // instead of an exception.
  if (h == INVALID_HANDLE_VALUE) return std::string("<missing>");
  std::string out;
  char buf[4096];
  DWORD got = 0;
  while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) out.append(buf, got);
  CloseHandle(h);
  return out;
}

bool WaitFor(const std::function<bool()>& cond, DWORD timeoutMs) {
  const DWORD start = GetTickCount();
  for (;;) {
    if (cond()) return true;
    // Unsigned subtraction stays right across a tick counter wrap; cond is asked once more at the
    // deadline so a state reached during the last wait still counts.
    if (GetTickCount() - start >= timeoutMs) return cond();
    MSG msg;
    // Dispatching keeps this thread's windows working, which a condition about them may depend on.
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
    // Waits at most 5 ms, returning earlier when a message arrives.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
  }
}

bool SetFileDaysAgo(const std::string& path, double daysAgo) {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  ULARGE_INTEGER u;
  u.LowPart = now.dwLowDateTime;
  u.HighPart = now.dwHighDateTime;
  // FILETIME counts 100 ns steps: 86400 s times 10^7 gives 864000000000 per day, so daysAgo 1.5
  // subtracts 1296000000000.
  u.QuadPart -= static_cast<ULONGLONG>(daysAgo * 864000000000.0);
  FILETIME ft{u.LowPart, u.HighPart};
  HANDLE h = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  // Creation and last write times are set; the last access time stays as it was.
  const bool ok = SetFileTime(h, &ft, nullptr, &ft) != FALSE;
  CloseHandle(h);
  return ok;
}

std::string SaveWindowShot(HWND window, const std::string& name) {
  const char* dir = getenv("SMS_SCREENSHOT_DIR");
  // Returns empty when the variable is unset or empty or there is no window; *dir also guarantees
  // path.back() below has a character.
  if (!dir || !*dir || !window) return std::string();
  std::string path = dir;
  if (path.back() != '\\' && path.back() != '/') path += '\\';
  path += name + ".bmp";
  return process_windows::SaveScreenShot(window, path) ? path : std::string();
}

std::string Hex(const std::string& bytes) {
  std::string out;
  char b[4];
  for (unsigned char c : bytes) {
    // The separator goes only between bytes; b holds " XX" and its terminator, e.g. bytes DC 62
    // give "DC 62".
    snprintf(b, sizeof b, out.empty() ? "%02X" : " %02X", c);
    out += b;
  }
  return out;
}

}  // namespace testing_support
