/*
 * Drives the widgets through real windows on a shown form: the mark-up label's text, wrapping,
 * links and keyboard use, what accessibility clients read of the controls, the flat button's
 * mouse, keys and mnemonic, the string grid's geometry and navigation, and the form's key preview
 * and modal loop. Each test builds a Host first, so its widgets are destroyed before the form that
 * parents them. Input mostly arrives as messages sent straight to the windows; one test uses
 * SendInput so keys pass through the modal loop's own translation.
 */
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>
#include <oleacc.h>

#include <stdexcept>

#include "support/TestSupport.h"
#include "widgets/UAccessible.h"
#include "widgets/UFlatButton.h"
#include "widgets/UForm.h"
#include "widgets/UHTMLabel.h"
#include "widgets/UStringGrid.h"

using testing_support::SaveWindowShot;
using testing_support::WaitFor;
using namespace widgets;

namespace {

// A shown white form plus a Tahoma font that Font() hands out as an HFONT for SetFont.
struct Host {
  Host() {
    form.CreateForm(nullptr, "Widgets", 420, 260, WS_OVERLAPPEDWINDOW, 0);
    form.SetColor(RGB(255, 255, 255));
    font.reset(CreateFontPx("Tahoma", 11));
    ShowWindow(form.Handle(), SW_SHOW);
  }
  TForm form;
  win::ScopedGdiObject font;
  HFONT Font() const { return static_cast<HFONT>(font.get()); }
};

// Packs client coordinates into an lParam the way mouse messages carry them.
LPARAM At(int x, int y) { return MAKELPARAM(x, y); }

}  // namespace

// Tag names count in any case and an unknown tag is dropped; entities are decoded (&nbsp; becomes
// code A0), runs of blanks and a CR LF inside text become one blank, and each br form starts a
// line. A bare <, > or & that opens no tag stays as text.
TEST(HTMLabel, TagsInAnyCaseEntitiesAndBlanks) {
  Host host;
  THTMLabel label;
  label.Create(host.form.Handle(), 5, 5, 400, 20,
               "<B>Paßwort</B>:  (<a href=\"http://x.de/?a=1&amp;b=2\">Anzeigen</a>)<BR>zweite &amp; Zeile<bR>"
               "dritte\r\nnoch dritte<Br/>&lt;vierte&gt;&nbsp;<unbekannt>Ende<br>1 < 2 > 0 & mehr");
  label.SetFont(host.Font());
  EXPECT_EQ(label.LineTexts(), (std::vector<std::string>{"Paßwort: (Anzeigen)", "zweite & Zeile",
                                                         "dritte noch dritte", "<vierte>\xA0" "Ende",
                                                         "1 < 2 > 0 & mehr"}));
}

TEST(HTMLabel, WrapsAtBlanksAndGrowsDownward) {
  Host host;
  THTMLabel label;
  label.Create(host.form.Handle(), 5, 5, 90, 10, "");
  label.SetFont(host.Font());
  label.SetBorder(5);
  label.SetAutoSize(true);
  label.SetHTML("eins");
  const int oneLine = label.BoundsRect().bottom - label.BoundsRect().top;
  label.SetHTML("Landesvorwahl, wenn nicht in der Mobilfunknummer angegeben");
  const std::vector<std::string> lines = label.LineTexts();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.front(), "Landesvorwahl,");
  // At 90 pixels wide, a line holding a blank must be short; a longer line can only be one word
  // the label could not break.
  for (const auto& l : lines) EXPECT_EQ(l.find(' ', 0) == std::string::npos || l.size() < 20, true) << l;
  const RECT r = label.BoundsRect();
  EXPECT_EQ(r.top, 5) << "grows downward: the top stays";
  EXPECT_EQ(r.bottom - r.top, label.ContentHeight());
  EXPECT_GT(r.bottom - r.top, oneLine * 2);
  SaveWindowShot(host.form.Handle(), "htmlabel_wrap");
}

// At (3,3) the click lands on the link; at (280,3) it hits no text and reports nothing.
TEST(HTMLabel, LinkClicksReportTheTargetAndHandlerErrorsStayInside) {
  Host host;
  THTMLabel label;
  label.Create(host.form.Handle(), 0, 0, 300, 40, "<A HREF='mailto:info@example.de'>Webseite</A> Text");
  label.SetFont(host.Font());
  std::vector<std::string> clicked;
  label.OnLinkClick = [&](const std::string& href) { clicked.push_back(href); };
  label.LineTexts();  // lays it out
  SendMessageW(label.Handle(), WM_LBUTTONUP, 0, At(3, 3));
  SendMessageW(label.Handle(), WM_LBUTTONUP, 0, At(280, 3));  // right of all text
  EXPECT_EQ(clicked, std::vector<std::string>{"mailto:info@example.de"});

  label.OnLinkClick = [](const std::string&) { throw std::runtime_error("handler failed"); };
  SendMessageW(label.Handle(), WM_LBUTTONUP, 0, At(3, 3));  // must come back here, not unwind the dispatch
  EXPECT_TRUE(IsWindow(label.Handle()));
}

