// Stand-in for a program the shell helper starts: appends its own path and the command line it received
// to the file named by SMS_ECHO_OUT, one "path|command line" record per line.
#include <windows.h>

#include <string>

int main() {
  char out[MAX_PATH] = {};
  if (!GetEnvironmentVariableA("SMS_ECHO_OUT", out, MAX_PATH)) return 1;
  char self[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, self, MAX_PATH);
  const std::string line = std::string(self) + "|" + GetCommandLineA() + "\r\n";
  HANDLE f = CreateFileA(out, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return 2;
  DWORD written = 0;
  WriteFile(f, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  CloseHandle(f);
  return 0;
}
