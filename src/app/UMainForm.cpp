#include "app/UMainForm.h"

#include <cmath>

#include "app/USendFlow.h"
#include "app/UStartup.h"
#include "app/USuiteAnswers.h"
#include "app/UTemplates.h"
#include "dialogs/UBusyCursor.h"
#include "dialogs/UFSBBox.h"
#include "dialogs/UIPopup.h"
#include "history/UHistorie.h"
#include "history/USentLog.h"
#include "ipc/USuiteService.h"
#include "providers/UGatewayCoding.h"
#include "providers/UHttpBase.h"
#include "request/HttpConnectionWinInet.h"
#include "sending/USendEngine.h"
#include "settings/USettings.h"
#include "settings/USetup.h"
#include "util/UAnsi.h"
#include "util/UFileUtils.h"
#include "util/USmsCount.h"
#include "util/UTextCoding.h"
#include "util/UVisualStyles.h"
#include "util/Ustrutils.h"
#include "widgets/UAccessible.h"

using widgets::FromWide;
using widgets::ToWide;

namespace {

constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr int kClientWidth = 382;
constexpr int kClientHeight = 326;
constexpr int kDesignLeft = 400;
constexpr int kDesignTop = 169;
constexpr UINT_PTR kIdNumber = 101, kIdMessage = 102, kIdError = 103, kIdCounter = 104;
constexpr int kCounterHeight = 16;      // one line of the counter; it takes more when its text needs them
constexpr size_t kMessageLimit = 160;  // characters the message field takes by typing
const DWORD kFormStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
const DWORD kFormExStyle = WS_EX_DLGMODALFRAME | WS_EX_APPWINDOW | WS_EX_CONTROLPARENT;

// The watchdog of a send: when no result has come this long after the press, the window is given back
// with an error. The engine ends a send within its bound (kSendBoundMs) and one exchange's grace; the
// margin covers a busy machine.
constexpr UINT_PTR kSendWatchdogTimer = 1;
constexpr DWORD kResultMarginMs = 10000;
// While an exchange the engine gave up on still runs, Send stays disabled; this timer looks again.
constexpr UINT_PTR kEngineBusyTimer = 2;
constexpr DWORD kEngineBusyPollMs = 500;
// How long ending during a send waits for a log entry that is being written.
constexpr DWORD kEndFilingWaitMs = 2000;
// How long closing waits for a cancelled exchange to come back before the program ends without it.
// On Windows the cancelled call returns at once; under Wine it returns only at its time-out.
constexpr DWORD kCancelGraceMs = 500;
// The red strip shows a few lines; a hostile answer of megabytes is cut (a long unbroken text also makes
// an edit control's line breaking slow).
constexpr size_t kMaxShownErrorChars = 400;

constexpr char kCloseQuestion[] =
    "Die SMS ist gerade unterwegs zum Gateway und wurde möglicherweise schon gesendet.<br><br>"
    "Trotzdem abbrechen und das Fenster schließen?";
constexpr char kSetupButtonName[] = "Einstellungen";
constexpr char kNoResultText[] =
    "Keine Rückmeldung vom Gateway in der vorgesehenen Zeit. Die SMS wurde möglicherweise trotzdem "
    "gesendet: bitte prüfen Sie das, bevor Sie sie erneut senden.";

using widgets::WindowText;
void SetWndText(HWND wnd, const std::string& text) { widgets::SetWindowTextAnsi(wnd, text); }

HFONT FontPx(const char* face, int px, bool bold) { return widgets::CreateFontPx(face, px, bold); }

// One of the window's edit fields (number, message, error strip), made in place.
HWND CreateEditField(HWND parent, const TBounds& b, DWORD style, UINT_PTR id) {
  return CreateWindowExW(0, L"EDIT", L"", WS_CHILD | style, b.Left, b.Top, b.Width, b.Height, parent,
                         reinterpret_cast<HMENU>(id), GetModuleHandleW(nullptr), nullptr);
}

// The setup button's picture: a small gear, drawn at the size the screen needs. White is transparent.
HBITMAP SetupPicture(int size) {
  HDC screen = GetDC(nullptr);
  HBITMAP bmp = CreateCompatibleBitmap(screen, size, size);
  HDC dc = CreateCompatibleDC(screen);
  ReleaseDC(nullptr, screen);
  HGDIOBJ old = SelectObject(dc, bmp);
  RECT all{0, 0, size, size};
  widgets::FillSolid(dc, all, kWhite);
  const double c = (size - 1) / 2.0, outer = size * 0.48, inner = size * 0.33, hole = size * 0.14;
  HBRUSH grey = CreateSolidBrush(RGB(70, 80, 95));
  HPEN pen = CreatePen(PS_SOLID, 1, RGB(70, 80, 95));
  HGDIOBJ oldBrush = SelectObject(dc, grey), oldPen = SelectObject(dc, pen);
  for (int tooth = 0; tooth < 8; ++tooth) {
    const double a = tooth * 3.14159265 / 4, w = 0.22;
    POINT p[4] = {{static_cast<LONG>(c + inner * cos(a - w)), static_cast<LONG>(c + inner * sin(a - w))},
                  {static_cast<LONG>(c + outer * cos(a - w * 0.6)), static_cast<LONG>(c + outer * sin(a - w * 0.6))},
                  {static_cast<LONG>(c + outer * cos(a + w * 0.6)), static_cast<LONG>(c + outer * sin(a + w * 0.6))},
                  {static_cast<LONG>(c + inner * cos(a + w)), static_cast<LONG>(c + inner * sin(a + w))}};
    Polygon(dc, p, 4);
  }
  Ellipse(dc, static_cast<int>(c - inner), static_cast<int>(c - inner), static_cast<int>(c + inner + 1.5),
          static_cast<int>(c + inner + 1.5));
  SelectObject(dc, GetStockObject(WHITE_BRUSH));
  SelectObject(dc, GetStockObject(WHITE_PEN));
  Ellipse(dc, static_cast<int>(c - hole), static_cast<int>(c - hole), static_cast<int>(c + hole + 1.5),
          static_cast<int>(c + hole + 1.5));
  SelectObject(dc, oldBrush);
  SelectObject(dc, oldPen);
  DeleteObject(grey);
  DeleteObject(pen);
  SelectObject(dc, old);
  DeleteDC(dc);
  return bmp;
}

}  // namespace