// A label with links is a Tab stop whose links Enter (or Space) opens and the arrows move between; its
// window text is what it shows, not its mark-up.
TEST(HTMLabel, LinksAreReachedAndPressedFromTheKeyboard) {
  Host host;
  THTMLabel label;
  label.Create(host.form.Handle(), 0, 0, 380, 40, "Pa&#223;wort: (<A href=\"eins\">Anzeigen</A>) <b>oder</b> <A href=\"zwei\">Webseite</A>");
  label.SetFont(host.Font());
  std::vector<std::string> opened;
  label.OnLinkClick = [&](const std::string& href) { opened.push_back(href); };
  EXPECT_EQ(WindowText(label.Handle()), "Pa\xDFwort: (Anzeigen) oder Webseite");
  EXPECT_NE(GetWindowLongW(label.Handle(), GWL_STYLE) & WS_TABSTOP, 0);
  MSG enter{label.Handle(), WM_KEYDOWN, VK_RETURN, 0};
  EXPECT_EQ(SendMessageW(label.Handle(), WM_GETDLGCODE, VK_RETURN, reinterpret_cast<LPARAM>(&enter)), DLGC_WANTMESSAGE)
      << "Enter goes to the link, not to a default button";
  // Enter opens the first link, Right moves to the second, Space opens it, Right wraps back to the
  // first, and Enter opens it again, giving eins, zwei, eins.
  SendMessageW(label.Handle(), WM_KEYDOWN, VK_RETURN, 0);
  SendMessageW(label.Handle(), WM_KEYDOWN, VK_RIGHT, 0);
  SendMessageW(label.Handle(), WM_KEYDOWN, VK_SPACE, 0);
  SendMessageW(label.Handle(), WM_KEYDOWN, VK_RIGHT, 0);  // round to the first again
  SendMessageW(label.Handle(), WM_KEYDOWN, VK_RETURN, 0);
  EXPECT_EQ(opened, (std::vector<std::string>{"eins", "zwei", "eins"}));

  // Without a link there is nothing to reach.
  label.SetHTML("Landesvorwahl:<br>z.B. <B>49</B>");
  // Without links the Tab stop is gone, and each br turns into CR LF in the window text.
  EXPECT_EQ(WindowText(label.Handle()), "Landesvorwahl:\r\nz.B. 49");
  EXPECT_EQ(GetWindowLongW(label.Handle(), GWL_STYLE) & WS_TABSTOP, 0);
}

