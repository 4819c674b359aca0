/*
 * Shows a modal notice with a Close button, or a question with Ja and Nein, over the program's
 * other windows. The message text becomes label HTML with a capped number of lines.
 * PlaceOnWorkMonitor centres the box on the monitor of the active window or the main form before
 * it is shown. FormShow then sizes the box to the label, lays out the button row and pulls the box
 * to the foreground, and WndProc keeps it in front while its modal loop runs.
 */
#include "dialogs/UFSBBox.h"

#include <cmath>
#include <utility>
#include <vector>

#include "util/Ustrutils.h"

using namespace widgets;

std::string MessageTextToHTML(const std::string& text) {
  std::string t = text;
  ReplaceAll(t, "\r\n", "<BR>");
  ReplaceAll(t, "<BR>", "\r\n");  // any letter case
  TStringList lines;
  lines.SetText(t);
  const int count = lines.Count();
  constexpr int kMaxLines = 21;
  std::string html;
  const int shown = count > kMaxLines ? kMaxLines : count;
  for (int i = 0; i < shown; ++i) {
    if (i) html += "<br>";
    html += lines[i];
  }
  if (count > kMaxLines) html += "<br>................<br>" + lines[count - 1];
  return html;
}

namespace {

struct MonitorSearch {
  RECT bounds;
  HMONITOR found = nullptr;
  std::vector<HMONITOR> all;
};

// Collects every monitor for the fallbacks. The first one that overlaps the reference rectangle by
// more than half its width and half its height becomes the found monitor. With no reference the
// bounds stay all zero, IntersectRect fails and nothing is found.
BOOL CALLBACK CollectMonitor(HMONITOR mon, HDC, LPRECT rect, LPARAM lp) {
  auto* s = reinterpret_cast<MonitorSearch*>(lp);
  s->all.push_back(mon);
  RECT cut;
  const int w = s->bounds.right - s->bounds.left, h = s->bounds.bottom - s->bounds.top;
  if (!s->found && IntersectRect(&cut, rect, &s->bounds) && cut.right - cut.left > w / 2 && cut.bottom - cut.top > h / 2)
    s->found = mon;
  return TRUE;
}

HMONITOR PrimaryMonitor(const std::vector<HMONITOR>& monitors) {
  for (HMONITOR m : monitors) {
    MONITORINFO mi{sizeof mi};
    if (GetMonitorInfoW(m, &mi) && (mi.dwFlags & MONITORINFOF_PRIMARY)) return m;
  }
  return nullptr;
}

}  // namespace

