// Single instance per logon: the first start owns a named mutex and shows the compose window; a later start
// hands its number to every open compose window with WM_COPYDATA and ends.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

inline constexpr char kInstanceMutexName[] = "1617D97B-CB78-49D5-9330-5B595EE15064";
inline constexpr char kApplicationTitle[] = "SMS senden";
inline constexpr char kComposeWindowClass[] = "TSMSMainForm";
inline constexpr ULONG_PTR kHandOverId = 5676;

// How long a later start may wait, in all, for the open compose windows to take its number.
inline constexpr DWORD kHandOverTimeoutMs = 5000;

// The command line split into arguments (index 0 is the program) the way the suite writes it: blanks
// separate arguments, double quotes group blanks into one and are dropped, and a backslash is an ordinary
// character. By the C runtime's rules a quoted data folder with its trailing backslash, "C:\Daten\", would
// read as C:\Daten" and swallow the arguments after it; no argument of this program can hold a quote.
std::vector<std::u16string> SplitCommandLine(const std::u16string& line);

// Sends the argument (ANSI, zero-terminated, cbData = length + 1) to every top-level window of class
// "TSMSMainForm", within kHandOverTimeoutMs in all; returns how many windows took it in time.
int SendHandOver(const std::string& argument);

// The hand-over's text, read within cbData bytes: up to the first zero byte or the end of the payload,
// whichever comes first. Empty for another identifier or no payload.
bool ReadHandOver(const COPYDATASTRUCT* data, std::string& text);

// Restores the window if minimised and brings it to the foreground from a short-lived thread of its own,
// attaching to the foreground thread's input as Windows requires. The thread frees itself.
class TForeGroundThread {
 public:
  static void Start(HWND window);

 private:
  static DWORD WINAPI Run(LPVOID param);
};
