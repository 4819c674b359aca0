// The thin window layer every window of the program is built on. One C++ object per window; the window
// procedure is a static trampoline that finds the object through the window's user data (stored from
// lpCreateParams at WM_NCCREATE) and catches everything, so no exception ever unwinds through the
// system's message dispatch. The object owns its window: destroying the object destroys the window,
// and a window destroyed with its parent simply leaves the object without a handle.
// Text is the program's 8-bit Windows-1252 text; it is converted explicitly, so the windows show the
// same characters whatever the machine's ANSI code page is.
#pragma once

#include <windows.h>
// ScopedWin.h uses the COM initialisation calls, which WIN32_LEAN_AND_MEAN leaves out of windows.h.
#include <objbase.h>

#include <functional>
#include <string>

#include "util/ScopedWin.h"

namespace widgets {

// Windows-1252 <-> UTF-16.
std::wstring ToWide(const std::string& text);
std::string FromWide(const std::wstring& text);

// Any window's text (a standard control's too) as the program's 8-bit text, and back.
std::string WindowText(HWND wnd);
void SetWindowTextAnsi(HWND wnd, const std::string& text);
// The same in full Unicode, for text that must keep every character (the message).
std::u16string WindowTextUnicode(HWND wnd);
void SetWindowTextUnicode(HWND wnd, const std::u16string& text);

// Loads Common Controls 6 and registers its classes (list views, tooltips, ...); safe to call more than
// once. A window gets them only when created under a TVisualStylesScope.
void InitCommonControls6();

// A font by character height in pixels (Delphi's negative Height) or by point size at the screen's DPI.
HFONT CreateFontPx(const char* face, int charHeightPx, bool bold = false);
HFONT CreateFontPt(const char* face, int points, bool bold = false);
int ScreenDpi();
// The scale of the monitor a window is on (per-monitor DPI awareness), or ScreenDpi() where the system
// cannot tell.
int WindowDpi(HWND window);

// Shift state of a key message, as the key handlers receive it.
enum TShiftFlags : unsigned { ssShift = 1, ssAlt = 2, ssCtrl = 4, ssLeft = 8, ssRight = 16, ssMiddle = 32 };
unsigned CurrentShiftState();

class TWinControl {
 public:
  TWinControl() = default;
  virtual ~TWinControl();
  TWinControl(const TWinControl&) = delete;
  TWinControl& operator=(const TWinControl&) = delete;

  HWND Handle() const { return FHandle; }

  void SetBounds(int left, int top, int width, int height);
  RECT BoundsRect() const;  // in the parent's client coordinates (screen for top-level windows)
  void SetText(const std::string& text);
  std::string Text() const;
  void SetEnabled(bool enabled);
  bool Enabled() const;
  void SetVisible(bool visible);
  bool Visible() const;
  void SetFocus();
  void Invalidate();
  // The font is not owned; the creator keeps it alive as long as the window.
  void SetFont(HFONT font);
  HFONT Font() const { return FFont; }

  // The object of a window made by this layer, or null.
  static TWinControl* FromHandle(HWND wnd);

 protected:
  // Registers (once) a class of this layer with the shared trampoline.
  static const wchar_t* RegisterWindowClass(const wchar_t* name, UINT style, HCURSOR cursor = nullptr,
                                            HBRUSH background = nullptr);
  bool CreateHandle(DWORD exStyle, const wchar_t* className, const std::string& text, DWORD style, int x,
                    int y, int width, int height, HWND parent, UINT_PTR id = 0);
  // Default handling of everything a class does not handle itself.
  virtual LRESULT WndProc(UINT msg, WPARAM wParam, LPARAM lParam);
  // Called after the window is gone (WM_NCDESTROY); the handle is already cleared.
  virtual void HandleDestroyed() {}

  HWND FHandle = nullptr;
  HFONT FFont = nullptr;

 private:
  static LRESULT CALLBACK Trampoline(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam);
  bool HasNonClientArea() const;
};

// A control that draws all of itself in Paint: it paints on WM_PAINT and on WM_PRINTCLIENT (so PrintWindow
// and WM_PRINT pictures include it) and leaves the background to Paint.
class TPaintedControl : public TWinControl {
 protected:
  virtual void Paint(HDC dc) = 0;
  LRESULT WndProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
};

// Gives a control a tooltip (a common-controls tooltip owned by owner, destroyed with it). Needs the
// common controls loaded (InitCommonControls6). Returns the tooltip window, or null.
HWND AddToolTip(HWND owner, HWND control, const std::wstring& text);

// Paints a horizontal (or vertical) two-colour gradient.
void FillGradient(HDC dc, const RECT& r, COLORREF from, COLORREF to, bool horizontal);
void FillSolid(HDC dc, const RECT& r, COLORREF color);

}  // namespace widgets
