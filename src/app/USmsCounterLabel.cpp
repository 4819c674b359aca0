#include "app/USmsCounterLabel.h"

#include <oleacc.h>
#include <usp10.h>

#include <algorithm>

#include "widgets/UAccessible.h"

namespace {

constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kCounterColor = RGB(96, 96, 96);
constexpr COLORREF kCounterWarningColor = RGB(204, 0, 0);

std::wstring Wide(const std::u16string& s) { return std::wstring(s.begin(), s.end()); }

// One line of text through Uniscribe with font fallback, as the message field draws its text: a character
// the font lacks (an emoji) is drawn from a font that has it, and measured as drawn.
struct TShapedLine {
  SCRIPT_STRING_ANALYSIS Analysis = nullptr;
  TShapedLine(HDC dc, const std::u16string& text) {
    if (text.empty()) return;
    const auto* chars = reinterpret_cast<const wchar_t*>(text.c_str());
    const int length = static_cast<int>(text.size());
    if (ScriptStringAnalyse(dc, chars, length, length * 3 / 2 + 16, -1, SSA_GLYPHS | SSA_FALLBACK | SSA_LINK, 0,
                            nullptr, nullptr, nullptr, nullptr, nullptr, &Analysis) != S_OK)
      Analysis = nullptr;
  }
  ~TShapedLine() {
    if (Analysis) ScriptStringFree(&Analysis);
  }
  TShapedLine(const TShapedLine&) = delete;
  TShapedLine& operator=(const TShapedLine&) = delete;
};

// Greedy lines of whole words; a word wider than the width gets a line of its own.
std::vector<std::u16string> WrapAtBlanks(const std::u16string& text, int width,
                                         const std::function<int(const std::u16string&)>& measure) {
  std::vector<std::u16string> lines;
  std::u16string line;
  size_t p = 0;
  while (p <= text.size()) {
    size_t q = text.find(u' ', p);
    if (q == std::u16string::npos) q = text.size();
    const std::u16string word = text.substr(p, q - p);
    const std::u16string joined = line.empty() ? word : line + u" " + word;
    if (!line.empty() && measure(joined) > width) {
      lines.push_back(line);
      line = word;
    } else {
      line = joined;
    }
    p = q + 1;
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

}  // namespace

int CounterTextWidth(HDC dc, const std::u16string& text) {
  TShapedLine line(dc, text);
  if (line.Analysis) {
    const SIZE* size = ScriptString_pSize(line.Analysis);
    if (size) return size->cx;
  }
  SIZE size{};
  GetTextExtentPoint32W(dc, reinterpret_cast<const wchar_t*>(text.c_str()), static_cast<int>(text.size()), &size);
  return size.cx;
}

bool TSmsCounterLabel::Create(HWND parent, int x, int y, int width, int height, UINT_PTR id) {
  static const wchar_t* cls = RegisterWindowClass(L"TSmsCounterLabel", 0, LoadCursor(nullptr, IDC_ARROW));
  // A control parent, so that Tab reaches the offer link inside it.
  if (!CreateHandle(WS_EX_CONTROLPARENT, cls, "", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, x, y, width, height,
                    parent, id))
    return false;
  FLink.Create(FHandle, 0, 0, 1, height, "");
  FLink.SetColor(kWhite);
  FLink.SetVisible(false);
  FLink.OnLinkClick = [this](const std::string&) {
    if (OnOffer) OnOffer();
  };
  return true;
}

void TSmsCounterLabel::Show(const TSmsCounterText& text, bool warning) {
  FText = text;
  FWarning = warning;
  // The window text is the whole count line, for screen readers and checks from other processes.
  const std::u16string full = text.Reason.empty() ? text.Count : text.Count + u" (" + text.Reason + u")";
  widgets::SetWindowTextUnicode(FHandle, full);
  FLink.SetHTML(text.Offer.empty() ? std::string() : "<A href=\"gsm\">" + widgets::FromWide(Wide(text.Offer)) + "</A>");
  FArranged = false;
  Invalidate();
}

void TSmsCounterLabel::SetLineHeight(int height) {
  FLineHeight = height;
  FArranged = false;
  Invalidate();
}

int TSmsCounterLabel::NeededHeight() {
  Arrange();
  win::ScopedGetDc dc(FHandle);
  win::ScopedSelect font(dc.get(), FFont ? static_cast<HGDIOBJ>(FFont) : GetStockObject(DEFAULT_GUI_FONT));
  TEXTMETRICW tm{};
  GetTextMetricsW(dc.get(), &tm);
  return FRows * std::max<int>(FLineHeight, tm.tmHeight);
}

std::vector<TSmsCounterLabel::TLine> TSmsCounterLabel::CountLines() {
  Arrange();
  return FLines;
}

void TSmsCounterLabel::Arrange() {
  if (FArranged || !FHandle) return;
  FArranged = true;
  RECT client;
  GetClientRect(FHandle, &client);
  const int width = std::max<int>(1, client.right - GetSystemMetrics(SM_CXEDGE));  // clear of the field's frame
  win::ScopedGetDc dc(FHandle);
  win::ScopedSelect font(dc.get(), FFont ? static_cast<HGDIOBJ>(FFont) : GetStockObject(DEFAULT_GUI_FONT));
  TEXTMETRICW tm{};
  GetTextMetricsW(dc.get(), &tm);
  const int lineHeight = std::max<int>(FLineHeight, tm.tmHeight);
  const int gap = 2 * tm.tmAveCharWidth;
  auto measure = [&](const std::u16string& s) { return CounterTextWidth(dc.get(), s); };
  // The link is an HTML label, which lays its words out by GDI's measure.
  auto measureLink = [&](const std::u16string& s) {
    SIZE size{};
    const std::wstring w = Wide(s);
    GetTextExtentPoint32W(dc.get(), w.c_str(), static_cast<int>(w.size()), &size);
    return static_cast<int>(size.cx);
  };
  auto fits = [&](const std::vector<std::u16string>& lines, int room) {
    return std::all_of(lines.begin(), lines.end(), [&](const std::u16string& l) { return measure(l) <= room; });
  };

  // The count, longest form first: the full sentence, the short one, and the short one on two lines.
  const TSmsCounterText& t = FText;
  std::vector<std::vector<std::u16string>> forms;
  forms.push_back({t.Reason.empty() ? t.Count : t.Count + u" (" + t.Reason + u")"});
  const std::u16string compact = t.ReasonShort.empty() ? t.CountShort : t.CountShort + u" · " + t.ReasonShort;
  forms.push_back({compact});
  if (!t.ReasonShort.empty()) forms.push_back({t.CountShort, t.ReasonShort});

  std::u16string link;
  bool linkOwnRow = false;
  std::vector<std::u16string> lines;
  bool found = false;
  if (!t.Offer.empty()) {
    // On one row with the count when both fit side by side.
    for (const std::u16string* offer : {&t.Offer, &t.OfferShort}) {
      for (const auto& form : forms) {
        if (!found && form.size() == 1 && measureLink(*offer) + gap + measure(form[0]) <= width) {
          link = *offer;
          lines = form;
          found = true;
        }
      }
    }
    if (!found) {
      link = measureLink(t.Offer) <= width ? t.Offer : t.OfferShort;
      linkOwnRow = true;
    }
  }
  for (const auto& form : forms) {
    if (!found && fits(form, width)) {
      lines = form;
      found = true;
    }
  }
  if (!found) lines = WrapAtBlanks(compact, width, measure);  // a very large font on a narrow window

  FLines.clear();
  int row = 0;
  if (!link.empty()) {
    const int linkWidth = std::min(width, measureLink(link) + 2);
    const int linkRows = linkOwnRow ? std::max(1, (measureLink(link) + width - 1) / width) : 1;
    MoveWindow(FLink.Handle(), 0, 0, linkWidth, linkRows * lineHeight, TRUE);
    FLink.SetHTML("<A href=\"gsm\">" + widgets::FromWide(Wide(link)) + "</A>");
    FLink.SetVisible(true);
    if (linkOwnRow) row = linkRows;
  } else {
    FLink.SetVisible(false);
  }
  for (const std::u16string& line : lines) {
    FLines.push_back(TLine{line, RECT{0, row * lineHeight, width, (row + 1) * lineHeight}});
    ++row;
  }
  FRows = std::max(1, row);
}

void TSmsCounterLabel::Paint(HDC dc) {
  Arrange();
  RECT r;
  GetClientRect(FHandle, &r);
  widgets::FillSolid(dc, r, kWhite);
  win::ScopedSelect font(dc, FFont ? static_cast<HGDIOBJ>(FFont) : GetStockObject(DEFAULT_GUI_FONT));
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, FWarning ? kCounterWarningColor : kCounterColor);
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  for (const TLine& line : FLines) {
    // Right-aligned and centred in its line, as measured; not clipped, so a glyph that reaches a pixel
    // past its advance keeps that pixel.
    const int x = line.Rect.right - CounterTextWidth(dc, line.Text);
    const int y = line.Rect.top + (line.Rect.bottom - line.Rect.top - tm.tmHeight) / 2;
    TShapedLine shaped(dc, line.Text);
    if (shaped.Analysis) {
      ScriptStringOut(shaped.Analysis, x, y, 0, nullptr, 0, 0, FALSE);
    } else {
      const std::wstring w = Wide(line.Text);
      TextOutW(dc, x, y, w.c_str(), static_cast<int>(w.size()));
    }
  }
}

LRESULT TSmsCounterLabel::WndProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_GETOBJECT: {
      LRESULT result = 0;
      if (widgets::AnswerGetObject(FHandle, wParam, lParam, std::wstring(), ROLE_SYSTEM_STATICTEXT, result)) return result;
      break;
    }
    case WM_SIZE:
      FArranged = false;
      Invalidate();
      break;
    case WM_SETFONT:
      FLink.SetFont(reinterpret_cast<HFONT>(wParam));
      FArranged = false;
      Invalidate();
      break;
    default:
      break;
  }
  return TPaintedControl::WndProc(msg, wParam, lParam);
}