// The monitor is chosen in this order: the one holding most of the active window, or of the main
// form when the box itself is active or nothing is; then the active window's own monitor; then the
// primary one from the list. The box keeps its size and is centred in that monitor's work area,
// without activating it or changing its Z order.
void PlaceOnWorkMonitor(HWND form) {
  if (!form) return;
  HWND active = GetActiveWindow();
  if (active == form) active = nullptr;
  HWND reference = active ? active : Application().MainForm;
  MonitorSearch search{};
  if (reference && IsWindow(reference)) GetWindowRect(reference, &search.bounds);
  EnumDisplayMonitors(nullptr, nullptr, &CollectMonitor, reinterpret_cast<LPARAM>(&search));
  HMONITOR mon = search.found;
  if (!mon && active) mon = MonitorFromWindow(active, MONITOR_DEFAULTTONULL);
  if (!mon) mon = PrimaryMonitor(search.all);
  // After a second enumeration, the first monitor listed is taken when none is marked primary.
  if (!mon) {  // the monitor list may be stale after a display change: read it once more
    MonitorSearch again{};
    EnumDisplayMonitors(nullptr, nullptr, &CollectMonitor, reinterpret_cast<LPARAM>(&again));
    mon = PrimaryMonitor(again.all);
    if (!mon && !again.all.empty()) mon = again.all.front();
  }
  if (!mon) mon = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  MONITORINFO mi{sizeof mi};
  if (!GetMonitorInfoW(mon, &mi)) return;
  RECT wr;
  GetWindowRect(form, &wr);
  const int w = wr.right - wr.left, h = wr.bottom - wr.top;
  const int left = (mi.rcWork.left + mi.rcWork.right) / 2 - w / 2;
  const int top = (mi.rcWork.top + mi.rcWork.bottom) / 2 - h / 2;
  SetWindowPos(form, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

namespace {
constexpr UINT kBackToFront = WM_APP + 41;
constexpr int kRowHeight = 35;
constexpr int kClientWidth = 406;

// Scales a 96-DPI pixel size to the screen with MulDiv rounding; at 144 DPI, S(20) gives 30.
int S(int px) { return MulDiv(px, ScreenDpi(), 96); }
}  // namespace

TFSB_BOX::TFSB_BOX(bool question) : FQuestion(question) {
  // Sizes are given at 96 DPI and scaled to the screen's, as the compose window does.
  const bool large = GetSystemMetrics(SM_CXSCREEN) > 800;
  FFormFont.reset(large ? CreateFontPt("Tahoma", 9) : CreateFontPx("Tahoma", S(11)));
  FLabelFont.reset(large ? CreateFontPt("Tahoma", 10) : CreateFontPx("Tahoma", S(11)));
  CreateForm(Application().MainForm, Application().Title, S(kClientWidth), S(kDesignClientHeight),
             WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN, WS_EX_DLGMODALFRAME | WS_EX_TOPMOST);
  SetColor(RGB(255, 255, 255));
  SetFont(static_cast<HFONT>(FFormFont.get()));
  const int inner = S(kClientWidth) - 2 * S(kBorderWidth);
  FLabel.Create(FHandle, S(kBorderWidth), S(kBorderWidth), inner, S(20), "");
  FLabel.SetFont(static_cast<HFONT>(FLabelFont.get()));
  FLabel.SetAutoSize(true);

  Pmsg.Create(FHandle, S(kBorderWidth), S(kDesignClientHeight - kBorderWidth - kRowHeight), inner, S(kRowHeight),
              GetSysColor(COLOR_BTNFACE));
  Pmsg.SetVisible(false);
  FPicture.Create(Pmsg.Handle(), S(5), S(5), S(24), S(24));
  FPicture.SetPicture(LoadPicture("MSGINFO"));
  // Both the scaling and the enlargement round: at 96 DPI on a large screen, 89 * 1.1 = 97.9 gives
  // 98.
  int panelWidth = S(large ? static_cast<int>(std::lround(89 * 1.1)) : 89);
  if (FQuestion) panelWidth = 2 * panelWidth - S(7);  // two buttons of the notice's size side by side
  FButtonPanel.Create(Pmsg.Handle(), inner - panelWidth, 0, panelWidth, S(kRowHeight), GetSysColor(COLOR_BTNFACE));
  if (FQuestion) {
    // Two buttons share the panel with 7-pixel margins and a 7-pixel gap. At 96 DPI with a
    // 189-pixel panel, each button is (189 - 21) / 2 = 84 wide; Ja starts at 7, and Nein starts at
    // 98 and ends at 182.
    const int button = (panelWidth - S(21)) / 2;
    FB_YES.Create(FButtonPanel.Handle(), S(7), S(4), button, S(25), "Ja");
    FB_NO.Create(FButtonPanel.Handle(), S(14) + button, S(4), button, S(25), "Nein");
    for (widgets::TFlatButton* b : {&FB_YES, &FB_NO}) b->SetFont(static_cast<HFONT>(FFormFont.get()));
    FB_YES.OnClick = [this] { Yes(); };
    FB_NO.OnClick = [this] { Close(mrCancel); };
    return;
  }
  if (large)
    FB_BREAK2.Create(FButtonPanel.Handle(), S(2), S(4), panelWidth - S(4), S(25), "Schließen");
  else
    FB_BREAK2.Create(FButtonPanel.Handle(), S(7), S(4), S(77), S(25), "Schließen");
  FB_BREAK2.SetFont(static_cast<HFONT>(FFormFont.get()));
  FB_BREAK2.SetPicture(LoadPicture("BTNCLOSE"));
  FB_BREAK2.OnClick = [this] { Close(mrOk); };
}

TFSB_BOX::~TFSB_BOX() = default;

void TFSB_BOX::Yes() {
  if (OnYes) OnYes();
  Close(mrOk);
}

void TFSB_BOX::SetMessage(const std::string& text) { FLabel.SetHTML(MessageTextToHTML(text)); }

void TFSB_BOX::LayoutRow() {
  const SIZE c = ClientSize();
  Pmsg.SetBounds(S(kBorderWidth), c.cy - S(kBorderWidth) - S(kRowHeight), c.cx - 2 * S(kBorderWidth), S(kRowHeight));
}

void TFSB_BOX::FormShow() {
  const int h = FLabel.ContentHeight();
  // The extra S(37) leaves room under the label for the button row.
  SetClientSize(S(kClientWidth), h + S(37));
  // Never taller than 70 % of the screen; the label is cut at the button row then.
  const int maxHeight = static_cast<int>(std::lround(GetSystemMetrics(SM_CYSCREEN) * 0.7));
  RECT wr;
  GetWindowRect(FHandle, &wr);
  if (wr.bottom - wr.top > maxHeight)
    SetWindowPos(FHandle, nullptr, 0, 0, wr.right - wr.left, maxHeight, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  LayoutRow();
  Pmsg.SetVisible(true);
  SetText(Application().Title);
  ActiveControl = FQuestion ? FB_YES.Handle() : FB_BREAK2.Handle();

  ShowWindow(FHandle, SW_SHOW);
  HWND fg = GetForegroundWindow();
  const DWORD fgThread = fg ? GetWindowThreadProcessId(fg, nullptr) : 0;
  const DWORD me = GetCurrentThreadId();
  // Input is attached only when the foreground window belongs to another thread. This lets
  // SetForegroundWindow take effect, and the input is detached right after.
  const bool attach = fgThread && fgThread != me && AttachThreadInput(me, fgThread, TRUE);
  SetForegroundWindow(FHandle);
  if (attach) AttachThreadInput(me, fgThread, FALSE);
}

bool TFSB_BOX::FormKeyDown(WORD key, unsigned shift) {
  if (key == VK_F1) return true;
  if (FQuestion) {
    if (key == VK_RETURN) Yes();
    else if (key == VK_ESCAPE) Close(mrCancel);
    else return false;  // Tab, and Space on a focused button, work as usual
    return true;
  }
  const bool modifier = (shift & (ssShift | ssCtrl | ssAlt)) != 0;
  const bool mouse = (shift & (ssLeft | ssRight | ssMiddle)) != 0;
  // Without a modifier or mouse button, any key closes the notice with mrOk; with a modifier, only
  // Return and Escape close it.
  if ((!modifier && !mouse) || (modifier && (key == VK_RETURN || key == VK_ESCAPE))) {
    Close(mrOk);
    return true;
  }
  // Other combinations do nothing; they are kept from the button too, which would take Shift+Space as a
  // click. Alt combinations go on to the system, so Alt+F4 still closes the box like its close box.
  return (shift & ssAlt) == 0;
}

LRESULT TFSB_BOX::WndProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_ACTIVATE:
      // Losing activation while modal posts a message rather than acting at once, so the
      // activation change completes first. The posted message checks again before taking the
      // foreground back.
      if (LOWORD(wParam) == WA_INACTIVE && InModalLoop()) PostMessageW(FHandle, kBackToFront, 0, 0);
      break;
    case kBackToFront:
      if (InModalLoop() && IsWindowVisible(FHandle) && GetForegroundWindow() != FHandle) SetForegroundWindow(FHandle);
      return 0;
    case WM_SIZE: {
      // The base class handles the resize first, so ClientSize already gives the new size when the
      // row is placed.
      const LRESULT r = TForm::WndProc(msg, wParam, lParam);
      LayoutRow();
      return r;
    }
    default:
      break;
  }
  return TForm::WndProc(msg, wParam, lParam);
}

void ShowMessageBox(const std::string& text) {
  TFSB_BOX box;
  PlaceOnWorkMonitor(box.Handle());
  box.SetMessage(text);
  box.ShowModal();
}

bool AskMessageBox(const std::string& text, std::function<void()> onYes) {
  TFSB_BOX box(true);
  box.OnYes = std::move(onYes);
  PlaceOnWorkMonitor(box.Handle());
  box.SetMessage(text);
  // True only when the box closes with mrOk, which happens through Ja or Return and runs onYes
  // first. Nein and Escape close it with mrCancel.
  return box.ShowModal() == mrOk;
}