void ShowApplicationError(const std::string& text) {
  try {
    ShowMessageBox(text);
  } catch (...) {
    TVisualStylesScope visualStyles;
    MessageBoxW(nullptr, ToWide(text).c_str(), ToWide(kApplicationTitle).c_str(), MB_OK | MB_ICONERROR);
  }
}

// ---------------------------------------------------------------------------------------------------------
// The overlay picture.

bool TOverlayImage::Create(HWND parent, int x, int y, int width, int height) {
  static const wchar_t* cls = RegisterWindowClass(L"TSMSOverlayImage", 0, LoadCursor(nullptr, IDC_ARROW));
  return CreateHandle(0, cls, "", WS_CHILD | WS_CLIPSIBLINGS, x, y, width, height, parent);
}

void TOverlayImage::SetPicture(HBITMAP picture) {
  FPicture.reset(picture);
  Invalidate();
}

void TOverlayImage::BringToFront() {
  FInFront = true;
  SetWindowPos(FHandle, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
  UpdateWindow(FHandle);
}

void TOverlayImage::SendToBack() {
  FInFront = false;
  SetWindowPos(FHandle, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_HIDEWINDOW);
}

LRESULT TOverlayImage::WndProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(FHandle, &ps);
      RECT r;
      GetClientRect(FHandle, &r);
      widgets::FillSolid(dc, r, kWhite);
      if (FPicture) {
        BITMAP bm{};
        GetObjectW(FPicture.get(), sizeof bm, &bm);
        win::ScopedDc mem(CreateCompatibleDC(dc));
        win::ScopedSelect sel(mem.get(), FPicture.get());
        BitBlt(dc, 0, 0, bm.bmWidth, bm.bmHeight, mem.get(), 0, 0, SRCCOPY);  // unscaled, top-left
      }
      EndPaint(FHandle, &ps);
      return 0;
    }
    case WM_SETCURSOR:
      // The overlay shows the screen cursor: the busy cursor while a send runs.
      if (LOWORD(lParam) == HTCLIENT && HandleScreenCursorMessage(wParam, lParam)) return TRUE;
      break;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
      return 0;  // the overlay takes the mouse while it covers the controls
  }
  return TWinControl::WndProc(msg, wParam, lParam);
}

// ---------------------------------------------------------------------------------------------------------
// The compose window.

DWORD& TSMSMainForm::SuccessDelayMs() {
  static DWORD ms = 3000;
  return ms;
}

uint32_t& TSMSMainForm::SendBoundMs() {
  static uint32_t ms = kSendBoundMs;
  return ms;
}

TSMSMainForm::TSMSMainForm(std::vector<std::string> args) : FArgs(std::move(args)) {}

TSMSMainForm::~TSMSMainForm() {
  DropTextTarget1.Revoke();
  if (FOleInitialized) OleUninitialize();
  FMenus.clear();
  FTemplateFiles.clear();
  // The access component goes before the window: its shutdown may still deliver running results, which
  // touch the controls.
  if (FAccess) {
    if (!FHandle || !IsWindow(FHandle)) FAccess->OnResult = nullptr;  // nothing left to show a result in
    if (FAccess->PendingCount.load() > 0) {
      // A send is still on its way (one the watchdog gave up on, say). Its exchange is cancelled; if it
      // does not come back at once, the program ends without it rather than linger invisibly and hold
      // the instance mutex.
      CancelActiveExchanges();
      WaitForCancelledExchange();
      if (FAccess->PendingCount.load() > 0) {
        FAccess->OnResult = nullptr;
        (void)FAccess.release();  // deliberately left to the process's end; its worker is blocked
      }
    }
  }
  FAccess.reset();
}

void TSMSMainForm::WaitForCancelledExchange() {
  // Under Wine a blocked WinInet call returns only at its time-out, so the wait is short and bounded; a
  // result that does come is dispatched as usual.
  const DWORD start = GetTickCount();
  while (FAccess->PendingCount.load() > 0 && GetTickCount() - start < kCancelGraceMs) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, kCancelGraceMs - (GetTickCount() - start), QS_POSTMESSAGE);
    MSG msg;
    while (PeekMessageA(&msg, FAccess->ResultWindow(), 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  }
}

std::string TSMSMainForm::Argument(size_t index) const { return index < FArgs.size() ? FArgs[index] : std::string(); }

