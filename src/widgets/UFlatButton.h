// A flat push button with an optional picture left of its caption. It shows a frame only while the mouse
// is over it or it has the focus, reacts to click, Space and Enter, and to Alt plus the letter after the
// "&" of its caption (through its form). A picture button keeps its caption as its name for screen
// readers without drawing it (SetCaptionShown).
#pragma once

#include <functional>
#include <string>

#include "widgets/UWinControl.h"

namespace widgets {

class TFlatButton : public TPaintedControl {
 public:
  bool Create(HWND parent, int x, int y, int width, int height, const std::string& caption, UINT_PTR id = 0);
  // Takes ownership of the bitmap. The colour of its bottom-left pixel is drawn transparent.
  void SetPicture(HBITMAP picture);
  void SetColor(COLORREF face);
  // Whether the caption is drawn; the window text stays the button's name either way.
  void SetCaptionShown(bool shown);
  void Click();
  // The upper-case letter after "&" in the caption, or 0.
  wchar_t Mnemonic() const;

  std::function<void()> OnClick;

 protected:
  LRESULT WndProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

 private:
  void Paint(HDC dc) override;

  win::ScopedGdiObject FPicture;
  COLORREF FColor = GetSysColor(COLOR_BTNFACE);
  bool FHot = false;
  bool FDown = false;
  bool FCaptionShown = true;
};

// A picture on a coloured ground, drawn centred with its transparent colour left out.
class TImage : public TWinControl {
 public:
  bool Create(HWND parent, int x, int y, int width, int height);
  void SetPicture(HBITMAP picture);  // takes ownership
  void SetColor(COLORREF color);

 protected:
  LRESULT WndProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

 private:
  win::ScopedGdiObject FPicture;
  COLORREF FColor = GetSysColor(COLOR_BTNFACE);
};

// A picture from the program's bitmap resources; when the program carries none of that name, a small
// drawn stand-in for the names the dialogs use ("UICUTTEXT0", "UICOPYTEXT0", "UIPASTETEXT0", "BTNOK",
// "BTNCANCEL", "BTNCLOSE", "MSGINFO"), so every window has its pictures. The caller owns the result.
HBITMAP LoadPicture(const char* name);

// Draws a bitmap with the colour of its bottom-left pixel left out.
void DrawTransparentBitmap(HDC dc, HBITMAP bmp, int x, int y, bool disabled = false);

}  // namespace widgets