// What assistive tools learn of each kind of control, asked as a screen reader asks: the name and the role
// of the window's accessible object.
TEST(Accessibility, ControlsSayWhatTheyAre) {
  // The accessibility calls need OLE on this thread; the inner block destroys the form and
  // controls before OleUninitialize.
  ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
  {
    Host host;
    InitCommonControls6();
    TFlatButton gear;
    gear.Create(host.form.Handle(), 10, 10, 25, 25, "Einstellungen");
    gear.SetCaptionShown(false);
    HWND tip = AddToolTip(host.form.Handle(), gear.Handle(), L"Einstellungen");
    ASSERT_NE(tip, nullptr);
    EXPECT_EQ(SendMessageW(tip, TTM_GETTOOLCOUNT, 0, 0), 1);
    THTMLabel link, text;
    link.Create(host.form.Handle(), 10, 40, 300, 20, "<A href=\"history\">Bereits gesendete SMS zeigen</A>");
    text.Create(host.form.Handle(), 10, 70, 300, 20, "Pa&#223;wort: <B>fett</B>");
    HWND edit = CreateWindowExW(0, L"EDIT", L"Hallo", WS_CHILD | WS_VISIBLE, 10, 100, 200, 22, host.form.Handle(),
                                nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_TRUE(SetAccessibleName(edit, L"Nachricht"));
    struct Case {
      HWND window;
      std::wstring name;
      long role;  // 0: not checked
    } cases[] = {
        {gear.Handle(), L"Einstellungen", ROLE_SYSTEM_PUSHBUTTON},
        {link.Handle(), L"Bereits gesendete SMS zeigen", ROLE_SYSTEM_LINK},
        {text.Handle(), L"Pa\u00DFwort: fett", ROLE_SYSTEM_STATICTEXT},
        {edit, L"Nachricht", 0},
    };
    for (const Case& c : cases) {
      IAccessible* acc = nullptr;
      ASSERT_EQ(AccessibleObjectFromWindow(c.window, OBJID_CLIENT, __uuidof(IAccessible), reinterpret_cast<void**>(&acc)),
                S_OK);
      // CHILDID_SELF asks about the window's own object rather than one of its children.
      VARIANT self;
      self.vt = VT_I4;
      self.lVal = CHILDID_SELF;
      BSTR name = nullptr;
      EXPECT_EQ(acc->get_accName(self, &name), S_OK);
      EXPECT_EQ(std::wstring(name ? name : L""), c.name);
      SysFreeString(name);
      // A role of 0 skips the check for the plain edit, whose name alone comes from
      // SetAccessibleName.
      if (c.role) {
        VARIANT role;
        VariantInit(&role);
        EXPECT_EQ(acc->get_accRole(self, &role), S_OK);
        EXPECT_EQ(role.vt, VT_I4);
        EXPECT_EQ(role.lVal, c.role);
      }
      acc->Release();
    }
    DestroyWindow(edit);
  }
  OleUninitialize();
}

TEST(FlatButton, MouseKeysAndMnemonic) {
  Host host;
  TFlatButton ok;
  ok.Create(host.form.Handle(), 10, 10, 77, 25, "&Übernehmen");
  ok.SetFont(host.Font());
  ok.SetPicture(LoadPicture("BTNOK"));
  int clicks = 0;
  ok.OnClick = [&] { ++clicks; };
  // A click needs the button pressed and released inside it; the second press, released at x 200,
  // counts nothing.
  SendMessageW(ok.Handle(), WM_LBUTTONDOWN, MK_LBUTTON, At(5, 5));
  SendMessageW(ok.Handle(), WM_LBUTTONUP, 0, At(5, 5));
  EXPECT_EQ(clicks, 1);
  SendMessageW(ok.Handle(), WM_LBUTTONDOWN, MK_LBUTTON, At(5, 5));
  SendMessageW(ok.Handle(), WM_LBUTTONUP, 0, At(200, 5));  // released outside: no click
  EXPECT_EQ(clicks, 1);
  SendMessageW(ok.Handle(), WM_KEYDOWN, VK_SPACE, 0);
  SendMessageW(ok.Handle(), WM_KEYDOWN, VK_RETURN, 0);
  EXPECT_EQ(clicks, 3);
  MSG enter{ok.Handle(), WM_KEYDOWN, VK_RETURN, 0};
  EXPECT_EQ(SendMessageW(ok.Handle(), WM_GETDLGCODE, VK_RETURN, reinterpret_cast<LPARAM>(&enter)), DLGC_WANTMESSAGE)
      << "Enter presses the focused button, also through the dialog navigation";
  // The letter after & is the mnemonic; DispatchMnemonic matches its lower-case form and returns
  // whether a button took it.
  EXPECT_EQ(ok.Mnemonic(), L'\u00DC');
  EXPECT_TRUE(DispatchMnemonic(host.form.Handle(), L'\u00FC'));
  EXPECT_FALSE(DispatchMnemonic(host.form.Handle(), L'X'));
  EXPECT_EQ(clicks, 4);
  ok.SetEnabled(false);
  EXPECT_FALSE(DispatchMnemonic(host.form.Handle(), L'\u00DC')) << "a disabled button ignores its letter";
  ok.SetEnabled(true);
  // The condition never holds, so this waits the full 200 ms before the screenshot.
  WaitFor([] { return false; }, 200);
  SaveWindowShot(host.form.Handle(), "flatbutton");
}

// Cells are 30 pixels with a 1-pixel line after each, so column c starts at 31·c: CellRect(2, 1)
// starts at x 62, y 31. The double click at (100, 70) lands in column 100/31 = 3, row 70/31 = 2
// and selects that cell.
TEST(StringGrid, CellGeometrySelectionAndDoubleClick) {
  Host host;
  TStringGrid grid;
  grid.Create(host.form.Handle(), 0, 0, 300, 200);
  grid.SetSize(4, 3);
  grid.SetCellSize(30, 30);
  grid.SetCell(3, 2, "m\xB3");
  EXPECT_EQ(grid.Cell(3, 2), "m\xB3");
  EXPECT_EQ(grid.Cell(4, 2), "") << "outside the grid";
  const RECT c = grid.CellRect(2, 1);
  EXPECT_EQ(c.left, 62);
  EXPECT_EQ(c.top, 31);
  EXPECT_EQ(c.right - c.left, 30);
  int col = -1, row = -1;
  EXPECT_TRUE(grid.CellAt(POINT{61, 35}, col, row));  // on the grid line right of column 1
  EXPECT_EQ(col, 1);
  // Four columns end at x 123, so x 130 is past the grid.
  EXPECT_FALSE(grid.CellAt(POINT{130, 10}, col, row));

  SendMessageW(grid.Handle(), WM_KEYDOWN, VK_RIGHT, 0);
  SendMessageW(grid.Handle(), WM_KEYDOWN, VK_DOWN, 0);
  SendMessageW(grid.Handle(), WM_KEYDOWN, VK_UP, 0);
  SendMessageW(grid.Handle(), WM_KEYDOWN, VK_UP, 0);  // stays in the first row
  EXPECT_EQ(grid.Col(), 1);
  EXPECT_EQ(grid.Row(), 0);
  SendMessageW(grid.Handle(), WM_KEYDOWN, VK_END, 0);
  EXPECT_EQ(grid.Col(), 3);

  int dbl = 0;
  grid.OnDblClick = [&] { ++dbl; };
  SendMessageW(grid.Handle(), WM_LBUTTONDBLCLK, MK_LBUTTON, At(100, 70));
  EXPECT_EQ(dbl, 1);
  EXPECT_EQ(grid.Col(), 3);
  EXPECT_EQ(grid.Row(), 2);
  SendMessageW(grid.Handle(), WM_LBUTTONDBLCLK, MK_LBUTTON, At(250, 150));  // no cell there
  EXPECT_EQ(dbl, 1);
}

namespace {

// Records every key the form previews, closes with mrOk on Q, and returns true for X and Q, which
// keeps those keys from the focused control.
class PreviewForm : public TForm {
 public:
  std::vector<WORD> seen;

 protected:
  bool FormKeyDown(WORD key, unsigned) override {
    seen.push_back(key);
    if (key == 'Q') Close(mrOk);
    return key == 'X' || key == 'Q';
  }
};

}  // namespace

TEST(Form, KeyPreviewSeesKeysFirstAndModalLoopRestoresOtherWindows) {
  Host other;  // a window of the program that the modal form disables meanwhile
  PreviewForm form;
  form.CreateForm(nullptr, "Vorschau", 200, 80, WS_POPUP | WS_CAPTION | WS_SYSMENU, 0);
  HWND edit = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE, 5, 5, 150, 22, form.Handle(), nullptr,
                              nullptr, nullptr);
  form.ActiveControl = edit;
  bool otherDisabled = false;
  // The hook runs once the modal form is shown, so it sees the other window disabled and then
  // types Y, X and Q; only Y reaches the edit, as a lower-case y.
  TForm::ShownHook() = [&](TForm&) {
    otherDisabled = !IsWindowEnabled(other.form.Handle());
    // Real key strokes, so the characters come from the form's own message translation.
    std::vector<INPUT> in;
    for (WORD k : {static_cast<WORD>('Y'), static_cast<WORD>('X'), static_cast<WORD>('Q')}) {
      INPUT down{};
      down.type = INPUT_KEYBOARD;
      down.ki.wVk = k;
      INPUT up = down;
      up.ki.dwFlags = KEYEVENTF_KEYUP;
      in.push_back(down);
      in.push_back(up);
    }
    SendInput(static_cast<UINT>(in.size()), in.data(), sizeof(INPUT));
  };
  const int result = form.ShowModal();
  // The hook is shared by every TForm and captures this test's locals, so it is cleared right
  // after each modal run.
  TForm::ShownHook() = nullptr;
  EXPECT_EQ(result, mrOk);
  EXPECT_EQ(form.seen, (std::vector<WORD>{'Y', 'X', 'Q'}));
  wchar_t text[16] = L"";
  GetWindowTextW(edit, text, 16);
  EXPECT_STREQ(text, L"y") << "swallowed keys never reach the control";
  EXPECT_TRUE(otherDisabled);
  EXPECT_TRUE(IsWindowEnabled(other.form.Handle()));

  TForm::ShownHook() = [](TForm& f) { PostMessageW(f.Handle(), WM_CLOSE, 0, 0); };
  EXPECT_EQ(form.ShowModal(), mrCancel) << "the close box cancels";
  TForm::ShownHook() = nullptr;
}