bool TSMSMainForm::CreateAndShow() {
  FDpi = widgets::ScreenDpi();
  static const wchar_t* cls =
      RegisterWindowClass(L"TSMSMainForm", CS_DBLCLKS, LoadCursor(nullptr, IDC_ARROW));  // kComposeWindowClass
  // The suite is asked before the window exists, so that the window is made with its caption and at its
  // place: retitling and moving it afterwards would each cost a round of window-system work.
  RefreshAddress();
  SIZE size = FormSize();
  const POINT at = WindowPlace(size);
  if (!CreateHandle(kFormExStyle, cls, "SMS " + FAdressSmart, kFormStyle, at.x, at.y, size.cx, size.cy, nullptr))
    return false;
  // A window made on a monitor with another scale than the primary one is told of no change: it takes that
  // monitor's scale here, before its controls are made.
  const int dpi = widgets::WindowDpi(FHandle);
  if (dpi != FDpi) {
    FDpi = dpi;
    size = FormSize();
    SetWindowPos(FHandle, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  CreateControls();
  FormCreate();
  FormShow();
  ShowWindow(FHandle, SW_SHOW);
  // Showing activated the window, and the activation focused the field FormShow chose. Where the system
  // did not activate it, the field gets the focus here.
  if (GetFocus() != FLastFocus) ::SetFocus(FLastFocus);
  UpdateWindow(FHandle);
  SetForegroundWindow(FHandle);
  return true;
}

SIZE TSMSMainForm::FormSize() const {
  RECT r{0, 0, S(kClientWidth), S(kClientHeight)};
  AdjustWindowRectEx(&r, kFormStyle, FALSE, kFormExStyle);
  return SIZE{r.right - r.left, r.bottom - r.top};
}

void TSMSMainForm::CreateControls() {
  FWhiteBrush.reset(CreateSolidBrush(kWhite));
  FRedBrush.reset(CreateSolidBrush(kRed));

  const TComposeLayout at = ComputeLayout(false);
#define SMS_BOUNDS(b) (b).Left, (b).Top, (b).Width, (b).Height
  // The overlay and Panel1 overlap: each must leave the other's area alone when it paints.
  Panel1.Create(FHandle, SMS_BOUNDS(at.Panel1), kWhite, WS_CLIPSIBLINGS);
  Panel2.Create(Panel1.Handle(), SMS_BOUNDS(at.Panel2), kWhite);
  HTMLabel1.Create(Panel2.Handle(), SMS_BOUNDS(at.Label1), "An:");
  HTMLabel1.SetColor(kWhite);
  HTMLabel1.SetBorder(S(5));
  EDNUM = CreateEditField(Panel2.Handle(), at.Number, WS_VISIBLE | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL, kIdNumber);
  Panel3.Create(Panel2.Handle(), SMS_BOUNDS(at.Panel3), kWhite);
  FlatButton1.Create(Panel3.Handle(), SMS_BOUNDS(at.Template), "&Vorlage");
  FlatButton1.SetColor(kWhite);
  FlatButton1.OnClick = [this] { FlatButton1Click(); };
  // A picture button: its name is what screen readers announce, the tooltip what the mouse shows.
  FlatSpeedButton1.Create(Panel3.Handle(), SMS_BOUNDS(at.Setup), kSetupButtonName);
  FlatSpeedButton1.SetCaptionShown(false);
  FlatSpeedButton1.SetColor(kWhite);
  FlatSpeedButton1.SetPicture(SetupPicture(S(16)));
  FlatSpeedButton1.OnClick = [this] { FlatSpeedButton1Click(); };

  Panel6.Create(Panel1.Handle(), SMS_BOUNDS(at.Panel6), kWhite);
  M = CreateEditField(Panel6.Handle(), at.Message,
                      WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN, kIdMessage);
  SendMessageW(M, EM_SETLIMITTEXT, kMessageLimit, 0);
  LCount.Create(Panel6.Handle(), SMS_BOUNDS(at.Counter), kIdCounter);
  LCount.SetLineHeight(S(kCounterHeight));
  LCount.OnOffer = [this] { ReplaceLookAlikes(); };

  Panel4.Create(Panel1.Handle(), SMS_BOUNDS(at.Panel4), kWhite);
  HTMLabel2.Create(Panel4.Handle(), SMS_BOUNDS(at.Label2), "<A href=\"history\">Bereits gesendete SMS zeigen</A>");
  HTMLabel2.SetColor(kWhite);
  HTMLabel2.SetBorder(S(5));
  HTMLabel2.OnLinkClick = [this](const std::string&) { HTMLabel2AnchorClick(); };
  Panel5.Create(Panel4.Handle(), SMS_BOUNDS(at.Panel5), kWhite);
  FSEND.Create(Panel5.Handle(), SMS_BOUNDS(at.Send), "&Senden");
#undef SMS_BOUNDS
  FSEND.SetColor(kWhite);
  FSEND.SetEnabled(false);
  FSEND.OnClick = [this] {
    try {
      FSENDClick();
    } catch (const std::exception& e) {
      ShowApplicationError(e.what());
    }
  };
  CreateFonts();
  // Tab order: number, message, template, setup, history link, Send.
  SetWindowPos(Panel6.Handle(), Panel2.Handle(), 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);

  DropTextTarget1.OnDrop = [this](const std::string& text) {
    SetWndText(EDNUM, text);  // the change notification updates the Send button as for typing
  };
  // What the window does not need to appear is done right after it is on screen (AfterFirstPaint): this
  // message is the first in the queue, so it runs before any input reaches the window.
  PostMessageW(FHandle, kAfterFirstPaintMessage, 0, 0);
}

void TSMSMainForm::CreateHiddenControls() {
  // The overlay and the error strip stay hidden until a send, so they are made right after the first
  // paint: a multi-line edit field costs more to make (and to give its font) than any other control.
  if (FHiddenControlsMade) return;
  FHiddenControlsMade = true;
  const TComposeLayout at = ComputeLayout(false);
  const TBounds& o = at.DesignView;
  DesignViewBitmap.Create(FHandle, o.Left, o.Top, o.Width, o.Height);
  SetWindowPos(DesignViewBitmap.Handle(), HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  FE = CreateEditField(Panel6.Handle(), at.Error, WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL, kIdError);
  SetWindowPos(FE, M, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);  // beside the message field
  SendMessageW(FE, EM_SETLIMITTEXT, 160, 0);
  SendMessageW(FE, WM_SETFONT, reinterpret_cast<WPARAM>(FErrorFont.get()), FALSE);
}

void TSMSMainForm::AfterFirstPaint() {
  if (FAfterFirstPaint) return;
  FAfterFirstPaint = true;
  // Each step stands alone: one that fails leaves the window usable, the others still run, and the user
  // is told which part is missing. The log file name comes first, so that a sent message is always filed.
  std::string failures;
  const auto step = [&failures](const char* what, const auto& run) {
    try {
      run();
    } catch (const std::exception& e) {
      failures += std::string("\r\n") + what + ": " + e.what();
    } catch (...) {
      failures += std::string("\r\n") + what + ": unbekannter Fehler";
    }
  };
  step("Ablage der gesendeten SMS", [this] { FLogFileName = LogFileNameFor(FDbPath, FAdressID); });
  step("Fehleranzeige", [this] { CreateHiddenControls(); });
  // The common controls, the shell and OLE are loaded on their first use, and loading each costs more
  // than a whole window: the text menus (window subclassing), the log file's unique number (a GUID) and
  // drag and drop come only now, and so do the window's icon and the send component.
  widgets::InitCommonControls6();
  // The window's icon: under Wine, setting it builds the X window's icon property, which takes as long as
  // creating several controls; the taskbar shows it a moment after the window appears.
  HICON icon = LoadIconW(GetModuleHandleW(nullptr), L"MAINICON");
  if (icon) {
    SendMessageW(FHandle, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    SendMessageW(FHandle, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
  }
  step("Namen für Bildschirmleser", [this] {
    widgets::AddToolTip(FHandle, FlatSpeedButton1.Handle(), widgets::ToWide(kSetupButtonName));
    // The fields' names for screen readers: their labels are drawn by the program, which the system's own
    // label lookup does not know; the message field has no label at all.
    widgets::SetAccessibleName(EDNUM, L"An (Empfängernummer)");
    widgets::SetAccessibleName(M, L"Nachricht");
    widgets::SetAccessibleName(FE, L"Fehlermeldung");
  });
  // The worker thread starts now, so the first press of Send does not wait for it.
  step("Sendekomponente", [this] { Access(); });
  step("Textmenüs", [this] {
    // The text menus use 9 pt on white, at the screen's DPI.
    if (!FMenuFont) FMenuFont.reset(widgets::CreateFontPt("Tahoma", 9));
    std::vector<std::unique_ptr<TTextoxPopupMenu>> menus;
    for (HWND field : {M, FlatButton1.Handle(), FE, EDNUM}) {
      auto menu = std::make_unique<TTextoxPopupMenu>(FHandle);
      menu->SetFont(static_cast<HFONT>(FMenuFont.get()));
      menu->SetColor(kWhite);
      menu->AttachTo(field);
      menus.push_back(std::move(menu));
    }
    // The "&Vorlage" button's menu lists the templates instead of the text commands.
    menus[1]->OnPopup = [this] {
      BuildTemplateMenu(*FMenus[1], FTemplateFiles, [this](widgets::TOxMenuItem& item) {
        TemplateChosen(item, FTemplateFiles, M);
        UpdateSmsCount();  // a multi-line field reports no change for text set from outside
      });
    };
    FMenus = std::move(menus);  // all four or none, so the template button never reads a missing menu
  });
  step("Ziehen und Ablegen", [this] {
    if (!FOleInitialized) FOleInitialized = SUCCEEDED(OleInitialize(nullptr));
    if (FOleInitialized) DropTextTarget1.Register(EDNUM);
  });
  if (!failures.empty())
    ShowApplicationError("Ein Teil des Fensters konnte nicht vorbereitet werden:" + failures);
}

void TSMSMainForm::CreateFonts() {
  // Sizes are given at 96 DPI and scaled to the monitor's; the old fonts stay alive until replaced.
  win::ScopedGdiObject form(FontPx("Tahoma", S(12), false)), number(FontPx("Tahoma", S(13), true)),
      send(FontPx("Tahoma", S(12), true)), error(FontPx("Arial Narrow", S(13), true)),
      memo(FontPx("Tahoma", S(12), false));
  SetFont(static_cast<HFONT>(form.get()));
  HTMLabel1.SetFont(static_cast<HFONT>(form.get()));
  HTMLabel2.SetFont(static_cast<HFONT>(form.get()));
  FlatButton1.SetFont(static_cast<HFONT>(form.get()));
  LCount.SetFont(static_cast<HFONT>(form.get()));
  FSEND.SetFont(static_cast<HFONT>(send.get()));
  SendMessageW(EDNUM, WM_SETFONT, reinterpret_cast<WPARAM>(number.get()), TRUE);
  SendMessageW(M, WM_SETFONT, reinterpret_cast<WPARAM>(memo.get()), TRUE);
  if (FE) SendMessageW(FE, WM_SETFONT, reinterpret_cast<WPARAM>(error.get()), TRUE);
  FFormFont = std::move(form);
  FNumberFont = std::move(number);
  FSendFont = std::move(send);
  FErrorFont = std::move(error);
  FMemoFont = std::move(memo);
}

TSMSMainForm::TComposeLayout TSMSMainForm::ComputeLayout(bool errorShown) const {
  const int w = S(kClientWidth), h = S(kClientHeight);
  const int top = S(33), bottom = S(41), spacer = S(3);
  const int midH = h - top - bottom;
  const int feH = S(53), countH = std::max(S(kCounterHeight), FCounterHeight);
  // Message field, the counter line right under it, and the error strip at the bottom when shown.
  const int mH = midH - countH - (errorShown ? feH : 0);
  TComposeLayout at;
  at.DesignView = {0, 0, w, h};
  at.Panel1 = {0, 0, w, h};
  at.Panel2 = {0, 0, w, top};
  at.Label1 = {0, 0, S(33), top};
  at.Number = {S(33), S(4), S(244), S(24)};
  at.Panel3 = {w - S(104), 0, S(104), top};
  at.Template = {S(4), S(4), S(64), S(25)};
  at.Setup = {S(72), S(4), S(25), S(25)};
  at.Panel6 = {spacer, top, w - 2 * spacer, midH};
  at.Message = {0, 0, w - 2 * spacer, mH};
  at.Counter = {0, mH, w - 2 * spacer, countH};
  at.Error = {0, midH - feH, w - 2 * spacer, feH};
  at.Panel4 = {0, h - bottom, w, bottom};
  at.Label2 = {0, 0, w - S(142), bottom};
  at.Panel5 = {w - S(142), 0, S(142), bottom};
  at.Send = {S(18), S(4), S(116), S(33)};
  return at;
}

void TSMSMainForm::Layout() {
  const TComposeLayout at = ComputeLayout(IsWindowVisible(FE) != FALSE);
  const std::pair<HWND, const TBounds&> moves[] = {
      {DesignViewBitmap.Handle(), at.DesignView}, {Panel1.Handle(), at.Panel1},  {Panel2.Handle(), at.Panel2},
      {HTMLabel1.Handle(), at.Label1},            {EDNUM, at.Number},            {Panel3.Handle(), at.Panel3},
      {FlatButton1.Handle(), at.Template},        {FlatSpeedButton1.Handle(), at.Setup},
      {Panel6.Handle(), at.Panel6},               {M, at.Message},               {LCount.Handle(), at.Counter},
      {FE, at.Error},                             {Panel4.Handle(), at.Panel4},  {HTMLabel2.Handle(), at.Label2},
      {Panel5.Handle(), at.Panel5},               {FSEND.Handle(), at.Send}};
  for (const auto& [wnd, b] : moves) MoveWindow(wnd, b.Left, b.Top, b.Width, b.Height, FALSE);
  InvalidateRect(FHandle, nullptr, TRUE);
}

TAPIAccess& TSMSMainForm::Access() {
  if (!FAccess) {
    FAccess = std::make_unique<TAPIAccess>();
    FAccess->OnResult = [this](TExecuteResult& result, int32_t tag) { SendResult(result, tag); };
  }
  return *FAccess;
}

void TSMSMainForm::FormCreate() {
  // The send component (step 1) is made and the text menus (step 3) are attached in AfterFirstPaint. The
  // address was read and the window placed before the window was made (CreateAndShow).
  std::string settingsFile;
  try {
    TStringList lines;
    settingsFile = SettingsFileNameFor(FDbPath);  // the suite's DBPATH, asked once at start
    LoadSettingsFile(settingsFile, &lines);
    // Provider hosts may be overridden per provider in the settings file ("<Provider>@Host").
    SetGatewayHostEntries(lines);
  } catch (const std::exception& e) {
    SettingsUnreadable(settingsFile, FileErrorReason(e));
  } catch (...) {
    SettingsUnreadable(settingsFile, "unbekannter Fehler");
  }
  try {
    UpdateSendButton(TrimControl(WindowText(EDNUM)));
    widgets::SetWindowTextUnicode(M, DecodeUserText(Settings.Template));
    UpdateSmsCount();
  } catch (...) {
    PostMessageW(FHandle, WM_CLOSE, 0, 0);  // closes without a message
  }
}

void TSMSMainForm::SettingsUnreadable(const std::string& fileName, const std::string& reason) {
  // A settings file the suite keeps locked, or one that cannot be read at all, must not make the window
  // vanish without a word: the user learns which file and why, and gets the window without an account
  // (Send stays disabled; the setup button reads the file again).
  TSettingsValues none;
  none.CountryCode = kDefaultCountryCode;
  Settings = none;
  ShowApplicationError("Die Einstellungen konnten nicht gelesen werden.\r\nDatei: " + fileName +
                       "\r\nGrund: " + reason);
}

POINT TSMSMainForm::WindowPlace(SIZE size) const {
  POINT at{S(kDesignLeft), S(kDesignTop)};
  try {
    int left = at.x, top = at.y;
    if (ApplyOfficeMetrics(ReadIPCValueSync("OFFICEMETRICS"), left, top)) return POINT{left, top};
  } catch (...) {
    // An answer that cannot be used places the window as no answer does.
  }
  // No usable position from the suite: centred on the screen.
  at.x = (GetSystemMetrics(SM_CXSCREEN) - size.cx) / 2;
  at.y = (GetSystemMetrics(SM_CYSCREEN) - size.cy) / 2;
  return at;
}

void TSMSMainForm::RefreshAddress() {
  // The data folder that chose the suite instance came with that instance's DBPATH answer; only a choice
  // made otherwise needs the question.
  std::string dbPath;
  SelectSuiteServer(Argument(5), &dbPath);
  if (dbPath.empty()) dbPath = ReadIPCValueSync("DBPATH");
  const TSuiteAddress address = ParseSuiteAddress(ReadIPCValueSync("GETJSONADRESS"));
  FAdressID = address.AdressID;
  FAdressSmart = address.AdressSmart;
  FDbPath = dbPath;
  // Each refresh gives the next message a new log file; at creation AfterFirstPaint makes the first one.
  if (FAfterFirstPaint) FLogFileName = LogFileNameFor(dbPath, FAdressID);
  if (FHandle) SetWndText(FHandle, "SMS " + FAdressSmart);  // at start the window is made with it
}

void TSMSMainForm::FormShow() {
  const std::string number = Argument(1);
  if (!number.empty()) SetWndText(EDNUM, number);
  // The focus is given by the activation that showing the window brings (WM_ACTIVATE), not before: focusing
  // a hidden window activates it early and loads the input method and OLE before the window can appear.
  FLastFocus = WindowText(EDNUM).empty() ? EDNUM : M;
}

void TSMSMainForm::UpdateSendButton(const std::string& numberText) {
  // An exchange that the engine gave up on may still reach the gateway: no second request beside it.
  const bool engineBusy = FSendState == TSendState::Idle && SendEngineBusy();
  FSEND.SetEnabled(!numberText.empty() && Settings.HasAccount && !engineBusy);
  if (engineBusy && FHandle) SetTimer(FHandle, kEngineBusyTimer, kEngineBusyPollMs, nullptr);
}

void TSMSMainForm::EDNUMChange() { UpdateSendButton(WindowText(EDNUM)); }

void TSMSMainForm::UpdateSmsCount() {
  // Counted as it will be sent: outer blanks trimmed and runs of blanks made single, and coded as the
  // configured provider's gateway codes it.
  const std::u16string text = NormaliseText(widgets::WindowTextUnicode(M));
  const TSmsCoding coding = SmsCodingFor(Settings.AccountName);
  const TSmsCount count = CountSms(text, coding);
  LCount.Show(SmsCounterText(count, GsmLookAlikeOffer(text, coding)), count.Parts > 1);
  // A line that does not fit gets a second one, taken from the message field.
  const int needed = LCount.NeededHeight();
  if (needed != std::max(S(kCounterHeight), FCounterHeight)) {
    FCounterHeight = needed;
    Layout();
  }
}

void TSMSMainForm::ReplaceLookAlikes() {
  const std::u16string text = widgets::WindowTextUnicode(M);
  const std::u16string replaced = ReplaceGsmLookAlikes(text);
  if (replaced == text) return;
  // The whole text replaced as one edit, so one Ctrl+Z brings the old text back. An ellipsis becomes three
  // dots, so the typing limit is lifted for the replacement and set again after it.
  SendMessageW(M, EM_SETLIMITTEXT, std::max<size_t>(kMessageLimit, replaced.size()), 0);
  SendMessageW(M, EM_SETSEL, 0, -1);
  SendMessageW(M, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(replaced.c_str()));
  SendMessageW(M, EM_SETLIMITTEXT, kMessageLimit, 0);
  ::SetFocus(M);  // the link goes away with the offer
  UpdateSmsCount();
}

void TSMSMainForm::FSENDClick() {
  // One send at a time, and none after a success: a second press, by any input, would send a second,
  // paid message.
  if (FSendState != TSendState::Idle || !FSEND.Enabled() || !FSEND.Visible()) return;
  if (SendEngineBusy()) {
    UpdateSendButton(WindowText(EDNUM));
    return;
  }
  // The text stays Unicode all the way to the provider, which makes the gateway's UTF-8 from it.
  const std::u16string text = NormaliseText(widgets::WindowTextUnicode(M));
  const TNumberCheck checked = CheckNumber(WindowText(EDNUM), Settings.CountryCode);
  if (!checked.Refusal.empty()) {
    ShowError(checked.Refusal);  // nothing is sent; the user sees why
    return;
  }
  const std::string& number = checked.Number;
  if (number.empty()) return;
  if (!ProviderRegistry().Find(Settings.AccountName)) return;
  // A start-up step that failed may have left no log file name; the message must still be filed.
  if (FLogFileName.empty()) FLogFileName = LogFileNameFor(FDbPath, FAdressID);
  // The whole job is fixed now: nothing the window does later changes what is sent or where it is filed.
  TSendJob job = AccountJob(Settings);
  job.Number = number;
  job.Text = text;
  job.LogText = widgets::WindowTextUnicode(M);
  job.LogFileName = FLogFileName;
  job.BoundMs = SendBoundMs();
  FSendState = TSendState::Sending;
  FHandOverDuringSend = false;
  FLastTag = FLastTag == INT32_MAX ? 1 : FLastTag + 1;
  FPendingTag = FLastTag;
  ShowWindow(FE, SW_HIDE);
  Layout();
  ShowScrollBar(M, SB_VERT, FALSE);
  CoverWithPicture(20);
  ShowBusyCursor();
  SetTimer(FHandle, kSendWatchdogTimer, job.BoundMs + kExchangeGraceMs + kResultMarginMs, nullptr);
  try {
    QueueEngineSend(Access(), job, FPendingTag);
  } catch (...) {
    KillTimer(FHandle, kSendWatchdogTimer);
    FSendState = TSendState::Idle;
    FPendingTag = 0;
    UncoverAfterSend();
    throw;
  }
}

void TSMSMainForm::UncoverAfterSend() {
  DesignViewBitmap.SendToBack();
  ShowScrollBar(M, SB_VERT, TRUE);
  HideBusyCursor();
}

void TSMSMainForm::CoverWithPicture(int amount) {
  CreateHiddenControls();  // made after the first paint; a press can only come later, but a cover must not fail
  RedrawWindow(Panel1.Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN | RDW_FRAME);
  HBITMAP picture = CaptureWindow(Panel1.Handle(), false);
  if (picture) Desaturate(picture, amount);
  DesignViewBitmap.SetPicture(picture);
  DesignViewBitmap.BringToFront();
}

void TSMSMainForm::ShowSuccessPicture(bool closing) {
  ShowScrollBar(M, SB_VERT, FALSE);
  ShowWindow(M, SW_HIDE);
  RedrawWindow(Panel1.Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN | RDW_FRAME);
  HBITMAP picture = CaptureWindow(Panel1.Handle(), false);
  if (picture) {
    Desaturate(picture, 10);
    win::ScopedDc dc(CreateCompatibleDC(nullptr));
    win::ScopedSelect sel(dc.get(), picture);
    SetBkMode(dc.get(), TRANSPARENT);
    SetTextColor(dc.get(), RGB(0, 0, 255));
    win::ScopedGdiObject big(widgets::CreateFontPx("tahoma", MulDiv(34, FDpi, 72), true));
    win::ScopedGdiObject small(widgets::CreateFontPx("tahoma", MulDiv(12, FDpi, 72), true));
    {
      win::ScopedSelect f(dc.get(), big.get());
      const std::wstring t = ToWide("Erfolgreich!");
      TextOutW(dc.get(), S(20), S(60), t.c_str(), static_cast<int>(t.size()));
    }
    if (closing) {
      win::ScopedSelect f(dc.get(), small.get());
      const std::wstring t = ToWide("Fenster schließt automatisch..");
      TextOutW(dc.get(), S(20), S(120), t.c_str(), static_cast<int>(t.size()));
    }
  }
  CreateHiddenControls();
  DesignViewBitmap.SetPicture(picture);
  DesignViewBitmap.BringToFront();
}

void TSMSMainForm::ShowError(const std::string& text) {
  CreateHiddenControls();
  SetWndText(FE, text.size() > kMaxShownErrorChars ? text.substr(0, kMaxShownErrorChars) + "..." : text);
  ShowWindow(FE, SW_SHOW);
  Layout();
}

void TSMSMainForm::SendResult(TExecuteResult& result, int32_t tag) {
  if (FSendState != TSendState::Sending || tag != FPendingTag) {
    // The result of a send the watchdog gave up on: the engine has filed it if it went out. Send may be
    // pressed again once its exchange has ended.
    UpdateSendButton(WindowText(EDNUM));
    return;
  }
  if (FAsking) {
    // The close question is open; its answer decides what is shown. The message is filed already, and
    // the watchdog must not turn this known outcome into "may have been sent".
    KillTimer(FHandle, kSendWatchdogTimer);
    FDeferredResult = std::make_unique<TExecuteResult>(result);
    result.FreeJob = false;  // the deferred copy owns the job record now
    return;
  }
  HandleSendResult(result);
}

void TSMSMainForm::HandleSendResult(TExecuteResult& result) {
  KillTimer(FHandle, kSendWatchdogTimer);
  UncoverAfterSend();
  FPendingTag = 0;
  const auto* record = dynamic_cast<const TSendReportRecord*>(result.Job);
  if (!result.Error.Success) {
    FSendState = TSendState::Idle;
    ShowError(result.Error.Message);
    UpdateSendButton(WindowText(EDNUM));
    return;
  }
  FSendState = TSendState::Succeeded;
  if (record && !record->Report.Filed && !record->Report.FileError.empty()) {
    // The message went out; only its filing failed. Saying so plainly keeps the user from sending it
    // again, and the send ends as a success.
    ShowApplicationError("Die SMS wurde gesendet, konnte aber nicht abgelegt werden.\r\nGrund: " +
                         record->Report.FileError);
  }
  if (!FHandle || !IsWindow(FHandle)) return;  // closed while the notice was open
  ShowSuccessPicture(!FHandOverDuringSend);
  PumpMessages(SuccessDelayMs());  // ends at once when the window is closed meanwhile
  if (!FHandle || !IsWindow(FHandle)) return;
  if (!FHandOverDuringSend) {
    PostMessageW(FHandle, WM_CLOSE, 0, 0);
    return;
  }
  // Another number was handed over meanwhile: the window stays open for it, as a fresh one would be.
  FSendState = TSendState::Idle;
  FHandOverDuringSend = false;
  DesignViewBitmap.SendToBack();
  ShowWindow(M, SW_SHOW);
  ShowScrollBar(M, SB_VERT, TRUE);
  widgets::SetWindowTextUnicode(M, DecodeUserText(Settings.Template));
  UpdateSmsCount();
  if (FQueuedHandOver) {
    // Handed over while the success picture showed: taken up now, from the window's own loop.
    const std::string number = *FQueuedHandOver;
    FQueuedHandOver.reset();
    TakeHandOver(number);
  }
  // A new addressee gets a new log file (RefreshAddress), so this message's file is never reused.
  UpdateSendButton(WindowText(EDNUM));
}

void TSMSMainForm::GiveUpSend() {
  KillTimer(FHandle, kSendWatchdogTimer);
  if (FSendState != TSendState::Sending) return;
  FPendingTag = 0;
  CancelActiveExchanges();
  FSendState = TSendState::Idle;
  FHandOverDuringSend = false;
  UncoverAfterSend();
  ShowError(kNoResultText);
  UpdateSendButton(WindowText(EDNUM));
}

bool TSMSMainForm::ConfirmCloseDuringSend() {
  if (FAsking) return false;  // a second close while the question is open changes nothing
  FAsking = true;
  const bool close = AskMessageBox(kCloseQuestion, [this] { EndDuringSend(); });
  FAsking = false;
  std::unique_ptr<TExecuteResult> deferred = std::move(FDeferredResult);
  struct FreeDeferredJob {
    std::unique_ptr<TExecuteResult>& result;
    ~FreeDeferredJob() {
      if (result) delete result->Job;
    }
  } freeJob{deferred};
  // "Ja" does not come back here: EndDuringSend ends the program while the question is on screen.
  if (close) return true;
  if (deferred && FSendState == TSendState::Sending) HandleSendResult(*deferred);
  return false;
}

void TSMSMainForm::EndDuringSend() {
  // "Ja" to the close question. The program ends here, with the question still on screen, instead of
  // through the destruction of its windows: under Wine without a window manager each hidden window
  // costs two seconds, and the user was promised an end within about two. Nothing is left unsaved:
  // settings are written when they change, and the engine files an accepted message itself as soon as
  // the gateway's answer is known. The process is terminated rather than exited: an exchange inside
  // WinInet could hold a lock that the library's detach code would wait for, and the process would keep
  // the instance mutex.
  CancelActiveExchanges();
  if (FAccess) WaitForCancelledExchange();
  EndProcessNow();
}

void TSMSMainForm::HTMLabel2AnchorClick() {
  if (FLogFileName.empty()) {
    ShowMessageBox("Die Historie ist nicht verfügbar.");
    return;
  }
  RECT r;
  GetWindowRect(FHandle, &r);
  THistorie::Open(FLogFileName.substr(0, FLogFileName.find_last_of('\\')), r.left, r.top);
}

void TSMSMainForm::FlatSpeedButton1Click() {
  try {
    TSetup setup(FHandle);
    if (setup.Execute() == widgets::mrOk) {
      widgets::SetWindowTextUnicode(M, DecodeUserText(Settings.Template));
      UpdateSmsCount();
    }
  } catch (const std::exception& e) {
    UpdateSendButton(WindowText(EDNUM));
    ShowApplicationError(e.what());
    return;
  }
  UpdateSendButton(WindowText(EDNUM));
}

void TSMSMainForm::FlatButton1Click() {
  try {
    AfterFirstPaint();  // in case the click overtook it
    if (FMenus.size() < 2) return;  // the menus could not be made; the start said so
    ShowTemplateMenu(*FMenus[1], FlatButton1.Handle());
  } catch (const std::exception& e) {
    ShowApplicationError(e.what());
  }
}

void TSMSMainForm::HandleCopyData(const COPYDATASTRUCT* data) {
  std::string text;
  if (!ReadHandOver(data, text)) return;
  HWND popup = GetLastActivePopup(FHandle);
  if (popup && popup != FHandle && IsWindowVisible(popup) && IsWindowEnabled(popup)) SetForegroundWindow(popup);
  const std::string number = TrimControl(text);
  // A message on its way keeps what it is filed under (fixed at the press); after its result the window
  // stays open for the new addressee.
  if (FSendState != TSendState::Idle) FHandOverDuringSend = true;
  if (FSendState == TSendState::Succeeded) {
    // The success picture's wait runs its own message loop: asking the suite from inside it would nest
    // pipe I/O there. The hand-over is taken up when the picture ends.
    FQueuedHandOver = number;
    return;
  }
  TakeHandOver(number);
}

void TSMSMainForm::TakeHandOver(const std::string& number) {
  if (!number.empty()) SetWndText(EDNUM, number);
  // A suite instance that did not answer in time earlier is asked again: this hand-over must be filed
  // under its own addressee.
  ForgetWrittenOffServers();
  RefreshAddress();
  UpdateSendButton(WindowText(EDNUM));
  TForeGroundThread::Start(FHandle);
}

void TSMSMainForm::EndProcessNow() {
  HoldFilingForExit(kEndFilingWaitMs);
  TerminateProcess(GetCurrentProcess(), 0);
  ExitProcess(0);  // not reached
}

bool TSMSMainForm::PreviewKey(const MSG& msg) {
  if (!FHandle || (msg.hwnd != FHandle && !IsChild(FHandle, msg.hwnd))) return false;
  if (msg.message == WM_KEYDOWN) {
    if (msg.wParam == VK_ESCAPE) {
      PostMessageW(FHandle, WM_CLOSE, 0, 0);
      return true;
    }
    if (msg.wParam >= VK_F2 && msg.wParam <= VK_F9) {
      FSEND.Click();  // nothing happens while the button is disabled or a send runs
      return true;
    }
  }
  if (msg.message == WM_SYSCHAR && widgets::DispatchMnemonic(FHandle, static_cast<wchar_t>(msg.wParam))) return true;
  return false;
}

LRESULT TSMSMainForm::WndProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case kAfterFirstPaintMessage:
      try {
        AfterFirstPaint();
      } catch (const std::exception& e) {
        ShowApplicationError(e.what());
      }
      return 0;
    case WM_COPYDATA:
      try {
        HandleCopyData(reinterpret_cast<const COPYDATASTRUCT*>(lParam));
      } catch (...) {
      }
      return 1;  // answered in every case
    case WM_COMMAND:
      if (LOWORD(wParam) == kIdNumber && HIWORD(wParam) == EN_CHANGE) EDNUMChange();
      if (LOWORD(wParam) == kIdMessage && HIWORD(wParam) == EN_CHANGE) UpdateSmsCount();
      return 0;
    case WM_CTLCOLOREDIT: {
      HDC dc = reinterpret_cast<HDC>(wParam);
      if (reinterpret_cast<HWND>(lParam) == FE) {
        SetTextColor(dc, kWhite);
        SetBkColor(dc, kRed);
        return reinterpret_cast<LRESULT>(FRedBrush.get());
      }
      SetBkColor(dc, kWhite);
      return reinterpret_cast<LRESULT>(FWhiteBrush.get());
    }
    case WM_ERASEBKGND: {
      RECT r;
      GetClientRect(FHandle, &r);
      widgets::FillSolid(reinterpret_cast<HDC>(wParam), r, kWhite);
      return 1;
    }
    case WM_ACTIVATE:
      // Focus goes back to the control that had it when the window was left.
      if (LOWORD(wParam) == WA_INACTIVE) {
        HWND focus = GetFocus();
        if (focus && IsChild(FHandle, focus)) FLastFocus = focus;
      } else if (!HIWORD(wParam)) {
        ::SetFocus(FLastFocus && IsWindow(FLastFocus) ? FLastFocus : EDNUM);
      }
      return 0;
    case WM_DPICHANGED: {
      FDpi = HIWORD(wParam);
      CreateFonts();
      LCount.SetLineHeight(S(kCounterHeight));
      FCounterHeight = LCount.NeededHeight();
      const auto* r = reinterpret_cast<const RECT*>(lParam);
      SetWindowPos(FHandle, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      Layout();
      return 0;
    }
    case WM_CLOSE:
      if (FSendState == TSendState::Sending && !ConfirmCloseDuringSend()) return 0;
      DestroyWindow(FHandle);
      return 0;
    case WM_TIMER:
      if (wParam == kSendWatchdogTimer) {
        if (FDeferredResult) return 0;  // the result is in; the open question decides what is shown
        GiveUpSend();
        return 0;
      }
      if (wParam == kEngineBusyTimer) {
        if (!SendEngineBusy()) KillTimer(FHandle, kEngineBusyTimer);
        UpdateSendButton(WindowText(EDNUM));
        return 0;
      }
      break;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
  }
  return TWinControl::WndProc(msg, wParam, lParam);
}
