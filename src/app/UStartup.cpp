#include "app/UStartup.h"

#include <cstring>

namespace {

struct HandOver {
  std::string payload;
  ULONGLONG deadline = 0;
  int count = 0;
};

BOOL CALLBACK SendToComposeWindow(HWND wnd, LPARAM lParam) {
  auto* handOver = reinterpret_cast<HandOver*>(lParam);
  char name[256] = {};
  GetClassNameA(wnd, name, 255);
  if (strcmp(name, kComposeWindowClass) == 0) {
    COPYDATASTRUCT cds{};
    cds.dwData = kHandOverId;
    cds.cbData = static_cast<DWORD>(handOver->payload.size() + 1);
    cds.lpData = const_cast<char*>(handOver->payload.c_str());
    // A first instance that is stuck must not take every later start down with it: the send is bounded,
    // and when the time is used up this start ends as it would after a hand-over.
    const ULONGLONG now = GetTickCount64();
    if (now >= handOver->deadline) return TRUE;
    DWORD_PTR answer = 0;
    if (SendMessageTimeoutA(wnd, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds), SMTO_NORMAL,
                            static_cast<UINT>(handOver->deadline - now), &answer))
      ++handOver->count;
  }
  return TRUE;  // every compose window gets it, not only the first
}

}  // namespace

std::vector<std::u16string> SplitCommandLine(const std::u16string& line) {
  std::vector<std::u16string> args;
  size_t i = 0;
  for (;;) {
    while (i < line.size() && line[i] <= u' ') ++i;
    if (i >= line.size()) break;
    std::u16string arg;
    bool quoted = false;
    for (; i < line.size() && (quoted || line[i] > u' '); ++i) {
      if (line[i] == u'"')
        quoted = !quoted;
      else
        arg += line[i];
    }
    args.push_back(std::move(arg));
  }
  return args;
}

int SendHandOver(const std::string& argument) {
  HandOver handOver{argument, GetTickCount64() + kHandOverTimeoutMs, 0};
  EnumWindows(SendToComposeWindow, reinterpret_cast<LPARAM>(&handOver));
  return handOver.count;
}

bool ReadHandOver(const COPYDATASTRUCT* data, std::string& text) {
  text.clear();
  if (!data || data->dwData != kHandOverId) return false;
  if (data->lpData && data->cbData > 0) {
    // The sender is another process: never read past the bytes it says it sent, zero or not.
    const char* p = static_cast<const char*>(data->lpData);
    text.assign(p, strnlen(p, data->cbData));
  }
  return true;
}

void TForeGroundThread::Start(HWND window) {
  HANDLE thread = CreateThread(nullptr, 0, Run, window, 0, nullptr);
  if (thread) CloseHandle(thread);  // the thread ends by itself
}

DWORD WINAPI TForeGroundThread::Run(LPVOID param) {
  HWND wnd = static_cast<HWND>(param);
  if (IsIconic(wnd)) ShowWindow(wnd, SW_RESTORE);
  HWND foreground = GetForegroundWindow();
  if (foreground != wnd) {
    const DWORD foreThread = GetWindowThreadProcessId(foreground, nullptr);
    const DWORD ownThread = GetWindowThreadProcessId(wnd, nullptr);
    if (AttachThreadInput(ownThread, foreThread, TRUE)) {
      BringWindowToTop(wnd);
      SetForegroundWindow(wnd);
      AttachThreadInput(ownThread, foreThread, FALSE);
    }
  }
  return 0;
}
