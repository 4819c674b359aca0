/*
 * Drives the dialogs through a live message loop: the notice and question boxes, the text fields'
 * context menu and the symbol picker. Most tests install an OnShown hook that runs once the modal
 * form is up, reads its state or posts keys to it, and then check what was captured after
 * ShowModal returns. Steps that must wait until the form has handled earlier input go into
 * gMenuAction and run from a one-shot thread timer. The symbol picker tests point the INI folder
 * at a fresh temporary directory per test, so each starts from no file or from the file the test
 * writes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

#include "dialogs/UFSBBox.h"
#include "dialogs/UIPopup.h"
#include "dialogs/USymbolDlg.h"
#include "support/TestSupport.h"

using testing_support::ReadFileBytes;
using testing_support::SaveWindowShot;
using testing_support::TempDir;
using testing_support::WaitFor;
using testing_support::WriteFileBytes;
using namespace widgets;

namespace {
// Sizes are given at 96 DPI; the dialogs scale them to the screen's.
int Scaled(int px) { return MulDiv(px, widgets::ScreenDpi(), 96); }
}  // namespace

namespace {

// Result the guard closes a stuck form with; no test expects it, so a form that the keys failed to
// close shows up as a failed result check.
constexpr int kGuardResult = 99;
// Global because a thread timer callback gets no context pointer, so the captureless guard lambda
// can only reach the form through this; the destructor clears it so a late guard touches no
// destroyed form.
TForm* gGuarded = nullptr;

// Runs action once the modal form is up, and clears the hook again however the test ends. A guard
// closes a form that the action failed to close (result 99), so a broken key rule fails the test
// instead of hanging it.
struct OnShown {
  explicit OnShown(std::function<void(TForm&)> action) {
    // The hook captures this, so the OnShown object must stay alive for the whole ShowModal it
    // watches; each test declares it before the form and keeps it in scope.
    TForm::ShownHook() = [action = std::move(action), this](TForm& form) {
      gGuarded = &form;
      // A null window makes this a thread timer with a fresh id, stored in guard so the destructor
      // can kill it when it never fired; 8000 ms leaves room for every test's own waits.
      guard = SetTimer(nullptr, 0, 8000, [](HWND, UINT, UINT_PTR id, DWORD) {
        // Killed first so the guard fires at most once.
        KillTimer(nullptr, id);
        if (gGuarded) gGuarded->Close(kGuardResult);
      });
      // The action runs only after the guard is armed, so the guard covers whatever the action
      // does.
      action(form);
    };
  }
  ~OnShown() {
    // Cleared so a form shown later in the same test is not handed to an action whose captures are
    // gone.
    TForm::ShownHook() = nullptr;
    if (guard) KillTimer(nullptr, guard);
    gGuarded = nullptr;
  }
  UINT_PTR guard = 0;
};

void PostKey(HWND wnd, WORD key) {
  // lParam 1 is a repeat count of one; 0xC0000001 adds the previous-state and transition bits that
  // a real key release carries. Posting, not sending, means the modal loop handles them after the
  // hook returns.
  PostMessageW(wnd, WM_KEYDOWN, key, 1);
  PostMessageW(wnd, WM_KEYUP, key, 0xC0000001);
}

// Runs once the next pop-up menu is open (from its modal loop), then closes the menu.
std::function<void()> gMenuAction;
// A thread timer still fires inside the pop-up menu's own modal loop, so this callback runs with
// the menu open; EndMenu then closes it so Popup can return.
void CALLBACK MenuTimer(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  if (gMenuAction) gMenuAction();
  EndMenu();
}
// The 100 ms timer is armed before Popup, which blocks until EndMenu; clearing gMenuAction
// afterwards stops a stray later timer from running an old action.
void PopupAndThen(ToxPopupMenu& menu, HWND field, std::function<void()> action) {
  gMenuAction = std::move(action);
  SetTimer(nullptr, 0, 100, &MenuTimer);
  RECT r;
  GetWindowRect(field, &r);
  // The menu opens 10 px in from the field's left edge, just below it.
  menu.Popup(r.left + 10, r.bottom, field);
  gMenuAction = nullptr;
}

// "#32768" is the system window class of pop-up menus, so this finds the open menu for the
// screenshot.
HWND MenuWindow() { return FindWindowW(L"#32768", nullptr); }

struct TestForm {
  TestForm() {
    InitCommonControls6();
    frame.CreateForm(nullptr, "Prüfung", 400, 200, WS_OVERLAPPEDWINDOW, 0);
    // The frame is shown and brought to the front so its edit fields can take the focus and
    // receive the posted keys.
    ShowWindow(frame.Handle(), SW_SHOW);
    SetForegroundWindow(frame.Handle());
  }
  HWND Edit(const char* text, DWORD style = 0) {
    // count++ stacks each new field 30 px below the previous one.
    HWND e = CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", ToWide(text).c_str(), WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL | style,
                             10, 10 + 30 * count++, 300, 24, frame.Handle(), nullptr, nullptr, nullptr);
    SendMessageW(e, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), TRUE);
    return e;
  }
  TForm frame;
  int count = 0;
};

std::string ClipboardText() {
  std::string out = "<none>";
  if (!OpenClipboard(nullptr)) return out;
  if (HANDLE h = GetClipboardData(CF_UNICODETEXT)) {
    out = FromWide(static_cast<const wchar_t*>(GlobalLock(h)));
    GlobalUnlock(h);
  }
  CloseClipboard();
  return out;
}

void SetClipboardText(const std::string& text) {
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  const std::wstring w = ToWide(text);
  // The size includes the terminating null; after SetClipboardData the system owns the block, so
  // it is not freed here.
  HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, (w.size() + 1) * sizeof(wchar_t));
  memcpy(GlobalLock(mem), w.c_str(), (w.size() + 1) * sizeof(wchar_t));
  GlobalUnlock(mem);
  SetClipboardData(CF_UNICODETEXT, mem);
  CloseClipboard();
}

std::string EditText(HWND e) {
  // Texts longer than 511 characters would be cut; every text used here is short.
  wchar_t buf[512] = L"";
  GetWindowTextW(e, buf, 512);
  return FromWide(buf);
}

// Numbered(3) gives "Zeile 1\r\nZeile 2\r\nZeile 3", with no break after the last line.
std::string Numbered(int count) {
  std::string t;
  for (int i = 1; i <= count; ++i) t += "Zeile " + std::to_string(i) + (i < count ? "\r\n" : "");
  return t;
}

}  // namespace

// ---- Message box ----

TEST(NoticeText, LineBreaksAndTheCutAfter21Lines) {
  // The tag is matched in any letter case and always written as lowercase <br>.
  EXPECT_EQ(MessageTextToHTML("a<BR>b<br>c<Br>d"), "a<br>b<br>c<br>d");
  // LF, CRLF and CR each count as one break; CRLF does not become two.
  EXPECT_EQ(MessageTextToHTML("a\nb\r\nc\rd"), "a<br>b<br>c<br>d");
  EXPECT_EQ(MessageTextToHTML("Die Historie ist nicht verfügbar."), "Die Historie ist nicht verfügbar.");
  std::string expected;
  for (int i = 1; i <= 21; ++i) expected += (i > 1 ? "<br>" : "") + ("Zeile " + std::to_string(i));
  expected += "<br>................<br>Zeile 30";
  EXPECT_EQ(MessageTextToHTML(Numbered(30)), expected);
  EXPECT_EQ(MessageTextToHTML(Numbered(21)).find("....."), std::string::npos) << "21 lines are shown whole";
}

TEST(NoticeBox, ThirtyLinesShowTheFirst21TheDotsAndTheLast) {
  std::vector<std::string> shown;
  int clientHeight = 0, labelHeight = 0, windowHeight = 0;
  bool openAfterF1 = false;
  OnShown hook([&](TForm& form) {
    auto& box = static_cast<TFSB_BOX&>(form);
    // All measurements are taken inside the hook, while the box is still open and laid out.
    shown = box.MessageLabel().LineTexts();
    labelHeight = box.MessageLabel().ContentHeight();
    clientHeight = box.ClientSize().cy;
    RECT wr;
    GetWindowRect(box.Handle(), &wr);
    windowHeight = wr.bottom - wr.top;
    WaitFor([] { return false; }, 300);  // let it paint before the picture is taken
    SaveWindowShot(box.Handle(), "messagebox_30_lines");
    // F1 goes to the close button, the control that would act on a key press.
    PostKey(box.CloseButton().Handle(), VK_F1);
    // Timers come after every posted message, so by then the F1 has been handled.
    gMenuAction = [&openAfterF1, wnd = box.Handle()] {
      openAfterF1 = IsWindowVisible(wnd) != FALSE;
      // Space goes to whichever control has the focus and is expected to close the box with mrOk.
      PostKey(GetFocus(), VK_SPACE);
    };
    // The 50 ms timer runs the check only after the posted F1 has been handled.
    SetTimer(nullptr, 0, 50, [](HWND, UINT, UINT_PTR id, DWORD) {
      KillTimer(nullptr, id);
      if (gMenuAction) gMenuAction();
    });
  });
  TFSB_BOX box;
  PlaceOnWorkMonitor(box.Handle());
  box.SetMessage(Numbered(30));
  const int result = box.ShowModal();
  gMenuAction = nullptr;

  // 23 lines: 21 kept lines, the dots and the last line.
  ASSERT_EQ(shown.size(), 23u);
  for (int i = 0; i < 21; ++i) EXPECT_EQ(shown[static_cast<size_t>(i)], "Zeile " + std::to_string(i + 1));
  EXPECT_EQ(shown[21], "................");
  EXPECT_EQ(shown[22], "Zeile 30");
  // 23 lines fit a 96 DPI screen of 800 pixels; at 144 DPI the box reaches the 70 % cap and stops there.
  const int maxHeight = static_cast<int>(std::lround(GetSystemMetrics(SM_CYSCREEN) * 0.7));
  const int frame = windowHeight - clientHeight;
  // At 96 DPI Scaled(37) is 37, so when label plus 37 plus frame fits under the cap the client
  // area is exactly that tall; otherwise the window height equals the cap.
  if (labelHeight + Scaled(37) + frame <= maxHeight)
    EXPECT_EQ(clientHeight, labelHeight + Scaled(37));
  else
    EXPECT_EQ(windowHeight, maxHeight) << "never taller than 70 % of the screen";
  EXPECT_TRUE(openAfterF1) << "F1 must not close the box";
  EXPECT_EQ(result, mrOk) << "Space closes it";
}

TEST(NoticeBox, KeysThatCloseAndKeysThatDoNot) {
  // Each of the four keys closes the notice with mrOk, Escape included.
  for (const WORD key : {static_cast<WORD>(VK_SPACE), static_cast<WORD>('A'), static_cast<WORD>(VK_RETURN),
                         static_cast<WORD>(VK_ESCAPE)}) {
    // A new hook per key; the previous OnShown is destroyed at the end of each pass, which clears
    // its hook and guard.
    OnShown hook([&](TForm& form) { PostKey(form.Handle(), key); });
    TFSB_BOX box;
    box.SetMessage("Die Historie ist nicht verfügbar.");
    EXPECT_EQ(box.ShowModal(), mrOk) << key;
  }
}

// The question box answers only with Enter ("Ja", the default) or Escape ("Nein"); other keys leave it
// open, so a stray key press cannot decide.
TEST(QuestionBox, EnterIsJaEscapeIsNeinOtherKeysDoNotAnswer) {
  const struct {
    std::vector<WORD> keys;
    int result;
  } cases[] = {{{VK_RETURN}, mrOk}, {{VK_ESCAPE}, mrCancel}, {{'A', VK_F1, VK_ESCAPE}, mrCancel}};
  for (const auto& c : cases) {
    std::vector<std::string> buttons;
    HWND focus = nullptr;
    OnShown hook([&](TForm& form) {
      auto& box = static_cast<TFSB_BOX&>(form);
      buttons = {widgets::WindowText(box.YesButton().Handle()), widgets::WindowText(box.NoButton().Handle())};
      // focus stays null unless the Ja button holds the focus when the box opens.
      focus = GetFocus() == box.YesButton().Handle() ? GetFocus() : nullptr;
      for (WORD key : c.keys) PostKey(GetFocus(), key);
    });
    TFSB_BOX box(true);
    box.SetMessage("Wirklich?");
    EXPECT_EQ(box.ShowModal(), c.result) << c.keys.front();
    EXPECT_EQ(buttons, (std::vector<std::string>{"Ja", "Nein"}));
    EXPECT_NE(focus, nullptr) << "Ja is the default";
  }
}

// SendInput feeds the system input queue, so Shift and Ctrl really are held down when the keys
// arrive, which posted messages could not achieve.
void SendKeys(std::initializer_list<std::pair<WORD, bool>> strokes) {  // key, down
  std::vector<INPUT> in;
  for (const auto& [key, down] : strokes) {
    INPUT i{};
    i.type = INPUT_KEYBOARD;
    i.ki.wVk = key;
    i.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
    in.push_back(i);
  }
  SendInput(static_cast<UINT>(in.size()), in.data(), sizeof(INPUT));
}

TEST(NoticeBox, ModifiersKeepItOpenExceptWithEnterOrEscape) {
  for (const WORD closing : {static_cast<WORD>(VK_RETURN), static_cast<WORD>(VK_ESCAPE)}) {
    bool openAfterShiftSpace = false;
    OnShown hook([&](TForm& form) {
      // Shift+Space and Ctrl+A do nothing; Shift with Enter or Escape closes.
      SendKeys({{VK_SHIFT, true}, {VK_SPACE, true}, {VK_SPACE, false}, {VK_SHIFT, false},
                {VK_CONTROL, true}, {'A', true}, {'A', false}, {VK_CONTROL, false}});
      gMenuAction = [&openAfterShiftSpace, &form, closing] {
        // Open means still inside the modal loop with no result set after Shift+Space and Ctrl+A.
        openAfterShiftSpace = form.InModalLoop() && form.ModalResult() == mrNone;
        SendKeys({{VK_SHIFT, true}, {closing, true}, {closing, false}, {VK_SHIFT, false}});
      };
      // 200 ms gives the injected input time to be processed before the check.
      SetTimer(nullptr, 0, 200, [](HWND, UINT, UINT_PTR id, DWORD) {
        KillTimer(nullptr, id);
        if (gMenuAction) gMenuAction();
      });
    });
    TFSB_BOX box;
    box.SetMessage("Die Historie ist nicht verfügbar.");
    // Shift with Enter or with Escape both give mrOk.
    EXPECT_EQ(box.ShowModal(), mrOk) << closing;
    gMenuAction = nullptr;
    EXPECT_TRUE(openAfterShiftSpace) << closing;
  }
}

TEST(NoticeBox, ComesBackToTheFrontWhenAnotherWindowTakesIt) {
  HWND frontAfterSwitch = nullptr, box = nullptr;
  bool switched = false;
  TestForm other;  // stands in for another program's window
  OnShown hook([&](TForm& form) {
    box = form.Handle();
    // The other frame is enabled explicitly so it can be activated while the box is modal.
    EnableWindow(other.frame.Handle(), TRUE);
    SetForegroundWindow(other.frame.Handle());
    // Recorded so the final check cannot pass merely because the focus never left the box.
    switched = GetForegroundWindow() == other.frame.Handle();
    gMenuAction = [&] {
      frontAfterSwitch = GetForegroundWindow();
      PostKey(box, VK_SPACE);
    };
    SetTimer(nullptr, 0, 200, [](HWND, UINT, UINT_PTR id, DWORD) {
      KillTimer(nullptr, id);
      if (gMenuAction) gMenuAction();
    });
  });
  TFSB_BOX notice;
  notice.SetMessage("Die Historie ist nicht verfügbar.");
  notice.ShowModal();
  gMenuAction = nullptr;
  EXPECT_TRUE(switched) << "the other window had the foreground for a moment";
  // 200 ms after the switch the box must be the foreground window again.
  EXPECT_EQ(frontAfterSwitch, box);
}

TEST(NoticeBox, SizeFollowsTheTextUpTo70PercentOfTheScreen) {
  std::string text;
  // 21 lines each with three 40-character words, far wider and taller than the cap, so the box
  // must stop at it.
  for (int i = 0; i < 21; ++i) text += "Sehr lange Zeile " + std::string(40, 'w') + " " + std::string(40, 'w') + " " +
                                       std::string(40, 'w') + " Ende\r\n";
  RECT small{}, big{};
  // The pointer is copied into r because a structured binding cannot be captured by a lambda
  // before C++20.
  for (auto [message, rect] : {std::pair<std::string, RECT*>{"Kurz.", &small}, {text, &big}}) {
    OnShown hook([&, r = rect](TForm& form) {
      GetWindowRect(form.Handle(), r);
      // Closed straight from the hook; only the size is wanted.
      form.Close(mrOk);
    });
    TFSB_BOX box;
    PlaceOnWorkMonitor(box.Handle());
    box.SetMessage(message);
    box.ShowModal();
  }
  const int screenH = GetSystemMetrics(SM_CYSCREEN);
  EXPECT_LT(small.bottom - small.top, 150);
  // Example: an 800 px screen gives exactly 560 px for the long text.
  EXPECT_EQ(big.bottom - big.top, static_cast<int>(std::lround(screenH * 0.7)));
  // Placed at its design height, then grown downward: both start at the same top edge.
  EXPECT_EQ(small.top, big.top);
}

TEST(NoticeBox, PlacedInTheMiddleOfTheWorkArea) {
  TFSB_BOX box;
  PlaceOnWorkMonitor(box.Handle());
  RECT r;
  GetWindowRect(box.Handle(), &r);
  MONITORINFO mi{sizeof mi};
  // The point (0,0) lies on the primary monitor, whose work area excludes the taskbar.
  GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &mi);
  // Integer division: the work area's middle minus half the window's width.
  EXPECT_EQ(r.left, (mi.rcWork.left + mi.rcWork.right) / 2 - (r.right - r.left) / 2);
  EXPECT_EQ(r.top, (mi.rcWork.top + mi.rcWork.bottom) / 2 - (r.bottom - r.top) / 2);
}

// ---- Text context menu ----

struct MenuState {
  // -1 marks a menu that had no handle when it was read.
  int count = -1;
  std::vector<bool> enabled;
};

MenuState ReadShownMenu(const ToxPopupMenu& menu) {
  MenuState s;
  HMENU m = menu.Handle();
  if (!m) return s;
  s.count = GetMenuItemCount(m);
  // Only MF_GRAYED counts as disabled.
  for (int i = 0; i < s.count; ++i) s.enabled.push_back(!(GetMenuState(m, static_cast<UINT>(i), MF_BYPOSITION) & MF_GRAYED));
  return s;
}

TEST(TextMenu, EnablingFollowsReadOnlyAndSelection) {
  TestForm form;
  HWND plain = form.Edit("Grüße aus Köln");
  HWND readOnly = form.Edit("nur lesen", ES_READONLY);
  SendMessageW(readOnly, EM_SETSEL, 0, 4);
  HWND selected = form.Edit("markiert");
  SendMessageW(selected, EM_SETSEL, 2, 5);
  HWND button = CreateWindowExW(0, L"BUTTON", L"Knopf", WS_CHILD | WS_VISIBLE, 10, 120, 80, 24, form.frame.Handle(),
                                nullptr, nullptr, nullptr);
  // Caret at position 3 with nothing selected.
  SendMessageW(plain, EM_SETSEL, 3, 3);

  TTextoxPopupMenu menu(form.frame.Handle());
  // Order of the shown items: cut, copy, paste, separator, select all, symbol.
  const struct {
    HWND field;
    std::vector<bool> enabled;
    const char* shot;
  } cases[] = {
      {plain, {false, false, true, false, true, true}, "menu_no_selection"},
      {readOnly, {false, true, false, false, true, false}, "menu_read_only"},
      {selected, {true, true, true, false, true, true}, nullptr},
      {button, {false, false, false, false, true, false}, nullptr},  // no read-only property: read-only
  };
  for (const auto& c : cases) {
    // The focus moves to the frame before each pop-up so the focus check proves the menu moved it.
    SetFocus(form.frame.Handle());
    MenuState s;
    PopupAndThen(menu, c.field, [&] {
      s = ReadShownMenu(menu);
      if (c.shot) {
        WaitFor([] { return false; }, 200);
        SaveWindowShot(MenuWindow(), c.shot);
      }
    });
    ASSERT_EQ(s.count, 6);
    // The separator's entry is forced to false to match the expected vectors.
    s.enabled[3] = false;  // the separator's state means nothing
    EXPECT_EQ(s.enabled, c.enabled) << EditText(c.field);
    EXPECT_EQ(GetFocus(), c.field) << "the menu gives its field the focus";
  }
}

TEST(TextMenu, ItemActionsReachTheField) {
  TestForm form;
  HWND e = form.Edit("Grüße aus Köln");
  TTextoxPopupMenu menu(form.frame.Handle());
  PopupAndThen(menu, e, [] {});
  ASSERT_EQ(menu.PopupComponent(), e);
  // ItemClicked is called directly after the menu has closed; it still works on the field the last
  // pop-up was opened for.
  menu.ItemClicked(*menu.SelectAllItem());
  // start begins at 9 so an EM_GETSEL that wrote nothing would fail the check.
  DWORD start = 9, end = 0;
  SendMessageW(e, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  EXPECT_EQ(start, 0u);
  // 14 is the length of "Grüße aus Köln" in UTF-16 characters.
  EXPECT_EQ(end, 14u);
  menu.ItemClicked(*menu.CutItem());
  EXPECT_EQ(EditText(e), "");
  EXPECT_EQ(ClipboardText(), "Grüße aus Köln");
  menu.ItemClicked(*menu.PasteItem());
  // After the cut the field is empty, so two pastes put the clipboard text in twice, one after the
  // other.
  menu.ItemClicked(*menu.PasteItem());
  EXPECT_EQ(EditText(e), "Grüße aus KölnGrüße aus Köln");
}

TEST(TextMenu, OpensOnTheFieldsContextMenu) {
  TestForm form;
  HWND e = form.Edit("Text");
  auto menu = std::make_unique<TTextoxPopupMenu>(form.frame.Handle());
  menu->AttachTo(e);  // the menu ends before the field: it must unhook itself
  int shown = -1;
  gMenuAction = [&] { shown = GetMenuItemCount(menu->Handle()); };
  SetTimer(nullptr, 0, 100, &MenuTimer);
  // lParam -1 marks a keyboard-invoked context menu; SendMessage is synchronous, so the menu opens
  // and the timer closes it before the call returns.
  SendMessageW(e, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(e), -1);  // the context-menu key
  gMenuAction = nullptr;
  EXPECT_EQ(shown, 6);
  EXPECT_EQ(menu->PopupComponent(), e);
}

TEST(TextMenu, ReplacedItemsStayGoneAndActionsStop) {
  TestForm form;
  HWND e = form.Edit("Text");
  TTextoxPopupMenu menu(form.frame.Handle());
  int chosen = -1;
  menu.OnPopup = [&] {  // what the template menu does before it opens
    // OnPopup runs before the menu opens and replaces the menu's own items with three new ones.
    menu.Clear();
    menu.AddItem("Gruss.kurz", 0, nullptr, [&](TOxMenuItem& it) { chosen = it.Tag; });
    menu.AddItem("-", 0, nullptr, nullptr);
    menu.AddItem("Vorlagen Verzechnis öffnen", -2, nullptr, [&](TOxMenuItem& it) { chosen = it.Tag; });
  };
  MenuState s;
  PopupAndThen(menu, e, [&] {
    s = ReadShownMenu(menu);
    WaitFor([] { return false; }, 200);
    SaveWindowShot(MenuWindow(), "menu_templates");
  });
  EXPECT_EQ(s.count, 3);
  EXPECT_TRUE(menu.ItemsReplaced());
  // After replacement the menu's own select-all item is gone, not just hidden.
  EXPECT_EQ(menu.SelectAllItem(), nullptr);

  menu.OnPopup = [&] { menu.Clear(); };
  // SetItemsVisible(true) after the replacement must not restore the own items; the next pop-up's
  // OnPopup clears them again, leaving 0 items.
  menu.SetItemsVisible(true);  // must not bring anything back
  PopupAndThen(menu, e, [&] { s = ReadShownMenu(menu); });
  EXPECT_EQ(menu.Count(), 0);

  menu.OnPopup = [&] { menu.PreparePopup(); };
  menu.AddItem("Eintrag", 7, nullptr, [&](TOxMenuItem& it) { chosen = it.Tag; });
  menu.Items(0)->Enabled = false;
  PopupAndThen(menu, e, [&] { s = ReadShownMenu(menu); });
  // The item stays disabled as set, showing that the menu's enabling rules no longer run.
  EXPECT_EQ(s.enabled, std::vector<bool>{false}) << "no enabling once the own items are gone";
  // OnClick is called directly and passes the item, whose Tag 7 reaches chosen.
  menu.Items(0)->OnClick(*menu.Items(0));
  EXPECT_EQ(chosen, 7);
}

// ---- Symbol picker ----

class SymbolPicker : public ::testing::Test {
 protected:
  // Each test's INI lives in its own temporary folder; TearDown clears the override for later
  // tests.
  void SetUp() override { TSymbolDlg::IniFolderOverride() = dir.path(); }
  void TearDown() override { TSymbolDlg::IniFolderOverride().clear(); }
  std::string Ini() const { return dir.file("UserMode.INI"); }
  TempDir dir;
};

TEST_F(SymbolPicker, BuiltInSetIsNineByNineMinusAndWrittenBackQuoted) {
  int cols = 0, rows = 0, cell = 0;
  std::string lastRow, afterLast, m3;
  RECT wr{};
  OnShown hook([&](TForm& form) {
    auto& dlg = static_cast<TSymbolDlg&>(form);
    cols = dlg.Grid().ColCount();
    rows = dlg.Grid().RowCount();
    cell = dlg.CellSize();
    // Cell takes column then row: 62 cells in 9 columns fill 6 rows of 54 and 8 cells of the
    // seventh, so column 7 of row 6 is the last and column 8 is empty.
    lastRow = dlg.Grid().Cell(7, 6);
    afterLast = dlg.Grid().Cell(8, 6);
    m3 = dlg.Grid().Cell(8, 5);
    GetWindowRect(dlg.Handle(), &wr);
    dlg.Grid().Select(8, 5);
    WaitFor([] { return false; }, 300);
    SaveWindowShot(dlg.Handle(), "symbol_picker");
    PostKey(dlg.Handle(), VK_ESCAPE);
  });
  TSymbolDlg dlg;
  bool called = false;
  dlg.OnSymbol = [&](const std::string&) { called = true; };
  EXPECT_EQ(dlg.ShowModal(), mrCancel);
  EXPECT_FALSE(called) << "Escape passes nothing";

  EXPECT_EQ(cols, 9);
  EXPECT_EQ(rows, 7);
  EXPECT_EQ(lastRow, "\xD8") << "the 62nd cell, 8th of the last row";
  EXPECT_EQ(afterLast, "");
  EXPECT_EQ(m3, "m\xB3");
  EXPECT_EQ(cell, 30);
  // At 96 DPI: 31 × 10 + 10 = 320 px wide and 31 × 8 + 41 + 15 = 304 px high.
  EXPECT_EQ(wr.right - wr.left, (Scaled(30) + 1) * 10 + Scaled(10));
  EXPECT_EQ(wr.bottom - wr.top, (Scaled(30) + 1) * 8 + Scaled(41) + Scaled(15));
  // Closing writes the INI even after Escape, with the default cell size 30 and the built-in set
  // quoted.
  EXPECT_EQ(ReadFileBytes(Ini()), std::string("[MODE]\r\nTSymbolDlg.Grid.XY=30\r\nTSymbolDlg.ASCII.Chars=\"") +
                                      kBuiltinSymbolChars + "\"\r\n");
}

TEST_F(SymbolPicker, CellSizeIsLimitedAndOtherIniLinesSurvive) {
  const struct {
    const char* xy;
    int cell;
  } cases[] = {{"100", 50}, {"5", 20}, {"44", 44}, {"viel", 30}};
  for (const auto& c : cases) {
    // The value "ab""(xy)" dequotes to ab"(xy): the doubled quote is one quote and the parentheses
    // join xy into one cell.
    WriteFileBytes(Ini(), std::string("[Other]\r\nA=1\r\n[MODE]\r\nTSymbolDlg.Grid.XY=") + c.xy +
                              "\r\nTSymbolDlg.ASCII.Chars=\"ab\"\"(xy)\"\r\n");
    int cell = 0, cols = 0;
    std::vector<std::string> cells;
    RECT wr{};
    OnShown hook([&](TForm& form) {
      auto& dlg = static_cast<TSymbolDlg&>(form);
      cell = dlg.CellSize();
      cols = dlg.Grid().ColCount();
      for (int i = 0; i < 4; ++i) cells.push_back(dlg.Grid().Cell(i % cols, i / cols));
      GetWindowRect(dlg.Handle(), &wr);
      dlg.Close(mrCancel);
    });
    TSymbolDlg dlg;
    dlg.ShowModal();
    EXPECT_EQ(cell, c.cell) << c.xy;
    // The width never drops below Scaled(180): with 3 columns, cell 20 gives 21 × 4 + 10 = 94, so
    // 180 wins, while cell 50 gives 214.
    EXPECT_EQ(wr.right - wr.left, std::max(Scaled(180), (Scaled(c.cell) + 1) * (cols + 1) + Scaled(10))) << c.xy;
    EXPECT_EQ(cols, 3) << "7 bytes: a b \" ( x y )";
    EXPECT_EQ(cells, (std::vector<std::string>{"a", "b", "\"", "xy"}));
    // The [Other] section survives, and each value is written back as read, except the non-number,
    // which becomes 30.
    const std::string written = std::string("[Other]\r\nA=1\r\n[MODE]\r\nTSymbolDlg.Grid.XY=") +
                                (std::string(c.xy) == "viel" ? "30" : c.xy) +
                                "\r\nTSymbolDlg.ASCII.Chars=\"ab\"\"(xy)\"\r\n";
    EXPECT_EQ(ReadFileBytes(Ini()), written) << "the value read is written back, quoted";
  }
}

TEST_F(SymbolPicker, ChosenSymbolGoesInAtTheCaretAndTheClipboardIsKept) {
  TestForm form;
  HWND e = form.Edit("Fläche 20  groß");
  // "Fläche 20 " is 10 characters, so position 10 lies between the two blanks.
  SendMessageW(e, EM_SETSEL, 10, 10);  // between the two blanks
  SetClipboardText("kopierter Text");
  TTextoxPopupMenu menu(form.frame.Handle());
  // The menu is popped up first so its symbol item inserts into this field.
  PopupAndThen(menu, e, [] {});

  OnShown hook([&](TForm& f) {
    auto& dlg = static_cast<TSymbolDlg&>(f);
    dlg.Grid().Select(8, 5);  // m³: cell 53, after the 52 single bytes and m²
    // F3 is posted to the dialog; the test expects it to pass the selected cell and close.
    PostKey(dlg.Handle(), VK_F3);
  });
  menu.ItemClicked(*menu.SymbolItem());
  EXPECT_EQ(EditText(e), "Fläche 20 m\xB3 groß");
  EXPECT_EQ(ClipboardText(), "kopierter Text") << "choosing a symbol must not replace the user's clipboard";
  DWORD start = 0, end = 0;
  SendMessageW(e, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  // 12 = 10 + the 2 characters inserted.
  EXPECT_EQ(start, 12u) << "the caret follows the inserted text";
  // The insertion must be a single undoable edit, so one undo restores the original text.
  EXPECT_TRUE(SendMessageW(e, EM_CANUNDO, 0, 0));
  SendMessageW(e, EM_UNDO, 0, 0);
  EXPECT_EQ(EditText(e), "Fläche 20  groß");
}

TEST_F(SymbolPicker, EnterDoubleClickAndButtonsChoose) {
  enum How { Enter, DoubleClick, OkButton, CancelButton };
  for (const How how : {Enter, DoubleClick, OkButton, CancelButton}) {
    std::string got = "<nothing>";
    OnShown hook([&](TForm& f) {
      auto& dlg = static_cast<TSymbolDlg&>(f);
      // Enter and the OK button pass the selected cell; the double-click passes the cell under the
      // pointer, 3 px inside the top-left corner of column 2, row 1.
      dlg.Grid().Select(1, 0);
      const RECT c = dlg.Grid().CellRect(2, 1);
      switch (how) {
        case Enter: PostKey(dlg.Grid().Handle(), VK_RETURN); break;
        case DoubleClick:
          PostMessageW(dlg.Grid().Handle(), WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(c.left + 3, c.top + 3));
          break;
        // The buttons are found by caption, with their & mnemonic, among the children of the
        // window that follows the grid.
        case OkButton: PostKey(FindWindowExW(GetWindow(dlg.Grid().Handle(), GW_HWNDNEXT), nullptr, nullptr, L"&Fertig"), VK_SPACE); break;
        case CancelButton: PostKey(FindWindowExW(GetWindow(dlg.Grid().Handle(), GW_HWNDNEXT), nullptr, nullptr, L"&Abbruch"), VK_SPACE); break;
      }
    });
    TSymbolDlg dlg;
    dlg.OnSymbol = [&](const std::string& t) { got = t; };
    const int result = dlg.ShowModal();
    switch (how) {
      case Enter: EXPECT_EQ(got, "\x85"); EXPECT_EQ(result, mrOk); break;  // cell 2: the ellipsis
      // Only the symbol is checked for the double-click, not the result.
      case DoubleClick: EXPECT_EQ(got, "\x94"); break;                    // row 1, col 2: cell 11
      case OkButton: EXPECT_EQ(got, "\x85"); EXPECT_EQ(result, mrOk); break;
      case CancelButton: EXPECT_EQ(got, "<nothing>"); EXPECT_EQ(result, mrCancel); break;
    }
  }
}

TEST(SymbolCells, ParenthesesMakeOneCell) {
  // An unclosed parenthesis takes the rest of the text as one cell, so "(ef" becomes "ef".
  EXPECT_EQ(SplitSymbolCells("a(bc)d(ef"), (std::vector<std::string>{"a", "bc", "d", "ef"}));
  // 68 bytes give 62 cells because bytes joined in parentheses share one cell.
  EXPECT_EQ(SplitSymbolCells(kBuiltinSymbolChars).size(), 62u);
  EXPECT_EQ(std::string(kBuiltinSymbolChars).size(), 68u);
  EXPECT_EQ(SymbolColumns(kBuiltinSymbolChars), 9);
  // Quoting doubles each inner quote and wraps the value in quotes; dequoting undoes both.
  EXPECT_EQ(DequoteIniValue(QuoteIniValue("a\"b\"")), "a\"b\"");
  EXPECT_EQ(QuoteIniValue("a\"b"), "\"a\"\"b\"");
}
