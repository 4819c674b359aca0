/*
 * Opens the history window over a folder of three logged messages and checks its caption, its
 * client size scaled to the screen DPI, and the order and wording of the headings and texts in its
 * rich edit. The file times are set one, two and three days back in the same order as the entries'
 * own times, so either order yields newest first. Pressing Escape in the rich edit must close the
 * window.
 */
#include <gtest/gtest.h>

#include <richedit.h>

#include "history/UHistorie.h"
#include "history/USentLog.h"
#include "support/TestSupport.h"
#include "widgets/UWinControl.h"

using testing_support::TempDir;
using testing_support::WaitFor;

namespace {
// Fetches the control's text as UTF-16 (code page 1200): first its length, then the text into a
// buffer one longer so the terminating null fits.
std::wstring RichTextW(HWND r) {
  GETTEXTLENGTHEX gl{GTL_DEFAULT, 1200};
  const LRESULT n = SendMessageW(r, EM_GETTEXTLENGTHEX, reinterpret_cast<WPARAM>(&gl), 0);
  std::wstring w(static_cast<size_t>(n) + 1, L'\0');
  GETTEXTEX gt{static_cast<DWORD>((n + 1) * sizeof(wchar_t)), GT_DEFAULT, 1200, nullptr, nullptr};
  SendMessageW(r, EM_GETTEXTEX, reinterpret_cast<WPARAM>(&gt), reinterpret_cast<LPARAM>(w.data()));
  // Cuts the string at the first null, so the spare slot does not stay in the result.
  w.resize(wcslen(w.c_str()));
  return w;
}
std::string RichText(HWND r) { return widgets::FromWide(RichTextW(r)); }
}  // namespace

TEST(HistoryWindow, ShowsTheAddresseesMessagesNewestFirst) {
  TempDir dir;
  const std::string folder = dir.path() + "4711";
  SYSTEMTIME t{};
  t.wYear = 2026;
  t.wMonth = 12;
  t.wDay = 10;
  t.wHour = 9;
  WriteLogEntry(folder + "\\1.txt", u"Erste Nachricht", "491111", "", t);
  t.wDay = 11;
  WriteLogEntry(folder + "\\2.txt", u"Grüße\r\nzweite Zeile", "492222", "LOX24", t);
  t.wDay = 12;
  WriteLogEntry(folder + "\\3.txt", u"Łukasz 😀 ok", "493333", "", t);  // shown from its UTF-8 entry
  ASSERT_TRUE(testing_support::SetFileDaysAgo(folder + "\\1.txt", 3));
  ASSERT_TRUE(testing_support::SetFileDaysAgo(folder + "\\2.txt", 2));
  ASSERT_TRUE(testing_support::SetFileDaysAgo(folder + "\\3.txt", 1));

  THistorie* h = THistorie::Open(folder, 40, 40);
  ASSERT_NE(h, nullptr);
  HWND wnd = h->Handle();
  char caption[64] = {};
  GetWindowTextA(wnd, caption, sizeof caption);
  EXPECT_STREQ(caption, "Gesendet");
  RECT rc;
  GetClientRect(wnd, &rc);
  // The window is laid out at 349 by 453 pixels for 96 DPI and scaled by MulDiv, e.g. to 436 by
  // 566 at 120 DPI.
  EXPECT_EQ(rc.right, MulDiv(349, widgets::ScreenDpi(), 96));
  EXPECT_EQ(rc.bottom, MulDiv(453, widgets::ScreenDpi(), 96));
  // The entries are loaded in the background, so the text is read only once Loaded reports true.
  ASSERT_TRUE(WaitFor([&] { return h->Loaded(); }));
  const std::string text = RichText(h->RichEdit());
  const size_t newer = text.find("SMS: 492222 11.12.2026 09:00 [LOX24]");
  const size_t older = text.find("SMS: 491111 10.12.2026 09:00");
  ASSERT_NE(newer, std::string::npos) << text;
  ASSERT_NE(older, std::string::npos) << text;
  EXPECT_LT(newer, older);
  // The stored CR LF of the second message shows as a single CR in the rich edit.
  EXPECT_NE(text.find("Gr\xFC\xDF" "e\rzweite Zeile"), std::string::npos) << text;
  // The first message has an empty account, so its heading carries no bracket.
  EXPECT_EQ(text.find("10.12.2026 09:00 ["), std::string::npos);
  // Compared as wide text because Ł and the emoji cannot be written in the narrow copy.
  const std::wstring unicode = L"SMS: 493333 12.12.2026 09:00\rŁukasz 😀 ok\r";
  EXPECT_NE(RichTextW(h->RichEdit()).find(unicode), std::wstring::npos) << text;

  testing_support::SaveWindowShot(wnd, "history");
  SendMessageW(h->RichEdit(), WM_KEYDOWN, VK_ESCAPE, 0);
  EXPECT_TRUE(WaitFor([&] { return !IsWindow(wnd); }));
}
