/*
 * A window showing sent messages in a rich edit field. Open creates and shows it, and FormCreate
 * builds the field. FormShow posts kLoadMessage, so LoadHistory runs from the message loop once
 * the window is visible. LoadHistory turns the log entries into RTF and streams it in through
 * StreamRtf. Escape closes the window both from the field, through the RichEditKeys subclass, and
 * from the window itself; WM_CLOSE destroys the window.
 */
#include "history/UHistorie.h"

#include <commctrl.h>
#include <richedit.h>

#include "history/USentLog.h"
#include "util/UVisualStyles.h"
#include "widgets/UAccessible.h"

namespace {

int Scaled(int px) { return MulDiv(px, widgets::ScreenDpi(), 96); }

// Cursor into the RTF text that persists between callback calls.
struct RtfSource {
  const std::string* text;
  size_t pos;
};

// Copies up to size bytes per call; for example, 10000 bytes with a 4096-byte buffer arrive as
// 4096, 4096, 1808 and then 0, which ends the stream. Returning 0 reports no error.
DWORD CALLBACK StreamRtf(DWORD_PTR cookie, LPBYTE buffer, LONG size, LONG* done) {
  auto* src = reinterpret_cast<RtfSource*>(cookie);
  const size_t n = std::min<size_t>(static_cast<size_t>(size), src->text->size() - src->pos);
  memcpy(buffer, src->text->data() + src->pos, n);
  src->pos += n;
  *done = static_cast<LONG>(n);
  return 0;
}

}  // namespace

THistorie* THistorie::Open(const std::string& folder, int x, int y) {
  auto* h = new THistorie();
  h->FFolder = folder;
  // Static, so the class is registered only on the first Open.
  static const wchar_t* cls = RegisterWindowClass(L"THistorie", CS_DBLCLKS, LoadCursor(nullptr, IDC_ARROW),
                                                  reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1));
  const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
  // The client area is 349 by 453 at 96 DPI; AdjustWindowRectEx turns it into the outer size.
  RECT r{0, 0, Scaled(349), Scaled(453)};
  AdjustWindowRectEx(&r, style, FALSE, WS_EX_DLGMODALFRAME);
  if (!h->CreateHandle(WS_EX_DLGMODALFRAME, cls, "Gesendet", style, x, y, r.right - r.left, r.bottom - r.top,
                       nullptr)) {
    // On failure the object is freed and null is returned, so callers must check the result.
    delete h;
    return nullptr;
  }
  h->FormCreate();
  h->FormShow();
  ShowWindow(h->Handle(), SW_SHOW);
  return h;
}

THistorie::~THistorie() {
  if (FFontHandle) DeleteObject(FFontHandle);
}

void THistorie::FormCreate() {
  // The rich edit field and its scroll bar with visual styles where the system has them, as in the setup.
  TVisualStylesScope visualStyles;
  LoadLibraryA("Msftedit.dll");  // stays loaded for the process; the class lives in it
  FFontHandle = widgets::CreateFontPx("Tahoma", Scaled(12));
  SetFont(FFontHandle);
  RECT rc;
  GetClientRect(FHandle, &rc);
  FR = CreateWindowExW(0, MSFTEDIT_CLASS, L"",
                       WS_CHILD | WS_VISIBLE | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN, 0, 0,
                       rc.right, rc.bottom, FHandle, nullptr, GetModuleHandleA(nullptr), nullptr);
  if (FR) {
    // Event mask 0 means the field sends no notifications to this window.
    SendMessageW(FR, EM_SETEVENTMASK, 0, 0);
    SendMessageW(FR, EM_AUTOURLDETECT, FALSE, 0);
    // The focused field receives the keys, not the window, so Escape has to be caught on the
    // field.
    SetWindowSubclass(FR, RichEditKeys, 1, reinterpret_cast<DWORD_PTR>(this));
    widgets::SetAccessibleName(FR, L"Gesendete SMS");  // the window has no label, only its caption
  }
}

void THistorie::FormShow() {
  // Filled after it is on screen, so the window appears at once however many messages there are.
  PostMessageW(FHandle, kLoadMessage, 0, 0);
}

void THistorie::LoadHistory() {
  // Set before the early return, so it is true even when nothing was loaded.
  FLoaded = true;
  if (FFolder.empty() || !FR) return;
  const std::string rtf = BuildHistoryRtf(LoadLogEntries(FFolder));
  RtfSource src{&rtf, 0};
  EDITSTREAM es{reinterpret_cast<DWORD_PTR>(&src), 0, StreamRtf};
  // Redraw is off while streaming, and the caret is moved to the start, so the text appears in one
  // go from the top.
  SendMessageW(FR, WM_SETREDRAW, FALSE, 0);
  SendMessageW(FR, EM_STREAMIN, SF_RTF, reinterpret_cast<LPARAM>(&es));
  SendMessageW(FR, EM_SETSEL, 0, 0);
  SendMessageW(FR, WM_SETREDRAW, TRUE, 0);
  InvalidateRect(FR, nullptr, TRUE);
}

LRESULT CALLBACK THistorie::RichEditKeys(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                         DWORD_PTR data) {
  if (msg == WM_KEYDOWN && wParam == VK_ESCAPE) {
    // Posted rather than handled at once, so the parent is not destroyed while the field is still
    // processing its own message.
    PostMessageW(GetParent(wnd), WM_CLOSE, 0, 0);
    return 0;
  }
  // The subclass is removed on the field's last message.
  if (msg == WM_NCDESTROY) RemoveWindowSubclass(wnd, RichEditKeys, id);
  return DefSubclassProc(wnd, msg, wParam, lParam);
}

LRESULT THistorie::WndProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case kLoadMessage:
      LoadHistory();
      return 0;
    case WM_KEYDOWN:
      if (wParam == VK_ESCAPE) {
        PostMessageW(FHandle, WM_CLOSE, 0, 0);
        return 0;
      }
      break;
    case WM_SETFOCUS:
      // Focus given to the window is passed on to the field.
      if (FR) ::SetFocus(FR);
      return 0;
    case WM_CLOSE:
      DestroyWindow(FHandle);
      return 0;
  }
  return TWinControl::WndProc(msg, wParam, lParam);
}
