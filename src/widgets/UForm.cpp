/*
 * Runs forms as modal windows with their own message loop and gives forms and panels a solid
 * coloured ground. ShowModal disables the thread's other windows, shows the form and pumps
 * messages until Close sets a result. Each key message first passes PreviewMessage, which offers
 * it to FormKeyDown, moves the focus on Tab and turns Alt plus a letter or digit into a click
 * through DispatchMnemonic. Panels pass standard controls' notifications up to their parent, so a
 * form handles controls placed on panels directly.
 */
#include "widgets/UForm.h"

#include "widgets/UFlatButton.h"

namespace widgets {

TApplication& Application() {
  static TApplication app;
  return app;
}

std::function<void(TForm&)>& TForm::ShownHook() {
  static std::function<void(TForm&)> hook;
  return hook;
}

const wchar_t* TForm::FormClass() {
  return RegisterWindowClass(L"SmsW.Form", CS_DBLCLKS);
}

TForm::~TForm() {
  if (FInModalLoop) FModalResult = mrCancel;
}

bool TForm::CreateForm(HWND owner, const std::string& caption, int clientWidth, int clientHeight, DWORD style,
                       DWORD exStyle) {
  InitCommonControls6();
  // Called before the window exists so that FBrush is ready for the first WM_CTLCOLOR messages.
  SetColor(FColor);
  RECT r{0, 0, clientWidth, clientHeight};
  // The client size is widened by the frame and caption of this style, and the window is centred:
  // a 320-wide window on a 1920-wide screen starts at x = 800.
  AdjustWindowRectEx(&r, style, FALSE, exStyle);
  const int w = r.right - r.left, h = r.bottom - r.top;
  const int x = (GetSystemMetrics(SM_CXSCREEN) - w) / 2, y = (GetSystemMetrics(SM_CYSCREEN) - h) / 2;
  // WS_VISIBLE is stripped so the window only appears through ShowModal, after FormShow has run.
  return CreateHandle(exStyle, FormClass(), caption, style & ~WS_VISIBLE, x, y, w, h, owner);
}

void TForm::SetClientSize(int width, int height) {
  if (!FHandle) return;
  RECT r{0, 0, width, height};
  AdjustWindowRectEx(&r, static_cast<DWORD>(GetWindowLongW(FHandle, GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongW(FHandle, GWL_EXSTYLE)));
  SetWindowPos(FHandle, nullptr, 0, 0, r.right - r.left, r.bottom - r.top, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

SIZE TForm::ClientSize() const {
  RECT r{};
  if (FHandle) GetClientRect(FHandle, &r);
  return SIZE{r.right, r.bottom};
}

void TForm::SetColor(COLORREF color) {
  FColor = color;
  FBrush.reset(CreateSolidBrush(color));
  Invalidate();
}

void TForm::Close(int modalResult) {
  // A result of 0 would read as mrNone and keep the loop running, so it becomes mrCancel.
  FModalResult = modalResult ? modalResult : mrCancel;
  if (FHandle) PostMessageW(FHandle, WM_NULL, 0, 0);  // wakes the loop
}

namespace {

struct DisabledWindows {
  HWND keep;
  std::vector<HWND> list;
};

BOOL CALLBACK DisableOne(HWND wnd, LPARAM lp) {
  auto* d = reinterpret_cast<DisabledWindows*>(lp);
  if (wnd != d->keep && IsWindowVisible(wnd) && IsWindowEnabled(wnd)) {
    EnableWindow(wnd, FALSE);
    d->list.push_back(wnd);
  }
  return TRUE;
}

}  // namespace

int TForm::ShowModal() {
  if (!FHandle) return mrCancel;
  // Only windows that were visible and enabled are disabled and recorded, so afterwards exactly
  // those are enabled again.
  DisabledWindows disabled{FHandle, {}};
  EnumThreadWindows(GetCurrentThreadId(), &DisableOne, reinterpret_cast<LPARAM>(&disabled));
  // Reset before showing, so a result left from an earlier run cannot end this loop at once.
  FModalResult = mrNone;
  FInModalLoop = true;
  FormShow();
  ShowWindow(FHandle, SW_SHOW);
  SetForegroundWindow(FHandle);
  if (ActiveControl && IsWindow(ActiveControl))
    ::SetFocus(ActiveControl);
  else
    ::SetFocus(FHandle);
  if (ShownHook()) {
    try {
      ShownHook()(*this);
    } catch (...) {
    }
  }
  MSG msg;
  while (FModalResult == mrNone && FHandle) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) {
      PostQuitMessage(static_cast<int>(msg.wParam));  // the program is ending; the outer loop sees it too
      break;
    }
    if (got < 0) break;
    // Keys the form handled are neither translated nor dispatched, so controls never see them.
    if (PreviewMessage(msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  FInModalLoop = false;
  // A window destroyed in the meantime is skipped.
  for (HWND w : disabled.list)
    if (IsWindow(w)) EnableWindow(w, TRUE);
  if (FHandle) {
    // Activate the owner before hiding, so activation does not jump to some other program.
    HWND owner = GetWindow(FHandle, GW_OWNER);
    if (owner && IsWindowVisible(owner)) SetActiveWindow(owner);
    ShowWindow(FHandle, SW_HIDE);
  }
  return FModalResult == mrNone ? mrCancel : FModalResult;
}

bool TForm::PreviewMessage(const MSG& msg) {
  if (msg.message != WM_KEYDOWN && msg.message != WM_SYSKEYDOWN) return false;
  // Keys aimed at windows outside this form pass through untouched.
  if (!(msg.hwnd == FHandle || IsChild(FHandle, msg.hwnd))) return false;
  const WORD key = static_cast<WORD>(msg.wParam);
  const unsigned shift = CurrentShiftState();
  if (KeyPreview && FormKeyDown(key, shift)) return true;
  // Tab is always swallowed, even when no next control is found; Shift+Tab walks backwards.
  if (key == VK_TAB && !(shift & (ssCtrl | ssAlt))) {
    HWND next = GetNextDlgTabItem(FHandle, GetFocus(), (shift & ssShift) != 0);
    if (next) ::SetFocus(next);
    return true;
  }
  // Virtual key codes for letters and digits equal their ASCII characters; when no button has the
  // mnemonic, the key goes on to normal dispatch.
  if (msg.message == WM_SYSKEYDOWN && ((key >= 'A' && key <= 'Z') || (key >= '0' && key <= '9')))
    return DispatchMnemonic(FHandle, static_cast<wchar_t>(key));
  return false;
}

// The coloured ground of forms and panels: their own background, and that of the static controls and
// buttons on them. True when msg was one of those; result then holds the answer.
static bool PaintGround(HWND wnd, UINT msg, WPARAM wParam, COLORREF color, HBRUSH brush, LRESULT& result) {
  if (msg == WM_ERASEBKGND) {
    RECT r;
    GetClientRect(wnd, &r);
    FillSolid(reinterpret_cast<HDC>(wParam), r, color);
    result = 1;
    return true;
  }
  if (msg == WM_CTLCOLORSTATIC || msg == WM_CTLCOLORBTN) {
    SetBkColor(reinterpret_cast<HDC>(wParam), color);
    result = reinterpret_cast<LRESULT>(brush);
    return true;
  }
  return false;
}

LRESULT TForm::WndProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  LRESULT ground = 0;
  if (PaintGround(FHandle, msg, wParam, FColor, static_cast<HBRUSH>(FBrush.get()), ground)) return ground;
  switch (msg) {
    case WM_CLOSE:
      // During the modal loop, closing only ends the loop with mrCancel; the window stays and
      // ShowModal hides it, so the form can still be read.
      if (FInModalLoop) {
        Close(mrCancel);
        return 0;
      }
      break;
    default:
      break;
  }
  return TWinControl::WndProc(msg, wParam, lParam);
}

bool TPanel::Create(HWND parent, int x, int y, int width, int height, COLORREF color, DWORD extraStyle) {
  FColor = color;
  FBrush.reset(CreateSolidBrush(color));
  // WS_EX_CONTROLPARENT lets Tab navigation step into the panel's children.
  return CreateHandle(WS_EX_CONTROLPARENT, RegisterWindowClass(L"SmsW.Panel", 0), "",
                      WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | extraStyle, x, y, width, height, parent);
}

void TPanel::SetColor(COLORREF color) {
  FColor = color;
  FBrush.reset(CreateSolidBrush(color));
  Invalidate();
}

LRESULT TPanel::WndProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  LRESULT ground = 0;
  if (PaintGround(FHandle, msg, wParam, FColor, static_cast<HBRUSH>(FBrush.get()), ground)) return ground;
  switch (msg) {
    case WM_COMMAND:
    case WM_NOTIFY:
    case WM_CTLCOLOREDIT:
    case WM_DRAWITEM:
    case WM_MEASUREITEM:
      // Forwarded with SendMessage, so the parent's answer, such as a brush for WM_CTLCOLOREDIT,
      // goes back to the control.
      if (HWND parent = GetParent(FHandle)) return SendMessageW(parent, msg, wParam, lParam);
      break;
    default:
      break;
  }
  return TWinControl::WndProc(msg, wParam, lParam);
}

namespace {

struct MnemonicSearch {
  wchar_t ch;
  TFlatButton* found;
};

BOOL CALLBACK FindMnemonic(HWND wnd, LPARAM lp) {
  auto* s = reinterpret_cast<MnemonicSearch*>(lp);
  auto* button = dynamic_cast<TFlatButton*>(TWinControl::FromHandle(wnd));
  // Only TFlatButton objects count. EnumChildWindows also visits the children of panels, and the
  // first visible, enabled match stops the search.
  if (button && IsWindowVisible(wnd) && IsWindowEnabled(wnd) && button->Mnemonic() == s->ch) {
    s->found = button;
    return FALSE;
  }
  return TRUE;
}

}  // namespace

bool DispatchMnemonic(HWND form, wchar_t ch) {
  // CharUpperW knows every letter of the code page (towupper of the C locale only ASCII).
  MnemonicSearch s{static_cast<wchar_t>(reinterpret_cast<UINT_PTR>(CharUpperW(reinterpret_cast<LPWSTR>(static_cast<UINT_PTR>(ch))))), nullptr};
  EnumChildWindows(form, &FindMnemonic, reinterpret_cast<LPARAM>(&s));
  if (!s.found) return false;
  s.found->Click();
  return true;
}

}  // namespace widgets
