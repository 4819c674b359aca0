/*
 * Draws and drives owner-painted buttons and pictures. TFlatButton keeps three flags: FHot follows
 * the mouse through WM_MOUSEMOVE and WM_MOUSELEAVE, FDown follows the left button under capture,
 * and FCaptionShown decides whether Paint draws the text. Each change calls Invalidate, so Paint
 * redraws from those flags. TImage paints a centred bitmap on a solid ground. Both use
 * DrawTransparentBitmap, and LoadPicture supplies bitmaps from resources or, for a fixed set of
 * names, draws them itself.
 */
#include "widgets/UFlatButton.h"

#include <oleacc.h>

#include <cstring>

#include "widgets/UAccessible.h"

namespace widgets {

bool TFlatButton::Create(HWND parent, int x, int y, int width, int height, const std::string& caption, UINT_PTR id) {
  return CreateHandle(0, RegisterWindowClass(L"SmsW.FlatButton", CS_DBLCLKS), caption,
                      WS_CHILD | WS_VISIBLE | WS_TABSTOP, x, y, width, height, parent, id);
}

void TFlatButton::SetPicture(HBITMAP picture) {
  FPicture.reset(picture);
  Invalidate();
}

void TFlatButton::SetColor(COLORREF face) {
  FColor = face;
  Invalidate();
}

void TFlatButton::SetCaptionShown(bool shown) {
  FCaptionShown = shown;
  Invalidate();
}

void TFlatButton::Click() {
  if (OnClick) OnClick();
}

wchar_t TFlatButton::Mnemonic() const {
  const std::wstring t = ToWide(Text());
  for (size_t i = 0; i + 1 < t.size(); ++i) {
    if (t[i] == L'&') {
      if (t[i + 1] == L'&') {
        ++i;
        continue;
      }
      // CharUpperW, given a pointer whose high word is zero, upper-cases the single character in
      // its low word and returns it the same way. A doubled '&' is skipped as a literal ampersand,
      // and a '&' in the last position is never examined because the loop stops one short.
      return static_cast<wchar_t>(reinterpret_cast<UINT_PTR>(CharUpperW(reinterpret_cast<LPWSTR>(static_cast<UINT_PTR>(t[i + 1])))));
    }
  }
  return 0;
}

void TFlatButton::Paint(HDC dc) {
  RECT r;
  GetClientRect(FHandle, &r);
  const bool enabled = IsWindowEnabled(FHandle);
  const bool focused = GetFocus() == FHandle;
  // Pressed and under the mouse, the face is darkened to nine tenths per channel, e.g. RGB(200,
  // 100, 50) becomes RGB(180, 90, 45); pressed but dragged off, it shows the normal face.
  FillSolid(dc, r, FDown && FHot ? RGB(GetRValue(FColor) * 9 / 10, GetGValue(FColor) * 9 / 10, GetBValue(FColor) * 9 / 10)
                                 : FColor);
  if (enabled && (FHot || focused || FDown)) {
    win::ScopedGdiObject pen(CreatePen(PS_SOLID, 1, FDown && FHot ? RGB(64, 64, 64) : RGB(128, 128, 128)));
    win::ScopedSelect sp(dc, pen.get());
    win::ScopedSelect sb(dc, GetStockObject(NULL_BRUSH));
    Rectangle(dc, r.left, r.top, r.right, r.bottom);
  }

  const std::wstring caption = FCaptionShown ? ToWide(Text()) : std::wstring();
  win::ScopedSelect sf(dc, FFont ? static_cast<HGDIOBJ>(FFont) : GetStockObject(DEFAULT_GUI_FONT));
  RECT tr{};
  // An empty caption measures zero wide, so with the caption hidden the picture alone is centred
  // and no gap is added.
  DrawTextW(dc, caption.c_str(), -1, &tr, DT_CALCRECT | DT_SINGLELINE);
  const int textW = tr.right - tr.left;
  BITMAP bm{};
  int picW = 0, picH = 0;
  if (FPicture && GetObjectW(FPicture.get(), sizeof bm, &bm)) {
    picW = bm.bmWidth;
    picH = bm.bmHeight;
  }
  const int gap = picW && textW ? 4 : 0;
  const int offset = FDown && FHot ? 1 : 0;
  // Picture, gap and text are centred as one block. In a client 80 wide with a 16-wide picture and
  // 40-wide text, x is (80 - 60) / 2 = 10, so the picture sits at 10 and the text at 30. The
  // one-pixel offset makes a held button look pushed in.
  int x = (r.right - (picW + gap + textW)) / 2 + offset;
  if (picW) {
    DrawTransparentBitmap(dc, static_cast<HBITMAP>(FPicture.get()), x, (r.bottom - picH) / 2 + offset, !enabled);
    x += picW + gap;
  }
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, GetSysColor(enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
  RECT text{x, r.top + offset, x + textW, r.bottom + offset};
  DrawTextW(dc, caption.c_str(), -1, &text, DT_SINGLELINE | DT_VCENTER | DT_LEFT);
  if (focused) {
    RECT fr = r;
    InflateRect(&fr, -3, -3);
    DrawFocusRect(dc, &fr);
  }
}

LRESULT TFlatButton::WndProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_GETOBJECT: {
      LRESULT result = 0;
      if (AnswerGetObject(FHandle, wParam, lParam, std::wstring(), ROLE_SYSTEM_PUSHBUTTON, result)) return result;
      break;
    }
    case WM_GETDLGCODE: {
      // Enter presses the focused button itself; the windows have no default button to send it to.
      const auto* key = reinterpret_cast<const MSG*>(lParam);
      if (key && key->message == WM_KEYDOWN && key->wParam == VK_RETURN) return DLGC_WANTMESSAGE;
      return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
    }
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
    case WM_ENABLE:
    case WM_SETTEXT: {
      // The base handling runs first, then the repaint, so the frame and focus rectangle show the
      // new focus, enabled state or text.
      const LRESULT r = TPaintedControl::WndProc(msg, wParam, lParam);
      Invalidate();
      return r;
    }
    case WM_MOUSEMOVE: {
      // Leave tracking is armed once per entry; WM_MOUSELEAVE clears FHot, so the next move arms
      // it again.
      if (!FHot) {
        FHot = true;
        TRACKMOUSEEVENT tme{sizeof tme, TME_LEAVE, FHandle, 0};
        TrackMouseEvent(&tme);
        Invalidate();
      }
      return 0;
    }
    case WM_MOUSELEAVE:
      FHot = false;
      Invalidate();
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      FDown = true;
      FHot = true;
      // Capture keeps the button-up coming here even when it is released outside the button.
      SetCapture(FHandle);
      ::SetFocus(FHandle);
      Invalidate();
      return 0;
    case WM_LBUTTONUP: {
      const bool wasDown = FDown;
      FDown = false;
      ReleaseCapture();
      RECT r;
      GetClientRect(FHandle, &r);
      // The coordinates go through short so that, under capture, positions left of or above the
      // button come out negative and fail the hit test.
      const POINT pt{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
      Invalidate();
      // A click needs both the press and the release on the button; a release elsewhere only pops
      // it back up.
      if (wasDown && PtInRect(&r, pt)) Click();
      return 0;
    }
    case WM_CAPTURECHANGED:
      // Losing capture to another window cancels a press without clicking.
      FDown = false;
      Invalidate();
      return 0;
    case WM_KEYDOWN:
      if (wParam == VK_SPACE || wParam == VK_RETURN) {
        Click();
        return 0;
      }
      break;
    default:
      break;
  }
  return TPaintedControl::WndProc(msg, wParam, lParam);
}

bool TImage::Create(HWND parent, int x, int y, int width, int height) {
  return CreateHandle(0, RegisterWindowClass(L"SmsW.Image", 0), "", WS_CHILD | WS_VISIBLE, x, y, width, height, parent);
}

void TImage::SetPicture(HBITMAP picture) {
  FPicture.reset(picture);
  Invalidate();
}

void TImage::SetColor(COLORREF color) {
  FColor = color;
  Invalidate();
}

LRESULT TImage::WndProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  // WM_PAINT fills the whole client itself, so erasing is reported as done and the ground is not
  // drawn twice.
  if (msg == WM_ERASEBKGND) return 1;
  if (msg == WM_PAINT) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(FHandle, &ps);
    RECT r;
    GetClientRect(FHandle, &r);
    FillSolid(dc, r, FColor);
    BITMAP bm{};
    if (FPicture && GetObjectW(FPicture.get(), sizeof bm, &bm))
      DrawTransparentBitmap(dc, static_cast<HBITMAP>(FPicture.get()), (r.right - bm.bmWidth) / 2,
                            (r.bottom - bm.bmHeight) / 2);
    EndPaint(FHandle, &ps);
    return 0;
  }
  return TWinControl::WndProc(msg, wParam, lParam);
}

