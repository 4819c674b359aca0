/*
 * Converts between the program's 8-bit text and UTF-16 through a fixed code page, and supplies the
 * window base class with its helpers. RegisterWindowClass points each class at the static
 * Trampoline and CreateHandle passes the object as the creation parameter; at WM_NCCREATE
 * Trampoline stores it in the window's user data and sets FHandle, and each later message goes to
 * the virtual WndProc. At WM_NCDESTROY the link is cut and HandleDestroyed runs; the destructor
 * cuts the link first, so that hook never runs from there.
 */
#include "widgets/UWinControl.h"

#include <commctrl.h>

#include <map>
#include <mutex>
#include <vector>

#include "util/ULazyDll.h"
#include "util/UVisualStyles.h"

namespace widgets {

namespace {
constexpr UINT kCodePage = 1252;
}

std::wstring ToWide(const std::string& text) {
  // Empty text returns before either call; otherwise the first call, with no buffer, gives the
  // UTF-16 length and the second fills a buffer of exactly that size.
  if (text.empty()) return std::wstring();
  const int n = MultiByteToWideChar(kCodePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(kCodePage, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string FromWide(const std::wstring& text) {
  if (text.empty()) return std::string();
  const int n =
      WideCharToMultiByte(kCodePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(kCodePage, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

void InitCommonControls6() {
  static std::once_flag once;
  // call_once runs the initialisation once per process, also when several threads arrive together.
  std::call_once(once, [] {
    // The first call loads the library, and loads version 6 only while its manifest is active; later
    // calls and the classes it registers stay with that version.
    TVisualStylesScope visualStyles;
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES | ICC_LINK_CLASS};
    InitCommonControlsEx(&icc);
  });
}

int ScreenDpi() {
  win::ScopedGetDc dc(nullptr);
  return dc.get() ? GetDeviceCaps(dc.get(), LOGPIXELSY) : 96;
}

int WindowDpi(HWND window) {
  // Looked up, not imported: systems before Windows 10 have no such function and scale every monitor alike.
  using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
  static const auto getDpiForWindow = LoadSystemFunction<GetDpiForWindowFn>("user32.dll", "GetDpiForWindow");
  const UINT dpi = getDpiForWindow ? getDpiForWindow(window) : 0;
  // A result of 0, from a missing function or from the function itself, falls back to the screen's
  // DPI.
  return dpi ? static_cast<int>(dpi) : ScreenDpi();
}

HFONT CreateFontPx(const char* face, int charHeightPx, bool bold) {
  LOGFONTW lf{};
  // A negative height asks GDI for the character height rather than the cell height.
  lf.lfHeight = -charHeightPx;
  lf.lfWeight = bold ? FW_BOLD : FW_NORMAL;
  lf.lfCharSet = DEFAULT_CHARSET;
  lf.lfQuality = DEFAULT_QUALITY;
  const std::wstring w = ToWide(face);
  // The structure was zeroed and at most LF_FACESIZE - 1 characters are copied, so the last one
  // stays a terminator.
  wcsncpy(lf.lfFaceName, w.c_str(), LF_FACESIZE - 1);
  return CreateFontIndirectW(&lf);
}

HFONT CreateFontPt(const char* face, int points, bool bold) {
  // Points are 1/72 inch: 9 points at 96 DPI give 9 * 96 / 72 = 12 pixels, at 120 DPI 15.
  return CreateFontPx(face, MulDiv(points, ScreenDpi(), 72), bold);
}

unsigned CurrentShiftState() {
  unsigned s = 0;
  // GetKeyState is negative while the key is down, as of the message being handled; Shift with
  // Ctrl gives 1 | 4 = 5.
  if (GetKeyState(VK_SHIFT) < 0) s |= ssShift;
  if (GetKeyState(VK_MENU) < 0) s |= ssAlt;
  if (GetKeyState(VK_CONTROL) < 0) s |= ssCtrl;
  if (GetKeyState(VK_LBUTTON) < 0) s |= ssLeft;
  if (GetKeyState(VK_RBUTTON) < 0) s |= ssRight;
  if (GetKeyState(VK_MBUTTON) < 0) s |= ssMiddle;
  return s;
}

TWinControl::~TWinControl() {
  if (FHandle) {
    // The object is going away: messages of the destruction must not reach its (already partly
    // destroyed) handlers, so the window is detached first.
    SetWindowLongPtrW(FHandle, GWLP_USERDATA, 0);
    HWND wnd = FHandle;
    FHandle = nullptr;
    // With the user data already 0, the destruction's messages reach DefWindowProcW through
    // Trampoline, so HandleDestroyed is not called from here.
    DestroyWindow(wnd);
  }
}

TWinControl* TWinControl::FromHandle(HWND wnd) {
  if (!wnd) return nullptr;
  wchar_t cls[64];
  // Only windows whose class name starts with SmsW. are taken as this layer's, so another window's
  // user data is never read as an object.
  if (!GetClassNameW(wnd, cls, 64) || wcsncmp(cls, L"SmsW.", 5) != 0) return nullptr;
  return reinterpret_cast<TWinControl*>(GetWindowLongPtrW(wnd, GWLP_USERDATA));
}

const wchar_t* TWinControl::RegisterWindowClass(const wchar_t* name, UINT style, HCURSOR cursor, HBRUSH background) {
  static std::mutex lock;
  static std::map<std::wstring, bool> registered;
  std::lock_guard<std::mutex> guard(lock);
  // operator[] adds a false entry for a new name; a failed registration leaves it false so the
  // next call tries again, and a class that already exists counts as registered.
  if (!registered[name]) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = style;
    wc.lpfnWndProc = &TWinControl::Trampoline;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = cursor ? cursor : LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.hbrBackground = background;
    wc.lpszClassName = name;
    if (RegisterClassExW(&wc) || GetLastError() == ERROR_CLASS_ALREADY_EXISTS) registered[name] = true;
  }
  return name;
}

bool TWinControl::CreateHandle(DWORD exStyle, const wchar_t* className, const std::string& text, DWORD style, int x,
                               int y, int width, int height, HWND parent, UINT_PTR id) {
  // The returned handle is not needed: Trampoline sets FHandle at WM_NCCREATE and clears it at
  // WM_NCDESTROY, so FHandle tells whether a window exists afterwards.
  CreateWindowExW(exStyle, className, ToWide(text).c_str(), style, x, y, width, height, parent,
                  reinterpret_cast<HMENU>(id), GetModuleHandleW(nullptr), this);
  return FHandle != nullptr;
}

LRESULT TWinControl::WndProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_NCPAINT && !HasNonClientArea()) return 0;
  // The font is recorded and the message still goes on to DefWindowProcW; WM_GETFONT is answered
  // from the record.
  if (msg == WM_SETFONT) FFont = reinterpret_cast<HFONT>(wParam);
  if (msg == WM_GETFONT) return reinterpret_cast<LRESULT>(FFont);
  return DefWindowProcW(FHandle, msg, wParam, lParam);
}

bool TWinControl::HasNonClientArea() const {
  // A window without frame, caption or scroll bars has nothing outside its client area, yet the system
  // still asks it to paint that nothing: the default handling gets a window DC for it, which under Wine
  // costs a server round trip per panel, label and button each time the window is shown.
  RECT window{}, client{};
  // If either size cannot be read, the window counts as having a non-client area, so the default
  // painting still runs.
  if (!GetWindowRect(FHandle, &window) || !GetClientRect(FHandle, &client)) return true;
  // Client coordinates start at 0,0, so the client's right and bottom are its size: a 100x30
  // window with a 100x30 client has nothing outside it.
  return window.right - window.left != client.right || window.bottom - window.top != client.bottom;
}

LRESULT TPaintedControl::WndProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(FHandle, &ps);
      Paint(dc);
      EndPaint(FHandle, &ps);
      return 0;
    }
    case WM_PRINTCLIENT:
      Paint(reinterpret_cast<HDC>(wParam));
      return 0;
    case WM_ERASEBKGND:
      // Reporting the background as erased stops the system filling it before Paint, which covers
      // the whole client itself.
      return 1;
  }
  return TWinControl::WndProc(msg, wParam, lParam);
}

