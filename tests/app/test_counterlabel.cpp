// The counter line at the compose window's sizes: whatever it shows, each line of it fits its control,
// at 96 and at 144 DPI and with a font much larger than the window was made for.
#include <gtest/gtest.h>

#include "app/USmsCounterLabel.h"
#include "support/TestSupport.h"
#include "util/USmsCount.h"
#include "widgets/UForm.h"

using testing_support::SaveWindowShot;

namespace {

// The compose window's counter at 96 DPI: the message field's width (client 382 less two 3-pixel
// spacers), one 16-pixel line, Tahoma with a 12-pixel character height.
constexpr int kWidth96 = 376, kLine96 = 16, kFont96 = 12;

// Text is measured as the label draws it (Uniscribe with font fallback, like the message field); the link
// is a plain label and measured by GDI.
int TextWidth(HDC dc, const std::u16string& text) { return CounterTextWidth(dc, text); }
int LinkWidth(HDC dc, const std::u16string& text) {
  SIZE size{};
  GetTextExtentPoint32W(dc, reinterpret_cast<const wchar_t*>(text.c_str()), static_cast<int>(text.size()), &size);
  return size.cx;
}

std::u16string Repeat(const std::u16string& piece, int n) {
  std::u16string s;
  for (int i = 0; i < n; ++i) s += piece;
  return s;
}

struct Content {
  const char* Name;
  std::u16string Text;
};

std::vector<Content> Contents() {
  return {
      {"short", u"Hallo"},
      // The longest the counter says: four-digit counts, characters and UTF-16 units apart (emoji), many
      // parts, and the longest character name.
      {"longest", u"\u202F" + Repeat(u"\U0001F600", 600)},
      // The longest with the offer: only look-alikes make it Unicode, so the link shows beside the count.
      {"longest with offer", u"\u202F" + Repeat(u"Termin morgen", 100)},
      {"apostrophe", u"Geht\u2019s morgen um 10 Uhr?"},
  };
}

class CounterLabelFits : public ::testing::TestWithParam<int> {};

TEST_P(CounterLabelFits, EveryLineFitsItsControl) {
  const int scale = GetParam();  // percent of 96 DPI; 250 stands for a far larger font than designed
  const int dpi = MulDiv(96, scale, 100);
  const int width = MulDiv(kWidth96, dpi, 96), line = MulDiv(kLine96, dpi, 96), px = MulDiv(kFont96, dpi, 96);
  widgets::TForm host;
  ASSERT_TRUE(host.CreateForm(nullptr, "Counter", width + 40, 8 * line, WS_OVERLAPPEDWINDOW, 0));
  ShowWindow(host.Handle(), SW_SHOW);
  win::ScopedGdiObject font(widgets::CreateFontPx("Tahoma", px));
  TSmsCounterLabel label;
  ASSERT_TRUE(label.Create(host.Handle(), 10, 10, width, line, 104));
  label.SetFont(static_cast<HFONT>(font.get()));
  label.SetLineHeight(line);

  const std::vector<Content> contents = Contents();
  for (size_t index = 0; index < contents.size(); ++index) {
    const Content& content = contents[index];
    SCOPED_TRACE(content.Name);
    const TSmsCount count = CountSms(content.Text);
    const TGsmOffer offer = GsmLookAlikeOffer(content.Text);
    const TSmsCounterText text = SmsCounterText(count, offer);
    label.Show(text, count.Parts > 1);
    // The window gives the label the height it asks for.
    MoveWindow(label.Handle(), 10, 10, width, label.NeededHeight(), TRUE);
    RECT client;
    GetClientRect(label.Handle(), &client);
    EXPECT_GE(client.bottom, line);

    win::ScopedGetDc dc(label.Handle());
    win::ScopedSelect selected(dc.get(), font.get());
    const auto lines = label.CountLines();
    ASSERT_FALSE(lines.empty());
    std::u16string all;
    for (const auto& l : lines) {
      const int w = TextWidth(dc.get(), l.Text);
      EXPECT_LE(w, l.Rect.right - l.Rect.left) << "a line wider than its place";
      EXPECT_GE(l.Rect.left, 0);
      EXPECT_LE(l.Rect.right, client.right);
      EXPECT_GE(l.Rect.top, 0);
      EXPECT_LE(l.Rect.bottom, client.bottom) << "a line below the control";
      all += l.Text + u" ";
    }
    // Nothing the line has to say is dropped: the count and, for Unicode, the character.
    EXPECT_NE(all.find(u" SMS"), std::u16string::npos);
    if (count.Unicode) {
      EXPECT_NE(all.find(u"Unicode"), std::u16string::npos);
    }
    if (content.Name == std::string("longest")) {
      EXPECT_NE(all.find(u"schmales geschütztes Leerzeichen"), std::u16string::npos);
      EXPECT_NE(all.find(u"601 Zeichen"), std::u16string::npos);
    }

    widgets::THTMLabel& link = label.OfferLink();
    EXPECT_EQ(IsWindowVisible(link.Handle()) != FALSE, offer.Available);
    if (offer.Available) {
      RECT lr;
      GetWindowRect(link.Handle(), &lr);
      MapWindowPoints(nullptr, label.Handle(), reinterpret_cast<POINT*>(&lr), 2);
      const std::u16string linkText = widgets::WindowTextUnicode(link.Handle());
      EXPECT_EQ(linkText.rfind(u"In GSM umwandeln", 0), 0u);
      EXPECT_LE(LinkWidth(dc.get(), linkText), lr.right - lr.left) << "the link's text is cut";
      EXPECT_GE(lr.left, 0);
      EXPECT_LE(lr.right, client.right);
      EXPECT_LE(lr.bottom, client.bottom);
      // The link and the count never cover each other: on a shared line the count starts after the link.
      for (const auto& l : lines) {
        const bool sameRow = l.Rect.top < lr.bottom && lr.top < l.Rect.bottom;
        if (sameRow) {
          EXPECT_LE(lr.right, l.Rect.right - TextWidth(dc.get(), l.Text)) << "link over the count";
        }
      }
    }
    if (scale == 100 && content.Name == std::string("short")) {
      EXPECT_EQ(client.bottom, line) << "a short line stays one";
    }
    RedrawWindow(host.Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN | RDW_ERASE);
    SaveWindowShot(host.Handle(), "counter_" + std::to_string(scale) + "_" + std::to_string(index));
  }
}

INSTANTIATE_TEST_SUITE_P(Dpi, CounterLabelFits, ::testing::Values(100, 150, 250),
                         [](const auto& info) { return "Scale" + std::to_string(info.param); });

}  // namespace