void DrawTransparentBitmap(HDC dc, HBITMAP bmp, int x, int y, bool disabled) {
  BITMAP bm{};
  if (!bmp || !GetObjectW(bmp, sizeof bm, &bm)) return;
  win::ScopedDc mem(CreateCompatibleDC(dc));
  win::ScopedSelect sel(mem.get(), bmp);
  // Read through the memory DC the bitmap is selected into; TransparentBlt then skips every pixel
  // of exactly this colour.
  const COLORREF key = GetPixel(mem.get(), 0, bm.bmHeight - 1);
  // An enabled picture is copied in one TransparentBlt; a disabled one goes pixel by pixel,
  // painting each non-key pixel in the grey-text colour.
  if (!disabled) {
    TransparentBlt(dc, x, y, bm.bmWidth, bm.bmHeight, mem.get(), 0, 0, bm.bmWidth, bm.bmHeight, key);
    return;
  }
  // Disabled: the picture's shape in grey.
  for (int py = 0; py < bm.bmHeight; ++py)
    for (int px = 0; px < bm.bmWidth; ++px)
      if (GetPixel(mem.get(), px, py) != key) SetPixel(dc, x + px, y + py, GetSysColor(COLOR_GRAYTEXT));
}

namespace {

constexpr COLORREF kKey = RGB(255, 0, 255);

// A 16 x 16 picture drawn with GDI; the bottom-left pixel stays the transparent key colour.
HBITMAP DrawnPicture(const char* name) {
  static const char* const known[] = {"UICUTTEXT0", "UICOPYTEXT0", "UIPASTETEXT0", "BTNOK",
                                      "BTNCANCEL", "BTNCLOSE", "MSGINFO"};
  bool isKnown = false;
  // The name must match one of the known pictures exactly; any other name gives no bitmap, so
  // LoadPicture returns nullptr for it.
  for (const char* k : known) isKnown = isKnown || !strcmp(k, name);
  if (!isKnown) return nullptr;
  win::ScopedGetDc screen(nullptr);
  HBITMAP bmp = CreateCompatibleBitmap(screen.get(), 16, 16);
  if (!bmp) return nullptr;
  win::ScopedDc dc(CreateCompatibleDC(screen.get()));
  win::ScopedSelect sel(dc.get(), bmp);
  RECT all{0, 0, 16, 16};
  // The whole bitmap starts in the key colour, so everything the shapes leave uncovered drops out
  // when drawn.
  FillSolid(dc.get(), all, kKey);
  auto pen = [&](COLORREF c, int w) { return win::ScopedGdiObject(CreatePen(PS_SOLID, w, c)); };
  auto brush = [&](COLORREF c) { return win::ScopedGdiObject(CreateSolidBrush(c)); };
  HDC d = dc.get();
  if (!strcmp(name, "UICUTTEXT0")) {
    auto p = pen(RGB(40, 40, 40), 1);
    win::ScopedSelect sp(d, p.get());
    win::ScopedSelect sb(d, GetStockObject(NULL_BRUSH));
    MoveToEx(d, 4, 1, nullptr);
    LineTo(d, 10, 10);
    MoveToEx(d, 11, 1, nullptr);
    LineTo(d, 5, 10);
    auto blade = pen(RGB(0, 64, 160), 2);
    win::ScopedSelect sp2(d, blade.get());
    Ellipse(d, 2, 9, 7, 14);
    Ellipse(d, 9, 9, 14, 14);
  } else if (!strcmp(name, "UICOPYTEXT0")) {
    auto p = pen(RGB(40, 40, 40), 1);
    auto b = brush(RGB(255, 255, 255));
    win::ScopedSelect sp(d, p.get());
    win::ScopedSelect sb(d, b.get());
    Rectangle(d, 1, 1, 10, 12);
    Rectangle(d, 5, 4, 15, 15);
    for (int yy = 7; yy < 13; yy += 2) {
      MoveToEx(d, 7, yy, nullptr);
      LineTo(d, 13, yy);
    }
  } else if (!strcmp(name, "UIPASTETEXT0")) {
    auto p = pen(RGB(40, 40, 40), 1);
    auto board = brush(RGB(190, 140, 70));
    auto paper = brush(RGB(255, 255, 255));
    win::ScopedSelect sp(d, p.get());
    {
      win::ScopedSelect sb(d, board.get());
      Rectangle(d, 1, 2, 12, 15);
    }
    win::ScopedSelect sb(d, paper.get());
    Rectangle(d, 6, 6, 15, 15);
    Rectangle(d, 4, 1, 9, 4);
  } else if (!strcmp(name, "BTNOK")) {
    auto p = pen(RGB(0, 140, 0), 3);
    win::ScopedSelect sp(d, p.get());
    MoveToEx(d, 2, 8, nullptr);
    LineTo(d, 6, 12);
    LineTo(d, 13, 3);
  } else if (!strcmp(name, "BTNCANCEL") || !strcmp(name, "BTNCLOSE")) {
    auto p = pen(RGB(200, 30, 30), 3);
    win::ScopedSelect sp(d, p.get());
    MoveToEx(d, 3, 3, nullptr);
    LineTo(d, 12, 12);
    MoveToEx(d, 12, 3, nullptr);
    LineTo(d, 3, 12);
  } else {  // MSGINFO
    auto p = pen(RGB(0, 90, 200), 1);
    auto b = brush(RGB(0, 110, 220));
    win::ScopedSelect sp(d, p.get());
    win::ScopedSelect sb(d, b.get());
    Ellipse(d, 1, 1, 15, 15);
    RECT dot{7, 4, 9, 6}, bar{7, 7, 9, 12};
    FillSolid(d, dot, RGB(255, 255, 255));
    FillSolid(d, bar, RGB(255, 255, 255));
  }
  // Shapes may reach the bottom-left corner; resetting that pixel keeps the key colour where
  // DrawTransparentBitmap reads it.
  SetPixel(d, 0, 15, kKey);
  return bmp;
}

}  // namespace

HBITMAP LoadPicture(const char* name) {
  // A bitmap resource of the same name wins; a drawn picture is made only when loading it fails.
  HBITMAP own = static_cast<HBITMAP>(LoadImageA(GetModuleHandleW(nullptr), name, IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
  return own ? own : DrawnPicture(name);
}

}  // namespace widgets
