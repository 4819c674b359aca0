// Plays a newcomer's first session with the tool when there is no one at the screen: type a message,
// press Send, watch the busy overlay and the success picture, send one message with an emoji and one with
// a typographic apostrophe (the counter names the character that makes them Unicode), start the tool
// again, open the history, try a number that cannot be right (refused before anything is sent) and one
// the gateway refuses (its code explained). Saves a screenshot of each step.
//
//   demo_driver <SMS.exe> <data folder> <screenshot folder> <number>
//   demo_driver --password <plain>     prints the password as the settings file stores it
#include <windows.h>

#include <cstdio>
#include <functional>
#include <string>

#include "../common/ProcessWindows.h"
#include "settings/UPasswordCipher.h"

namespace {

FILE* gLog = stdout;

void Say(const char* text) {
  fprintf(gLog, "%s\n", text);
  fflush(gLog);
}

bool WaitFor(const std::function<bool()>& cond, DWORD timeoutMs) {
  const DWORD start = GetTickCount();
  while (!cond()) {
    if (GetTickCount() - start > timeoutMs) return false;
    Sleep(50);  // another process's window: nothing of ours to wait on
  }
  return true;
}

HWND FindTop(const char* cls, DWORD pid) { return process_windows::FindTopLevel(cls, pid); }
HWND Control(HWND form, int id) { return process_windows::FindControl(form, id); }

// The screen as it is, cut to the window's rectangle (frame included), as a 24-bit BMP.
void Shot(HWND w, const std::string& folder, const char* name) {
  RedrawWindow(w, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN | RDW_FRAME);
  Sleep(300);  // let the other process finish painting what it was told to
  process_windows::SaveScreenShot(w, folder + "\\" + name + ".bmp");
  fprintf(gLog, "screenshot %s\n", name);
  fflush(gLog);
}

PROCESS_INFORMATION Start(const std::string& exe, const std::string& number, const std::string& dataFolder) {
  std::string cmd = "\"" + exe + "\" \"" + number + "\" - - - \"" + dataFolder + "\"";
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
  return pi;
}

void Type(HWND field, const std::string& text) {
  SendMessageA(field, WM_SETFOCUS, 0, 0);
  for (unsigned char c : text) {
    if (c == '\n') {
      PostMessageA(field, WM_CHAR, '\r', 0);
    } else {
      PostMessageA(field, WM_CHAR, c, 0);
    }
  }
  Sleep(200);
}

// Typing in full Unicode: a character outside the Basic Multilingual Plane arrives as its two halves.
void TypeUnicode(HWND field, const std::wstring& text) {
  SendMessageW(field, WM_SETFOCUS, 0, 0);
  for (wchar_t c : text) PostMessageW(field, WM_CHAR, c, 0);
  Sleep(200);
}

// A window's text as UTF-8, as the log file holds every line.
std::string Utf8Text(HWND w) {
  wchar_t text[1024] = {};
  SendMessageW(w, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text));
  char line[4096] = {};
  WideCharToMultiByte(CP_UTF8, 0, text, -1, line, sizeof line, nullptr, nullptr);
  return line;
}

// Sends one typed message from a fresh compose window and waits until the window closed after its
// success picture; the compose screenshot shows the counter.
bool SendTyped(const std::string& exe, const std::string& number, const std::string& data,
               const std::string& shots, const std::wstring& text, const char* shot) {
  PROCESS_INFORMATION pi = Start(exe, number, data);
  HWND w = nullptr;
  if (!pi.hProcess || !WaitFor([&] { return (w = FindTop("TSMSMainForm", pi.dwProcessId)) != nullptr; }, 30000))
    return false;
  Sleep(500);
  HWND m = Control(w, 102);
  SetWindowTextW(m, L"");
  TypeUnicode(m, text);
  Shot(w, shots, shot);
  fprintf(gLog, "the counter says: %s\n", Utf8Text(Control(w, 104)).c_str());
  PostMessageA(m, WM_KEYDOWN, VK_F5, 0);
  const bool closed = WaitForSingleObject(pi.hProcess, 30000) == WAIT_OBJECT_0;
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  return closed;
}

