/*
 * Tests the narrow-string helpers: the charset the build gives literals, replacing, blank
 * collapsing, splitting, UTF-16 to UTF-8 encoding, name=value lists, line splitting, releasing an
 * object through its pointer and a timed message pump. Most tests run a table of cases through one
 * loop and stream each case's input with a failure, so the failing row shows. The pump test needs
 * a window on this thread's queue and leaves a quit request there, which it checks after the pump
 * returns.
 */
#include <gtest/gtest.h>

#include "support/TestSupport.h"
#include "util/Ustrutils.h"

using testing_support::Hex;

// The build turns narrow literals into Windows-1252, which is what the A functions display.
TEST(Charset, GermanLiteralsAreWindows1252) {
  EXPECT_EQ(Hex("Übernehmen"), "DC 62 65 72 6E 65 68 6D 65 6E");
  EXPECT_EQ(Hex("Paßwort"), "50 61 DF 77 6F 72 74");
  EXPECT_EQ(Hex("Schließen"), "53 63 68 6C 69 65 DF 65 6E");
  EXPECT_EQ(Hex("m³"), "6D B3");
}

// ReplaceAll matches letters regardless of case, also the Windows-1252 letters that have a case
// pair, and works left to right without scanning inserted text again: in "aab" the match "ab" at 1
// becomes "b", giving "ab". An empty or longer pattern leaves the text unchanged.
TEST(ReplaceAll, Table) {
  struct Case {
    std::string text, oldText, newText, expected;
  } cases[] = {
      {"Aa-aA", "a", "x", "xx-xx"},
      {"ÄÖ", "ä", "ae", "aeÖ"},
      {"aab", "ab", "b", "ab"},  // not scanned again
      {"abc", "", "x", "abc"},
      {"ab", "abc", "x", "ab"},
      {"Straße STRASSE", "ß", "ss", "Strasse STRASSE"},  // ß matches only itself
      {"×÷", "÷", "x", "×x"},                            // × and ÷ are not a case pair
      {"ŠšŒœŽžŸÿ", "š", "s", "ssŒœŽžŸÿ"},
      {"Ÿ", "ÿ", "y", "y"},
      {"a\r\nb\r\n", "\r\n", "\x08", "a\x08" "b\x08"},
  };
  for (const auto& c : cases) {
    // ReplaceAll changes its string in place, so each case works on a copy of its const text.
    std::string t = c.text;
    ReplaceAll(t, c.oldText, c.newText);
    EXPECT_EQ(t, c.expected) << c.text;
  }
}

// Only runs of spaces shrink to one space: a tab between spaces breaks the run, and blanks at
// either end are shortened, not removed.
TEST(CollapseBlanks, RunsOfBlanksOnly) {
  EXPECT_EQ(CollapseBlanks("a   b  c"), "a b c");
  EXPECT_EQ(CollapseBlanks("a \t b"), "a \t b");
  EXPECT_EQ(CollapseBlanks("  a\r\n\r\n  b "), " a\r\n\r\n b ");
}

// maxCount caps the pieces and leaves the rest in the last one ("4,5"), fixedCount pads with empty
// pieces or cuts to its count, a trailing empty piece is dropped ("a," gives one piece), and a
// maxCount of -1 yields no text.
TEST(Split, Table) {
  using V = std::vector<std::string>;
  struct Case {
    std::string sep, text;
    int maxCount, fixedCount;
    V expected;
  } cases[] = {
      {",", "1,2,,3", 0, 0, {"1", "2", "", "3"}},
      {",", "1,2,3,4,5", 4, 4, {"1", "2", "3", "4,5"}},
      {",", "a,b", 4, 4, {"a", "b", "", ""}},
      {",", "a,", 0, 0, {"a"}},
      // A fixed count always holds: the pieces are indexed without asking how many there are.
      {",", "", 4, 4, {"", "", "", ""}},
      {",", std::string("\0""100,200", 8), 4, 4, {"", "", "", ""}},  // the text ends at its first NUL
      {",", "a,b", -1, 4, {"", "", "", ""}},
      {",", "", 0, 0, {}},
      {",", "a,b", -1, 0, {}},
      {"", "a,b", 0, 0, {"a,b"}},
      {",", std::string("a,b\0,c", 6), 0, 0, {"a", "b"}},
      {"\x08", "x\x08y\x08z", 0, 0, {"x", "y", "z"}},
      {",", "1,2,3", 0, 2, {"1", "2"}},
      {"::", "a::b::c", 0, 0, {"a", "b", "c"}},
  };
  for (const auto& c : cases) {
    // The result starts non-empty, so each case proves that Split replaces the list rather than
    // appending to it.
    V result{"stale"};
    Split(c.sep, c.text, c.maxCount, c.fixedCount, result);
    EXPECT_EQ(result, c.expected) << c.text;
  }
}

