#include <gtest/gtest.h>

#include "app/USendFlow.h"
#include "app/UStartup.h"
#include "app/USuiteAnswers.h"
#include "util/Ustrutils.h"

TEST(SendFlow, NumberNormalisationTable) {
  // Numbers as people write them, on letterheads and in signatures, in several countries.
  struct Case {
    const char* typed;
    const char* countryCode;
    const char* expected;
  } cases[] = {
      {"+49 171 1234567", "49", "491711234567"},
      {"0171/1234567", "49", "491711234567"},
      {"171 1234567", "49", "491711234567"},
      {"491711234567", "49", "491711234567"},
      {"0049 171 1234567", "49", "491711234567"},  // "00" is international, like "+"
      // The trunk "0" after the country code, in brackets or not, is dropped.
      {"+49 (0)171 1234567", "49", "491711234567"},
      {"0049 (0)171 1234567", "49", "491711234567"},
      {"+49 0171 1234567", "49", "491711234567"},
      {"+49-(0)30-123456-78", "49", "493012345678"},
      {"49 (0)171 1234567", "49", "491711234567"},
      {"+43 (0)664 123 45 67", "49", "436641234567"},
      {"+41 (0)79 123 45 67", "49", "41791234567"},
      {"+44 (0)20 7946 0958", "49", "442079460958"},
      {"+33 (0)6 12 34 56 78", "49", "33612345678"},
      {"+31 (0)6-12345678", "49", "31612345678"},
      {"+1 (555) 123-4567", "49", "15551234567"},  // a foreign number keeps its own country code
      {"0044 20 7946 0958", "49", "442079460958"},
      {"+7 912 345-67-89", "49", "79123456789"},
      {"+86 139 1234 5678", "49", "8613912345678"},
      {"+420 601 123 456", "49", "420601123456"},
      // Where numbers begin with "0" also from abroad, that "0" is part of the number.
      {"+39 06 1234 5678", "49", "390612345678"},
      {"+39 (0)6 1234 5678", "49", "390612345678"},
      {"+225 07 12 34 56 78", "49", "2250712345678"},
      // The shortest numbers in service still go out: four digits after the country code (Niue).
      {"+683 4002", "49", "6834002"},
      {"0664 1234567", "43", "436641234567"},
      {"  (0171) 12-34 ab  ", "49", "491711234"},
      {"abc/-()", "49", ""},  // nothing typed that could be a number: nothing happens
      {"", "49", ""},
  };
  for (const auto& c : cases) {
    const TNumberCheck got = CheckNumber(c.typed, c.countryCode);
    EXPECT_EQ(got.Number, c.expected) << c.typed;
    EXPECT_EQ(got.Refusal, "") << c.typed;
    EXPECT_EQ(NormaliseNumber(c.typed, c.countryCode), c.expected) << c.typed;
  }
}

TEST(SendFlow, NumbersThatCannotBeRightAreRefused) {
  struct Case {
    const char* typed;
    const char* why;  // a word the refusal must contain
  } cases[] = {
      {"0000", "Ländervorwahl"},  // was sent as "00"
      {"+", "Ländervorwahl"},
      {"00", "Ländervorwahl"},
      {"+0171 1234567", "Ländervorwahl"},
      {"+49", "zu kurz"},
      {"0049 (0)", "zu kurz"},
      {"123", "zu kurz"},
      {"+49 171", "zu kurz"},
      {"491711234567+49301234567", "zwei Nummern"},  // two numbers pasted into the field
      {"0171 1234567, +49 30 1234567", "zwei Nummern"},
      {"++49 171 1234567", "zwei Nummern"},
      {"0171 1234567 0171 7654321", "mehr als 15 Ziffern"},
      {"+49 171 1234567 8901234", "mehr als 15 Ziffern"},
  };
  for (const auto& c : cases) {
    const TNumberCheck got = CheckNumber(c.typed, "49");
    EXPECT_EQ(got.Number, "") << c.typed;
    EXPECT_NE(got.Refusal.find(c.why), std::string::npos) << c.typed << ": " << got.Refusal;
    EXPECT_NE(got.Refusal.find(std::string("„") + c.typed), std::string::npos) << "names what was typed";
    EXPECT_EQ(NormaliseNumber(c.typed, "49"), "") << c.typed;
  }
  // A pasted address line is cut in the message, not the whole line.
  const std::string longLine = "+49 " + std::string(200, '1');
  EXPECT_LT(CheckNumber(longLine, "49").Refusal.size(), 200u);
}

