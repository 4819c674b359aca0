/*
 * Makes the greyed pictures that cover the window: CaptureWindow paints the window into a 24-bit
 * top-down DIB section, and Desaturate then pulls each pixel of it towards grey in place, row by
 * row, through DesaturatePixels and DesaturateTerm.
 */
#include "app/USendFlow.h"

int DesaturateTerm(int difference, int amount) {
  const int num = difference * amount;
  constexpr int den = 255;
  // C++ division truncates towards zero, so a negative product is corrected to floor division:
  // -300 gives q = -1, r = -45, then r = 210, q = -2, and the rounding below lifts it back to -1.
  int q = num / den;
  int r = num % den;
  if (r < 0) {  // floor division
    r += den;
    --q;
  }
  if (2 * r > den || (2 * r == den && (q & 1))) ++q;
  return q;
}

void DesaturatePixels(uint8_t* bgr, size_t pixelCount, int amount) {
  for (size_t i = 0; i < pixelCount; ++i, bgr += 3) {
    const int b = bgr[0], g = bgr[1], r = bgr[2];
    const int grey = (77 * r + 150 * g + 28 * b) / 256;
    bgr[0] = static_cast<uint8_t>(grey + DesaturateTerm(b - grey, amount));
    bgr[1] = static_cast<uint8_t>(grey + DesaturateTerm(g - grey, amount));
    bgr[2] = static_cast<uint8_t>(grey + DesaturateTerm(r - grey, amount));
  }
}

namespace {

using PrintWindowFn = BOOL(WINAPI*)(HWND, HDC, UINT);
constexpr UINT kPrintFullContent = 2;  // PW_RENDERFULLCONTENT: child windows and composed content too

}  // namespace

HBITMAP CaptureWindow(HWND window, bool clientOnly) {
  // PrintWindow is looked up at run time, so its absence gives null instead of a failed start.
  const auto printWindow =
      reinterpret_cast<PrintWindowFn>(GetProcAddress(GetModuleHandleA("user32.dll"), "PrintWindow"));
  if (!printWindow) return nullptr;
  RECT r;
  if (!GetWindowRect(window, &r)) return nullptr;
  const int w = r.right - r.left, h = r.bottom - r.top;
  if (w <= 0 || h <= 0) return nullptr;
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = w;
  // A negative height makes the section top-down, so the first row in memory is the window's top
  // row.
  bi.bmiHeader.biHeight = -h;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 24;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bmp = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bmp) return nullptr;
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, bmp);
  const BOOL ok = printWindow(window, dc, (clientOnly ? PW_CLIENTONLY : 0) | kPrintFullContent);
  if (ok && IsWindowVisible(window) && GetAncestor(window, GA_ROOT) == GetForegroundWindow()) {
    // Some platforms print only the window itself and leave its child controls out. The window is in
    // front and on screen when the send flow captures it, so the screen holds exactly the picture wanted.
    POINT origin{r.left, r.top};
    if (clientOnly) ClientToScreen(window, &origin);
    HDC screen = GetDC(nullptr);
    BitBlt(dc, 0, 0, w, h, screen, origin.x, origin.y, SRCCOPY);
    ReleaseDC(nullptr, screen);
  }
  SelectObject(dc, old);
  DeleteDC(dc);
  // On failure the section is freed here; on success the caller owns the returned bitmap.
  if (!ok) {
    DeleteObject(bmp);
    return nullptr;
  }
  // Flushes pending GDI drawing so the bits are complete before anyone reads them directly.
  GdiFlush();
  return bmp;
}

void Desaturate(HBITMAP dib, int amount) {
  DIBSECTION ds{};
  // Anything but a 24-bit DIB section with bits is left untouched.
  if (!dib || GetObjectA(dib, sizeof ds, &ds) != sizeof ds || ds.dsBm.bmBitsPixel != 24 || !ds.dsBm.bmBits) return;
  GdiFlush();
  auto* row = static_cast<uint8_t*>(ds.dsBm.bmBits);
  // Rows are padded to bmWidthBytes, a multiple of 4, so the walk steps by that and not by width
  // times 3.
  for (int y = 0; y < ds.dsBm.bmHeight; ++y, row += ds.dsBm.bmWidthBytes)
    DesaturatePixels(row, static_cast<size_t>(ds.dsBm.bmWidth), amount);
}