LRESULT CALLBACK TWinControl::Trampoline(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  TWinControl* self = nullptr;
  if (msg == WM_NCCREATE) {
    self = static_cast<TWinControl*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    SetWindowLongPtrW(wnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    if (self) self->FHandle = wnd;
  } else {
    // Messages before WM_NCCREATE, and any after the user data was cleared, find no object and get
    // the default handling below.
    self = reinterpret_cast<TWinControl*>(GetWindowLongPtrW(wnd, GWLP_USERDATA));
  }
  if (!self) return DefWindowProcW(wnd, msg, wParam, lParam);
  LRESULT result = 0;
  try {
    result = self->WndProc(msg, wParam, lParam);
  } catch (...) {
    // A failing handler loses its own effect but never the message loop.
    result = msg == WM_NCCREATE ? FALSE : DefWindowProcW(wnd, msg, wParam, lParam);
  }
  // Runs after WndProc, so the object still handles WM_NCDESTROY itself before losing its handle;
  // exceptions from HandleDestroyed are swallowed like those above.
  if (msg == WM_NCDESTROY) {
    SetWindowLongPtrW(wnd, GWLP_USERDATA, 0);
    self->FHandle = nullptr;
    try {
      self->HandleDestroyed();
    } catch (...) {
    }
  }
  return result;
}

void TWinControl::SetBounds(int left, int top, int width, int height) {
  if (FHandle) MoveWindow(FHandle, left, top, width, height, TRUE);
}

RECT TWinControl::BoundsRect() const {
  RECT r{};
  if (!FHandle) return r;
  GetWindowRect(FHandle, &r);
  // Only a child is mapped into its parent's client coordinates; for other windows GetParent may
  // give an owner, so they keep screen coordinates.
  HWND parent = (GetWindowLongW(FHandle, GWL_STYLE) & WS_CHILD) ? GetParent(FHandle) : nullptr;
  if (parent) MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

std::string WindowText(HWND wnd) {
  if (!wnd) return std::string();
  // One extra character for the terminator; the resize keeps only the characters GetWindowTextW
  // reports as copied.
  std::wstring w(static_cast<size_t>(GetWindowTextLengthW(wnd)) + 1, L'\0');
  w.resize(static_cast<size_t>(GetWindowTextW(wnd, w.data(), static_cast<int>(w.size()))));
  return FromWide(w);
}

void SetWindowTextAnsi(HWND wnd, const std::string& text) {
  if (wnd) SetWindowTextW(wnd, ToWide(text).c_str());
}

std::u16string WindowTextUnicode(HWND wnd) {
  if (!wnd) return std::u16string();
  std::u16string w(static_cast<size_t>(GetWindowTextLengthW(wnd)) + 1, u'\0');
  w.resize(static_cast<size_t>(GetWindowTextW(wnd, reinterpret_cast<wchar_t*>(w.data()), static_cast<int>(w.size()))));
  return w;
}

void SetWindowTextUnicode(HWND wnd, const std::u16string& text) {
  if (wnd) SetWindowTextW(wnd, reinterpret_cast<const wchar_t*>(text.c_str()));
}

void TWinControl::SetText(const std::string& text) { widgets::SetWindowTextAnsi(FHandle, text); }

std::string TWinControl::Text() const { return WindowText(FHandle); }

void TWinControl::SetEnabled(bool enabled) {
  if (FHandle) EnableWindow(FHandle, enabled);
}
bool TWinControl::Enabled() const { return FHandle && IsWindowEnabled(FHandle); }
void TWinControl::SetVisible(bool visible) {
  if (FHandle) ShowWindow(FHandle, visible ? SW_SHOW : SW_HIDE);
}
bool TWinControl::Visible() const { return FHandle && (GetWindowLongW(FHandle, GWL_STYLE) & WS_VISIBLE); }
void TWinControl::SetFocus() {
  if (FHandle) ::SetFocus(FHandle);
}
void TWinControl::Invalidate() {
  if (FHandle) InvalidateRect(FHandle, nullptr, TRUE);
}
void TWinControl::SetFont(HFONT font) {
  // FFont is set even without a handle, so a font given before creation is still what Font
  // returns.
  FFont = font;
  if (FHandle) SendMessageW(FHandle, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
}

HWND AddToolTip(HWND owner, HWND control, const std::wstring& text) {
  TVisualStylesScope visualStyles;
  HWND tip = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX,
                             CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, owner, nullptr,
                             GetModuleHandleW(nullptr), nullptr);
  if (!tip) return nullptr;
  TTTOOLINFOW info{};
  info.cbSize = TTTOOLINFOW_V1_SIZE;
  // TTF_IDISHWND makes uId the control's handle, and TTF_SUBCLASS lets the tooltip see the
  // control's mouse messages itself.
  info.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  info.hwnd = GetParent(control) ? GetParent(control) : owner;
  info.uId = reinterpret_cast<UINT_PTR>(control);
  info.lpszText = const_cast<LPWSTR>(text.c_str());
  // A tool that cannot be added leaves no tooltip window behind.
  if (!SendMessageW(tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&info))) {
    DestroyWindow(tip);
    return nullptr;
  }
  return tip;
}

void FillSolid(HDC dc, const RECT& r, COLORREF color) {
  const COLORREF old = SetBkColor(dc, color);
  // ExtTextOutW with ETO_OPAQUE and no text only fills the rectangle with the background colour;
  // the old colour is restored afterwards.
  ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &r, nullptr, 0, nullptr);
  SetBkColor(dc, old);
}

void FillGradient(HDC dc, const RECT& r, COLORREF from, COLORREF to, bool horizontal) {
  const int span = horizontal ? r.right - r.left : r.bottom - r.top;
  if (span <= 0) return;
  for (int p = 0; p < span; ++p) {
    // Dividing by span - 1 makes the last line exactly the to colour: span 3 from 0 to 255 gives
    // 0, 127 and 255, while a span of 1 draws only from.
    const int den = span > 1 ? span - 1 : 1;
    auto mix = [&](int a, int b) { return a + (b - a) * p / den; };
    const COLORREF c = RGB(mix(GetRValue(from), GetRValue(to)), mix(GetGValue(from), GetGValue(to)),
                           mix(GetBValue(from), GetBValue(to)));
    const RECT line = horizontal ? RECT{r.left + p, r.top, r.left + p + 1, r.bottom}
                                 : RECT{r.left, r.top + p, r.right, r.top + p + 1};
    FillSolid(dc, line, c);
  }
}

}  // namespace widgets