TEST(SendFlow, TextNormalisation) {
  EXPECT_TRUE(NormaliseText(u"  Hallo    du   da \r\n") == u"Hallo du da");
  EXPECT_TRUE(NormaliseText(u"Zeile 1\r\n\r\nZeile  2") == u"Zeile 1\r\n\r\nZeile 2");
  EXPECT_TRUE(NormaliseText(u"a\t\tb") == u"a\t\tb");
  EXPECT_TRUE(NormaliseText(u"") == u"");
  const std::u16string longText(200, u'x');
  EXPECT_TRUE(NormaliseText(longText) == longText) << "not shortened here";
  // Every character survives, also those outside the Basic Multilingual Plane.
  const std::u16string unicode = u" \tŁukasz  😀\u00A0 ", wantUnicode = u"Łukasz 😀\u00A0";
  EXPECT_TRUE(NormaliseText(unicode) == wantUnicode);
  EXPECT_EQ(TrimControl("\x01\x1f 0171 \x7f"), "0171 \x7f");
}

TEST(SendFlow, DesaturateValues) {
  // grey = (77 R + 150 G + 28 B) / 256; each channel keeps amount/255 of its distance, rounded half-even.
  struct Case {
    uint8_t b, g, r;
    int amount;
    uint8_t eb, eg, er;
  } cases[] = {
      // Red: grey = 77*255/256 = 76; B, G: 76 + round(-76*20/255 = -5.96) = 70; R: 76 + round(14.04) = 90.
      {0, 0, 255, 20, 70, 70, 90},
      {255, 255, 255, 20, 254, 254, 254}, // the weights add up to 255/256, so white greys to 254
      {0, 0, 0, 10, 0, 0, 0},
      {10, 200, 30, 255, 10, 200, 30},    // amount 255 keeps the colour
      {10, 200, 30, 0, 127, 127, 127},    // amount 0 is pure grey: (77*30 + 150*200 + 28*10) / 256 = 127
  };
  for (const auto& c : cases) {
    uint8_t px[3] = {c.b, c.g, c.r};
    DesaturatePixels(px, 1, c.amount);
    EXPECT_EQ(px[0], c.eb);
    EXPECT_EQ(px[1], c.eg);
    EXPECT_EQ(px[2], c.er);
  }
  EXPECT_EQ(DesaturateTerm(-76, 20), -6);
  EXPECT_EQ(DesaturateTerm(179, 20), 14);
}

TEST(Startup, CommandLineSplitTable) {
  const struct {
    const char16_t* line;
    std::vector<std::u16string> args;
  } cases[] = {
      // The suite's form: quoted number with a blank, unused arguments, the quoted folder with its backslash.
      {uR"("C:\Prog\SMS.exe" "0171 1234567" - - - "C:\Daten\")",
       {uR"(C:\Prog\SMS.exe)", u"0171 1234567", u"-", u"-", u"-", uR"(C:\Daten\)"}},
      {uR"(SMS.exe "" - - - "\\server\share\" extra)",
       {u"SMS.exe", u"", u"-", u"-", u"-", uR"(\\server\share\)", u"extra"}},
      {u"SMS.exe C:\\Daten\\", {u"SMS.exe", u"C:\\Daten\\"}},
      {u"  SMS.exe\t 0171\t\t  x  ", {u"SMS.exe", u"0171", u"x"}},
      {u"SMS.exe a\"b c\"d \"\"", {u"SMS.exe", u"ab cd", u""}},
      {u"SMS.exe \"unterminated text", {u"SMS.exe", u"unterminated text"}},
      {u"", {}},
  };
  int row = 0;
  for (const auto& c : cases) EXPECT_EQ(SplitCommandLine(c.line), c.args) << "row " << row++;
}

TEST(Startup, HandOverPayloadIsReadWithinItsSize) {
  char bytes[] = {'0', '1', '7', '1', 'X', 'Y'};  // no terminating zero inside cbData
  COPYDATASTRUCT cds{kHandOverId, 4, bytes};
  std::string text;
  ASSERT_TRUE(ReadHandOver(&cds, text));
  EXPECT_EQ(text, "0171");
  char zeroInside[] = {'1', '2', 0, '3'};
  cds = {kHandOverId, 4, zeroInside};
  ReadHandOver(&cds, text);
  EXPECT_EQ(text, "12");
  cds = {kHandOverId, 0, nullptr};
  EXPECT_TRUE(ReadHandOver(&cds, text));
  EXPECT_EQ(text, "");
  cds = {1234, 4, bytes};
  EXPECT_FALSE(ReadHandOver(&cds, text));
}

namespace {
std::string gReceived;
int gReceivedCount = 0;
LRESULT CALLBACK ComposeProbe(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_COPYDATA) {
    std::string text;
    if (ReadHandOver(reinterpret_cast<COPYDATASTRUCT*>(lParam), text)) {
      gReceived = text;
      ++gReceivedCount;
    }
    return 1;
  }
  return DefWindowProcA(wnd, msg, wParam, lParam);
}
}  // namespace

