// Finding and photographing another process's windows: shared by the program's tests, the demo's driver
// and the start-up benchmark, which all drive a real SMS.exe from outside. Header-only, Win32 only.
#pragma once

#include <windows.h>

#include <string>

namespace process_windows {

// The build tree's root, seen from a program levelsUp folders below it (tests\app\x.exe: 2).
inline std::string BuildRoot(int levelsUp) {
  char self[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, self, MAX_PATH);
  std::string dir(self);
  for (int i = 0; i <= levelsUp; ++i) dir = dir.substr(0, dir.find_last_of('\\'));
  return dir;
}

// A visible top-level window of class cls owned by process pid (any process when pid is 0), or null.
// Callers poll this every few milliseconds while a program starts, and every request it makes is served by
// the same Wine server as the start it waits for: the server is asked for the windows of that class only,
// instead of walking every top-level window of the session and asking for each one's class and owner.
inline HWND FindTopLevel(const char* cls, DWORD pid) {
  for (HWND w = FindWindowExA(nullptr, nullptr, cls, nullptr); w; w = FindWindowExA(nullptr, w, cls, nullptr)) {
    DWORD owner = 0;
    GetWindowThreadProcessId(w, &owner);
    if ((pid == 0 || owner == pid) && IsWindowVisible(w)) return w;
  }
  return nullptr;
}

// The descendant of form with the control identifier id, or null.
inline HWND FindControl(HWND form, int id) {
  struct Search {
    int id;
    HWND found;
  } s{id, nullptr};
  EnumChildWindows(
      form,
      [](HWND w, LPARAM l) -> BOOL {
        auto* s = reinterpret_cast<Search*>(l);
        if (GetDlgCtrlID(w) == s->id) {
          s->found = w;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&s));
  return s.found;
}

// A control's text, asked of the control itself (GetWindowText does not ask another process's controls).
inline std::string ControlText(HWND w) {
  char buf[2048] = {};
  SendMessageA(w, WM_GETTEXT, sizeof buf, reinterpret_cast<LPARAM>(buf));
  return buf;
}

// Writes what the screen shows in the window's rectangle (frame included) as a 24-bit BMP file.
inline bool SaveScreenShot(HWND window, const std::string& path) {
  RECT r;
  if (!window || !GetWindowRect(window, &r)) return false;
  const int w = r.right - r.left, h = r.bottom - r.top;
  if (w <= 0 || h <= 0) return false;
  RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN | RDW_FRAME);
  BITMAPINFO bi{};
  bi.bmiHeader = {sizeof(BITMAPINFOHEADER), w, h, 1, 24, BI_RGB, 0, 0, 0, 0, 0};  // bottom-up, as BMP stores it
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HBITMAP bmp = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  bool ok = false;
  if (bmp) {
    HDC dc = CreateCompatibleDC(screen);
    HGDIOBJ old = SelectObject(dc, bmp);
    BitBlt(dc, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
    SelectObject(dc, old);
    DeleteDC(dc);
    GdiFlush();
    const DWORD stride = ((w * 3 + 3) / 4) * 4;
    BITMAPFILEHEADER fh{0x4D42, static_cast<DWORD>(sizeof fh + sizeof bi.bmiHeader + stride * h), 0, 0,
                        static_cast<DWORD>(sizeof fh + sizeof bi.bmiHeader)};
    HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f != INVALID_HANDLE_VALUE) {
      DWORD n = 0;
      ok = WriteFile(f, &fh, sizeof fh, &n, nullptr) && WriteFile(f, &bi.bmiHeader, sizeof bi.bmiHeader, &n, nullptr) &&
           WriteFile(f, bits, stride * h, &n, nullptr);
      CloseHandle(f);
    }
    DeleteObject(bmp);
  }
  ReleaseDC(nullptr, screen);
  return ok;
}

}  // namespace process_windows