TEST(Utf8Encode, Table) {
  struct Case {
    std::u16string text;
    std::string hex;
  } cases[] = {
      {u"", ""},
      {u"A", "41"},
      {u"\u00FC", "C3 BC"},
      {u"\u20AC", "E2 82 AC"},
      {u"\u07FF\u0800", "DF BF E0 A0 80"},
      // A surrogate pair is one code point: a four-byte sequence, so gateways get valid UTF-8.
      {u"\U0001F600", "F0 9F 98 80"},
      // A lone surrogate cannot be encoded; it becomes U+FFFD instead of invalid bytes.
      {std::u16string(1, char16_t(0xD800)) + u"x", "EF BF BD 78"},
  };
  for (const auto& c : cases) EXPECT_EQ(Hex(Utf8Encode(c.text)), c.hex);
}

TEST(StringListEx, NameValueHelpers) {
  TStringListEx list;
  list.Add("abc");
  list.Add(".TXT=y");
  list.Add("Key=a=b");
  EXPECT_EQ(list.Names(0), "");
  EXPECT_EQ(list.Names(2), "Key");
  EXPECT_EQ(list.ValueFromIndex(2), "a=b");
  EXPECT_EQ(list.ValueFromIndex(-1), "");
  EXPECT_EQ(list.Values("key"), "a=b");
  EXPECT_EQ(list.Values("missing"), "");

  // SetValue finds the name regardless of case and rewrites the line under the name as passed, so
  // ".TXT=y" becomes ".txt=x"; an empty value removes the line, moving later lines up.
  list.SetValue(".txt", "x");
  EXPECT_EQ(list[1], ".txt=x");
  list.SetValue("New", "1");
  EXPECT_EQ(list[3], "New=1");
  list.SetValue(".TxT", "");
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(list[1], "Key=a=b");

  list.CaseSensitive = true;
  EXPECT_EQ(list.Values("key"), "");
  EXPECT_EQ(list.Values("Key"), "a=b");
}

TEST(StringListEx, LineBreaksInAValueAreStoredAsCode8) {
  struct Case {
    const char* value;
    const char* line;
  } cases[] = {
      {"a\r\nb", "N=a\x08" "b"},
      {"a\nb", "N=a\x08" "b"},
      {"a\rb", "N=a\x08" "b"},
      {"a\n\rb", "N=a\x08\x08" "b"},    // LF then CR: two line breaks
      {"a\r\n\r\nb", "N=a\x08\x08" "b"},
      {"\nX=1\r", "N=\x08X=1\x08"},
  };
  for (const auto& c : cases) {
    TStringListEx list;
    list.SetValue("N", c.value);
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list[0], c.line) << c.value;
    TStringListEx back;
    // Text joins lines with CR LF and SetText splits at any break, so a count of 1 shows that no
    // break survived in the stored line.
    back.SetText(list.Text());
    EXPECT_EQ(back.Count(), 1) << "one value is one line of its file: " << c.value;
  }
}

TEST(StringList, TextSplitsAtAnyLineBreak) {
  TStringList list;
  list.SetText("a\r\nb\rc\nd");
  EXPECT_EQ(list.Strings, (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(list.Text(), "a\r\nb\r\nc\r\nd\r\n");
}

// The destructor checks whether p was null while it runs, which holds only if ReleaseObject clears
// the reference before deleting.
TEST(ReleaseObject, ClearsReferenceBeforeDestroying) {
  struct Probe {
    Probe*& ref;
    bool& sawNull;
    ~Probe() { sawNull = (ref == nullptr); }
  };
  Probe* p = nullptr;
  bool sawNull = false;
  p = new Probe{p, sawNull};
  ReleaseObject(p);
  EXPECT_EQ(p, nullptr);
  EXPECT_TRUE(sawNull);
}

// The counter is static because a lambda that converts to a window procedure cannot capture. The
// window is message-only, so nothing is shown.
TEST(PumpMessages, DispatchesAndReturnsAfterDuration) {
  static int dispatched = 0;
  WNDCLASSA wc{};
  wc.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == WM_APP + 1) ++dispatched;
    return DefWindowProcA(h, m, w, l);
  };
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = "PumpProbe";
  RegisterClassA(&wc);
  HWND wnd = CreateWindowA("PumpProbe", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
  ASSERT_NE(wnd, nullptr);
  PostMessageA(wnd, WM_APP + 1, 0, 0);
  PostMessageA(wnd, WM_APP + 1, 0, 0);
  const DWORD start = GetTickCount();
  PumpMessages(200);
  const DWORD elapsed = GetTickCount() - start;
  EXPECT_EQ(dispatched, 2);
  EXPECT_GE(elapsed, 190u);

  // A quit request ends the wait early and stays in the queue for the thread's own loop.
  PostMessageA(wnd, WM_APP + 1, 0, 0);
  // Windows hands out WM_QUIT only once no other posted message is waiting, so the WM_APP message
  // before it is dispatched first and the count reaches 3.
  PostQuitMessage(7);
  const DWORD quitStart = GetTickCount();
  PumpMessages(20000);
  EXPECT_LT(GetTickCount() - quitStart, 5000u);
  EXPECT_EQ(dispatched, 3);
  MSG msg;
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 7u);
  DestroyWindow(wnd);
}