TEST(Startup, HandOverReachesEveryComposeWindow) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = ComposeProbe;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = kComposeWindowClass;
  RegisterClassA(&wc);
  HWND a = CreateWindowA(kComposeWindowClass, "SMS", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, wc.hInstance, nullptr);
  HWND b = CreateWindowA(kComposeWindowClass, "SMS", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, wc.hInstance, nullptr);
  ASSERT_TRUE(a && b);
  // Only this test's windows are counted: the hand-over goes to every compose window on the desktop.
  EXPECT_GE(SendHandOver("0171 2345"), 2);
  EXPECT_EQ(gReceivedCount, 2);
  EXPECT_EQ(gReceived, "0171 2345");
  SendHandOver("");
  EXPECT_EQ(gReceivedCount, 4);
  EXPECT_EQ(gReceived, "");
  DestroyWindow(a);
  DestroyWindow(b);
  SendHandOver("x");
  EXPECT_EQ(gReceivedCount, 4);
}

TEST(SendFlow, CaptureAndDesaturateAWindow) {
  HWND wnd = CreateWindowA("STATIC", "Grüße", WS_POPUP | WS_VISIBLE, 10, 10, 120, 40, nullptr, nullptr,
                           GetModuleHandleA(nullptr), nullptr);
  ASSERT_NE(wnd, nullptr);
  HBITMAP bmp = CaptureWindow(wnd, false);
  ASSERT_NE(bmp, nullptr);
  BITMAP bm{};
  GetObjectA(bmp, sizeof bm, &bm);
  EXPECT_EQ(bm.bmWidth, 120);
  EXPECT_EQ(bm.bmHeight, 40);
  EXPECT_EQ(bm.bmBitsPixel, 24);
  Desaturate(bmp, 0);
  DIBSECTION ds{};
  GetObjectA(bmp, sizeof ds, &ds);
  const auto* px = static_cast<const uint8_t*>(ds.dsBm.bmBits);
  for (int i = 0; i < 120; ++i) {
    ASSERT_EQ(px[i * 3], px[i * 3 + 1]);
    ASSERT_EQ(px[i * 3 + 1], px[i * 3 + 2]);
  }
  DeleteObject(bmp);
  DestroyWindow(wnd);
}

// The suite's address answer: anything missing, malformed or out of range counts as not given.
TEST(SuiteAnswers, AddressTable) {
  auto doc = [](const std::string& adress) { return R"({"Order":[{"Adress":[)" + adress + "]}]}"; };
  struct Case {
    std::string answer;
    int id;
    std::string smart;
  } cases[] = {
      {doc(R"({"AdressID":4711,"AdressSmart":"Erika M\u00fcller"})"), 4711, "Erika M\xFCller"},
      {doc(R"({"AdressID":2147483647})"), 2147483647, ""},
      {doc(R"({"AdressID":-7})"), -7, ""},
      // Wrapped to 1 these would show another address's history and file the log there.
      {doc(R"({"AdressID":4294967297,"AdressSmart":"X"})"), 0, "X"},
      {doc(R"({"AdressID":2147483648})"), 0, ""},
      {doc(R"({"AdressID":-2147483649})"), 0, ""},
      {doc(R"({"AdressID":18446744073709551615})"), 0, ""},
      {doc(R"({"AdressID":1e300})"), 0, ""},
      {doc(R"({"AdressID":"4711"})"), 0, ""},
      {doc(R"({"AdressSmart":7})"), 0, ""},
      {R"({"Order":[]})", 0, ""},
      {R"({"Order":[{"Adress":{}}]})", 0, ""},
      {R"([1,2])", 0, ""},
      {"", 0, ""},
      {std::string("\0{\"Order\"", 9), 0, ""},
      {"{\"Order\":[{\"Adress\":[{\"AdressID\":1", 0, ""},
  };
  for (const auto& c : cases) {
    const TSuiteAddress a = ParseSuiteAddress(c.answer);
    EXPECT_EQ(a.AdressID, c.id) << c.answer;
    EXPECT_EQ(a.AdressSmart, c.smart) << c.answer;
  }
}

// Placement beside the suite's window: (400, 169) is the design position; false means centred.
TEST(SuiteAnswers, OfficeMetricsTable) {
  struct Case {
    std::string answer;
    bool placed;
    int left, top;
  } cases[] = {
      {"100,200,800,600", true, 120, 220},
      {"100,200", true, 120, 220},
      {"abc,200", true, 20, 220},     // not a number: 0
      {",200", true, 400, 220},       // an empty piece keeps the design position
      {"100", true, 120, 169},
      {"-1940,10", true, -1920, 30},  // a monitor left of the primary one
      {"", false, 400, 169},
      {std::string("\0" "100,200", 8), false, 400, 169},  // bytes FE FF 00 as DATA: the text ends at once
      {"2147483647,0", false, 400, 169},  // overflows once offset: out of range counts as missing
      {"0,2147483647", false, 400, 169},
      {"99999999999999999999,0", false, 400, 169},
      {"-2147483648,0", false, 400, 169},
      {"32747,-32788", true, 32767, -32768},
      {"32748,0", false, 400, 169},
  };
  for (const auto& c : cases) {
    int left = 400, top = 169;
    EXPECT_EQ(ApplyOfficeMetrics(c.answer, left, top), c.placed) << c.answer;
    EXPECT_EQ(left, c.left) << c.answer;
    EXPECT_EQ(top, c.top) << c.answer;
  }
}