// A click at a point of a window's client area, as the mouse would make it.
void Click(HWND w, int x, int y) {
  PostMessageA(w, WM_MOUSEMOVE, 0, MAKELPARAM(x, y));
  PostMessageA(w, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
  PostMessageA(w, WM_LBUTTONUP, 0, MAKELPARAM(x, y));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && strcmp(argv[1], "--password") == 0) {
    printf("%s\n", EncodePassword(argv[2], kPasswordKey).c_str());
    return 0;
  }
  if (argc < 5) {
    fprintf(stderr, "usage: demo_driver <SMS.exe> <data folder> <screenshot folder> <number>\n");
    return 2;
  }
  const std::string exe = argv[1], data = argv[2], shots = argv[3], number = argv[4];
  if (FILE* f = fopen((shots + "\\driver.log").c_str(), "w")) gLog = f;
  constexpr int kNumber = 101, kMessage = 102, kError = 103;

  Say("starting the tool with a number");
  PROCESS_INFORMATION pi = Start(exe, number, data);
  HWND w = nullptr;
  if (!pi.hProcess || !WaitFor([&] { return (w = FindTop("TSMSMainForm", pi.dwProcessId)) != nullptr; }, 30000)) {
    Say("the compose window did not appear");
    return 1;
  }
  Sleep(500);
  HWND m = Control(w, kMessage);
  SetWindowTextA(m, "");
  Type(m, "Hallo Erika,\nwir sehen uns morgen um 10 Uhr.   Grüße!");
  Shot(w, shots, "1-compose");
  Say("pressing Send (F5)");
  PostMessageA(m, WM_KEYDOWN, VK_F5, 0);
  // The greyed overlay covers the window while the gateway works (the simulator answers after a pause).
  HWND overlay = nullptr;
  WaitFor([&] {
    overlay = FindWindowExW(w, nullptr, L"TSMSOverlayImage", nullptr);
    return overlay && IsWindowVisible(overlay);
  }, 5000);
  Shot(w, shots, "2-sending");
  // The success picture follows once the gateway has answered.
  WaitFor([&] { return !IsWindowVisible(m); }, 20000);
  Shot(w, shots, "3-success");
  if (WaitForSingleObject(pi.hProcess, 20000) != WAIT_OBJECT_0) {
    Say("the window did not close after the success picture");
    return 1;
  }
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  Say("the tool closed itself after the success picture");

  Say("sending a message with an emoji");
  if (!SendTyped(exe, number, data, shots, L"Bis morgen \U0001F600", "4-emoji")) Say("the emoji message was not sent");
  Say("sending a message with a typographic apostrophe");
  if (!SendTyped(exe, number, data, shots, L"Geht\u2019s morgen um 10 Uhr?", "5-apostrophe"))
    Say("the apostrophe message was not sent");

  Say("starting the tool again and opening the history");
  pi = Start(exe, "0000", data);  // "0000" is no number: the window refuses it below
  if (!pi.hProcess || !WaitFor([&] { return (w = FindTop("TSMSMainForm", pi.dwProcessId)) != nullptr; }, 30000)) {
    Say("the compose window did not appear the second time");
    return 1;
  }
  Sleep(500);
  // The history link sits at the bottom left; its text starts after the label's border.
  RECT client;
  GetClientRect(w, &client);
  POINT at{30, client.bottom - 24};
  ClientToScreen(w, &at);
  HWND link = WindowFromPoint(at);
  ScreenToClient(link, &at);
  Click(link, at.x, at.y);
  HWND history = nullptr;
  if (WaitFor([&] { return (history = FindTop("THistorie", pi.dwProcessId)) != nullptr; }, 10000)) {
    Sleep(800);
    Shot(history, shots, "6-history");
    PostMessageA(history, WM_CLOSE, 0, 0);
  } else {
    Say("the history window did not appear");
  }
  Say("sending to a number that cannot be right");
  m = Control(w, kMessage);
  PostMessageA(m, WM_KEYDOWN, VK_F5, 0);
  HWND fe = Control(w, kError);
  if (WaitFor([&] { return IsWindowVisible(fe) != FALSE; }, 30000)) {
    Shot(w, shots, "7-number-refused");
    fprintf(gLog, "the red strip says: %s\n", Utf8Text(fe).c_str());
  } else {
    Say("no error strip appeared");
  }
  Say("sending to a number the gateway refuses");
  HWND numberField = Control(w, kNumber);
  SetWindowTextA(numberField, "0171 0000000");
  SetWindowTextA(fe, "");
  PostMessageA(m, WM_KEYDOWN, VK_F5, 0);
  if (WaitFor([&] { return process_windows::ControlText(fe).find("SMSTrade") != std::string::npos; }, 30000)) {
    Shot(w, shots, "8-gateway-error");
    fprintf(gLog, "the red strip says: %s\n", Utf8Text(fe).c_str());
  } else {
    Say("the gateway's refusal did not show");
  }
  PostMessageA(w, WM_CLOSE, 0, 0);
  WaitForSingleObject(pi.hProcess, 10000);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  Say("done");
  if (gLog != stdout) fclose(gLog);
  return 0;
}
