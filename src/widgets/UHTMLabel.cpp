/*
 * Turns a small HTML subset into styled tokens, lays the tokens out as positioned word fragments
 * at the client width, and then paints, hit-tests and keyboard-navigates the links among them.
 * Parse fills the token and link lists from the stored mark-up and marks the layout stale by
 * setting FLaidOutWidth to -1. It also clears the fragments, since each fragment points at the
 * token it came from. Layout rebuilds the fragments and records the width it used, so Paint lays
 * out again only when that width differs. Style fonts are created on first use for each bold,
 * italic and underline mix, and are dropped when the base font changes.
 */
#include "widgets/UHTMLabel.h"

#include <oleacc.h>

#include <cwctype>

#include "widgets/UAccessible.h"

namespace widgets {

// Parses before the window exists so that ApplyAccessibility and ApplyAutoSize, which both need a
// handle, can set the visible text, Tab stop and height as soon as it is there.
bool THTMLabel::Create(HWND parent, int x, int y, int width, int height, const std::string& html) {
  FHTML = html;
  Parse();
  const bool ok = CreateHandle(0, RegisterWindowClass(L"SmsW.HTMLabel", 0), "", WS_CHILD | WS_VISIBLE, x, y,
                               width, height, parent);
  if (ok) ApplyAccessibility();
  if (ok && FAutoSize) ApplyAutoSize();
  return ok;
}

// Joins token texts and turns each line-break token into CRLF after trimming the blanks that end
// the line, e.g. tokens "Hi ", <br>, "there" give "Hi\r\nthere".
std::wstring THTMLabel::VisibleText() const {
  std::wstring text;
  auto endLine = [&] {
    while (!text.empty() && text.back() == L' ') text.pop_back();
  };
  for (const TToken& t : FTokens) {
    if (t.lineBreak) {
      endLine();
      text += L"\r\n";
    } else {
      text += t.text;
    }
  }
  endLine();
  return text;
}

void THTMLabel::ApplyAccessibility() {
  if (!FHandle) return;
  // What a screen reader reads (and what other programs see) is what the label shows, not its tags.
  SetWindowTextW(FHandle, VisibleText().c_str());
  const LONG style = GetWindowLongW(FHandle, GWL_STYLE);
  // The label is a Tab stop only while it has at least one link, since the keyboard has nothing
  // else to act on.
  const LONG wanted = FLinks.empty() ? style & ~WS_TABSTOP : style | WS_TABSTOP;
  if (wanted != style) SetWindowLongW(FHandle, GWL_STYLE, wanted);
  // A reparse can leave fewer links than before, so the keyboard position falls back to the first
  // link to stay in range.
  if (FFocusLink >= LinkCount()) FFocusLink = 0;
}

void THTMLabel::OpenLink(int link) {
  // Out-of-range indices and a missing handler are ignored, so callers may pass FFocusLink
  // unchecked.
  if (link >= 0 && link < LinkCount() && OnLinkClick) OnLinkClick(FLinks[static_cast<size_t>(link)]);
}

// Parse must run first: the window text, Tab stop and auto-size all read the new tokens and links.
void THTMLabel::SetHTML(const std::string& html) {
  FHTML = html;
  Parse();
  ApplyAccessibility();
  FLaidOutWidth = -1;
  if (FAutoSize) ApplyAutoSize();
  Invalidate();
}

void THTMLabel::SetColor(COLORREF color) {
  FColor = color;
  Invalidate();
}
void THTMLabel::SetFontColor(COLORREF color) {
  FFontColor = color;
  Invalidate();
}
// The border moves every fragment, so the layout is redone and the height refitted.
void THTMLabel::SetBorder(int border) {
  FBorder = border;
  FLaidOutWidth = -1;
  if (FAutoSize) ApplyAutoSize();
  Invalidate();
}
// Turning auto-size off keeps the current height.
void THTMLabel::SetAutoSize(bool autoSize) {
  FAutoSize = autoSize;
  if (FAutoSize) ApplyAutoSize();
}

namespace {

std::wstring Lower(std::wstring s) {
  for (auto& c : s) c = static_cast<wchar_t>(towlower(c));
  return s;
}

// The value of attribute name in a tag's inside ("a href=\"x\"" -> x), quoted or not.
std::wstring Attribute(const std::wstring& tag, const std::wstring& name) {
  const std::wstring low = Lower(tag);
  size_t p = 0;
  while ((p = low.find(name, p)) != std::wstring::npos) {
    // A match counts only after a blank, so "xhref" or a name at the very start, where the tag
    // name sits, is not taken.
    const bool startOk = p > 0 && iswspace(low[p - 1]);
    size_t q = p + name.size();
    while (q < low.size() && iswspace(low[q])) ++q;
    if (startOk && q < low.size() && low[q] == L'=') {
      ++q;
      while (q < low.size() && iswspace(low[q])) ++q;
      // Positions found in the lowered copy are used on the original, which works because lowering
      // keeps every character in place, and the value keeps its case.
      if (q < tag.size() && (tag[q] == L'"' || tag[q] == L'\'')) {
        const wchar_t quote = tag[q];
        const size_t end = tag.find(quote, q + 1);
        // An unclosed quote takes the rest of the tag.
        return tag.substr(q + 1, end == std::wstring::npos ? std::wstring::npos : end - q - 1);
      }
      // An unquoted value ends at the next blank or at the tag's end; an absent attribute gives an
      // empty string.
      size_t end = q;
      while (end < tag.size() && !iswspace(tag[end])) ++end;
      return tag.substr(q, end - q);
    }
    p += name.size();
  }
  return std::wstring();
}

// Decodes the entities the label knows; "&nbsp;" becomes U+00A0 so it never collapses or wraps.
std::wstring DecodeEntities(const std::wstring& s) {
  std::wstring out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == L'&') {
      const size_t semi = s.find(L';', i);
      // Only a ';' within 8 characters of the '&' can end an entity; otherwise the '&' stays as
      // text, as in "a & b".
      if (semi != std::wstring::npos && semi - i <= 8) {
        const std::wstring name = Lower(s.substr(i + 1, semi - i - 1));
        wchar_t ch = 0;
        if (name == L"amp") ch = L'&';
        else if (name == L"lt") ch = L'<';
        else if (name == L"gt") ch = L'>';
        else if (name == L"quot") ch = L'"';
        else if (name == L"nbsp") ch = 0xA0;
        else if (name.size() > 1 && name[0] == L'#') {
          // "#x41" is read as hex and "#65" as decimal; wcstol stops at the first non-digit.
          const long v = name[1] == L'x' ? wcstol(name.c_str() + 2, nullptr, 16) : wcstol(name.c_str() + 1, nullptr, 10);
          // Zero, values of 0xFFFF or more, and unparsable numbers leave ch at 0, so the entity
          // stays as literal text.
          if (v > 0 && v < 0xFFFF) ch = static_cast<wchar_t>(v);
        }
        if (ch) {
          out += ch;
          // Jumps to the ';', and the loop's ++i moves past it.
          i = semi;
          continue;
        }
      }
    }
    out += s[i];
  }
  return out;
}

}  // namespace

void THTMLabel::Parse() {
  FFragments.clear();
  FTokens.clear();
  FLinks.clear();
  FLaidOutWidth = -1;
  const std::wstring html = ToWide(FHTML);
  // Holds the current formatting; each flushed run copies it, so a tag affects only the text after
  // it.
  TToken style;
  std::wstring text;
  bool lastWasSpace = true;  // leading blanks of a line are dropped
  // Entities are decoded only here, after blanks were collapsed, so an "&nbsp;" survives as U+00A0
  // next to a collapsed blank.
  auto flush = [&] {
    if (!text.empty()) {
      TToken t = style;
      t.text = DecodeEntities(text);
      FTokens.push_back(t);
      text.clear();
    }
  };
  for (size_t i = 0; i < html.size(); ++i) {
    const wchar_t c = html[i];
    // A tag starts with a letter or "/" after the "<"; a lone "<" (as in "a < b") is text.
    const bool tagStart = c == L'<' && i + 1 < html.size() && (iswalpha(html[i + 1]) || html[i + 1] == L'/');
    if (tagStart) {
      const size_t end = html.find(L'>', i);
      if (end == std::wstring::npos) {  // no tag after all
        text += c;
        lastWasSpace = false;
        continue;
      }
      const std::wstring inside = html.substr(i + 1, end - i - 1);
      // Moves the loop past the '>', so no part of the tag reaches the text.
      i = end;
      std::wstring name = Lower(inside);
      const bool closing = !name.empty() && name[0] == L'/';
      if (closing) name.erase(0, 1);
      // The name ends at the first blank or '/', so "br/" and "br /" both match "br".
      const size_t sp = name.find_first_of(L" \t\r\n/");
      if (sp != std::wstring::npos) name.resize(sp);
      // Text before a tag is flushed with the style it was written in; unknown tags still split
      // the run here.
      flush();
      if (name == L"br") {
        TToken t = style;
        t.lineBreak = true;
        FTokens.push_back(t);
        // Blanks at the start of the next line are dropped.
        lastWasSpace = true;
      } else if (name == L"b" || name == L"strong") {
        // Styles are flags, not counts, so "<b><b>x</b>y" leaves y plain.
        style.bold = !closing;
      } else if (name == L"i" || name == L"em") {
        style.italic = !closing;
      } else if (name == L"u") {
        style.underline = !closing;
      } else if (name == L"a") {
        if (closing) {
          style.link = -1;
        } else {
          // Every opening <a> appends an entry, even with an empty href, so link indices follow
          // the order of the tags.
          FLinks.push_back(FromWide(Attribute(inside, L"href")));
          style.link = static_cast<int>(FLinks.size()) - 1;
        }
      }
      continue;
    }
    // Any run of blanks, tabs or line ends becomes at most one blank.
    if (c == L' ' || c == L'\t' || c == L'\r' || c == L'\n') {
      if (!lastWasSpace) text += L' ';
      lastWasSpace = true;
      continue;
    }
    text += c;
    lastWasSpace = false;
  }
  flush();
}

HFONT THTMLabel::StyleFont(const TToken& t) {
  HFONT base = FFont ? FFont : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  // Cached variants belong to the earlier base font and are freed when it changes.
  if (FStyleFontsFor != base) {
    for (auto& f : FStyleFonts) f.reset();
    FStyleFontsFor = base;
  }
  // Links always get an underline.
  const bool underline = t.underline || t.link >= 0;
  // Three bits pick one of eight cache slots, e.g. bold italic link gives 1|2|4 = 7; slot 0 stays
  // empty because plain text uses the base font.
  const int index = (t.bold ? 1 : 0) | (t.italic ? 2 : 0) | (underline ? 4 : 0);
  if (index == 0) return base;
  if (!FStyleFonts[index]) {
    LOGFONTW lf{};
    // The variant copies the base font's LOGFONT and only switches on the wanted styles.
    GetObjectW(base, sizeof lf, &lf);
    if (t.bold) lf.lfWeight = FW_BOLD;
    if (t.italic) lf.lfItalic = TRUE;
    if (underline) lf.lfUnderline = TRUE;
    FStyleFonts[index].reset(CreateFontIndirectW(&lf));
  }
  return static_cast<HFONT>(FStyleFonts[index].get());
}

void THTMLabel::Layout(HDC dc, int width) {
  FFragments.clear();
  const int right = width - FBorder;
  // line counts finished lines and ends up as FLineCount.
  int x = FBorder, y = FBorder, line = 0;
  int lineHeight = 0;
  size_t lineStart = 0;
  // Every line is as high as its tallest font; an empty line as high as the base font.
  TEXTMETRICW base{};
  {
    // These metrics give the height of an empty line, such as the one between two <br> in a row.
    win::ScopedSelect s(dc, StyleFont(TToken{}));
    GetTextMetricsW(dc, &base);
  }
  auto endLine = [&] {
    const int h = lineHeight ? lineHeight : base.tmHeight;
    // Fragments on the line just ended are stretched to the line's height, so a small word beside
    // a larger one gets a rect as tall as the line.
    for (size_t k = lineStart; k < FFragments.size(); ++k) FFragments[k].rect.bottom = FFragments[k].rect.top + h;
    y += h;
    x = FBorder;
    lineHeight = 0;
    lineStart = FFragments.size();
    ++line;
  };
  for (const TToken& t : FTokens) {
    if (t.lineBreak) {
      endLine();
      continue;
    }
    win::ScopedSelect s(dc, StyleFont(t));
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    // Words with the blank that follows them, so wrapping happens only at blanks.
    size_t p = 0;
    while (p < t.text.size()) {
      // Each word keeps its trailing blank, e.g. "one two" splits into "one " and "two".
      size_t q = t.text.find(L' ', p);
      q = q == std::wstring::npos ? t.text.size() : q + 1;
      std::wstring word = t.text.substr(p, q - p);
      p = q;
      std::wstring visible = word;
      while (!visible.empty() && visible.back() == L' ') visible.pop_back();
      SIZE sz{};
      // Wrapping is judged without the trailing blank, so a word that just fits is not pushed down
      // by that blank.
      GetTextExtentPoint32W(dc, visible.c_str(), static_cast<int>(visible.size()), &sz);
      // The x > FBorder test keeps a word wider than the line on a line of its own instead of
      // wrapping it again and again.
      if (x > FBorder && x + sz.cx > right) {
        endLine();
        if (visible.empty()) continue;  // a blank at the wrap point is not carried over
      }
      SIZE full{};
      GetTextExtentPoint32W(dc, word.c_str(), static_cast<int>(word.size()), &full);
      // The rect spans the word with its blank, so neighbouring fragments touch and link hit areas
      // have no gaps.
      FFragments.push_back(TFragment{RECT{x, y, x + full.cx, y + tm.tmHeight}, word, &t, line});
      x += full.cx;
      lineHeight = std::max<int>(lineHeight, tm.tmHeight);
    }
  }
  // Closes a last line that has content; after a trailing <br> nothing more is added, and an empty
  // label ends with zero lines and a height of twice the border.
  if (x > FBorder || lineHeight) endLine();
  FLineCount = line;
  FHeight = y + FBorder;
  FLaidOutWidth = width;
}

// Lays out again at the client width on every call, and returns 0 before the window exists.
int THTMLabel::ContentHeight() {
  if (!FHandle) return 0;
  RECT r;
  GetClientRect(FHandle, &r);
  win::ScopedGetDc dc(FHandle);
  Layout(dc.get(), r.right);
  return FHeight;
}

std::vector<std::string> THTMLabel::LineTexts() {
  // Called for its layout, which refreshes FFragments and FLineCount.
  ContentHeight();
  std::vector<std::string> lines(static_cast<size_t>(FLineCount));
  for (const TFragment& f : FFragments) lines[static_cast<size_t>(f.line)] += FromWide(f.text);
  for (auto& l : lines)
    while (!l.empty() && l.back() == ' ') l.pop_back();
  return lines;
}

void THTMLabel::ApplyAutoSize() {
  if (!FHandle) return;
  const int h = ContentHeight();
  RECT r;
  GetClientRect(FHandle, &r);
  // Only the height changes, so the WM_SIZE this sends finds the width unchanged and does not
  // refit again.
  if (h != r.bottom) SetWindowPos(FHandle, nullptr, 0, 0, r.right, h, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void THTMLabel::Paint(HDC dc) {
  RECT r;
  GetClientRect(FHandle, &r);
  // A width of -1 from any change forces a layout here.
  if (FLaidOutWidth != r.right) Layout(dc, r.right);
  FillSolid(dc, r, FColor);
  SetBkMode(dc, TRANSPARENT);
  for (const TFragment& f : FFragments) {
    win::ScopedSelect s(dc, StyleFont(*f.style));
    // Links are drawn blue whatever the font colour.
    SetTextColor(dc, f.style->link >= 0 ? RGB(0, 0, 255) : FFontColor);
    RECT fr = f.rect;
    DrawTextW(dc, f.text.c_str(), static_cast<int>(f.text.size()), &fr, DT_SINGLELINE | DT_NOPREFIX | DT_TOP | DT_LEFT);
  }
  // The keyboard's link gets a focus frame around each of its pieces.
  if (GetFocus() == FHandle && !FLinks.empty()) {
    SetTextColor(dc, FFontColor);
    for (const TFragment& f : FFragments) {
      // A link split over lines or styles has several fragments, and each one is framed.
      if (f.style->link != FFocusLink) continue;
      RECT fr = f.rect;
      std::wstring visible = f.text;
      while (!visible.empty() && visible.back() == L' ') visible.pop_back();
      SIZE sz{};
      win::ScopedSelect s(dc, StyleFont(*f.style));
      GetTextExtentPoint32W(dc, visible.c_str(), static_cast<int>(visible.size()), &sz);
      // The frame covers the word without its trailing blank, widened by one pixel on each side.
      fr.right = fr.left + sz.cx;
      InflateRect(&fr, 1, 0);
      DrawFocusRect(dc, &fr);
    }
  }
}

// Returns the first link fragment that holds the point, or -1, using the last layout.
int THTMLabel::LinkAt(POINT pt) const {
  for (const TFragment& f : FFragments)
    if (f.style->link >= 0 && PtInRect(&f.rect, pt)) return f.style->link;
  return -1;
}

LRESULT THTMLabel::WndProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_SIZE:
      // Wrapping depends only on width, so a height-only change, such as the one from auto-size,
      // leaves the layout as it is.
      if (FLaidOutWidth != LOWORD(lParam)) {
        FLaidOutWidth = -1;
        if (FAutoSize) ApplyAutoSize();
        Invalidate();
      }
      return 0;
    case WM_SETFONT: {
      const LRESULT res = TPaintedControl::WndProc(msg, wParam, lParam);
      FLaidOutWidth = -1;
      if (FAutoSize) ApplyAutoSize();
      Invalidate();
      return res;
    }
    case WM_SETCURSOR: {
      POINT pt;
      GetCursorPos(&pt);
      ScreenToClient(FHandle, &pt);
      if (LinkAt(pt) >= 0) {
        // Returning TRUE keeps the default handling from setting the class cursor again.
        SetCursor(LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_HAND)));
        return TRUE;
      }
      break;
    }
    case WM_LBUTTONUP: {
      // Cast through short so points left of or above the client area stay negative.
      const POINT pt{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
      const int link = LinkAt(pt);
      if (link >= 0) {
        // A click also moves the keyboard position to that link.
        FFocusLink = link;
        OpenLink(link);
      }
      return 0;
    }
    case WM_GETOBJECT: {
      // A label with a link is a link to assistive tools; without one, text.
      LRESULT result = 0;
      if (AnswerGetObject(FHandle, wParam, lParam, std::wstring(), FLinks.empty() ? ROLE_SYSTEM_STATICTEXT : ROLE_SYSTEM_LINK,
                          result))
        return result;
      break;
    }
    case WM_GETDLGCODE: {
      // Enter opens the focused link instead of going to the window's default button; the arrows move
      // between links. Tab stays with the dialog navigation.
      const auto* key = reinterpret_cast<const MSG*>(lParam);
      // Enter is claimed only when links exist, so otherwise the dialog keeps it.
      if (key && key->message == WM_KEYDOWN && key->wParam == VK_RETURN && !FLinks.empty()) return DLGC_WANTMESSAGE;
      // Arrows are claimed only with two or more links, since with one there is nothing to move
      // between.
      return FLinks.size() > 1 ? DLGC_WANTARROWS : 0;
    }
    case WM_KEYDOWN:
      // Without links LinkCount is zero, so this also keeps the modulo below from dividing by
      // zero.
      if (FLinks.empty()) break;
      if (wParam == VK_RETURN || wParam == VK_SPACE) {
        OpenLink(FFocusLink);
        return 0;
      }
      if (wParam == VK_LEFT || wParam == VK_UP || wParam == VK_RIGHT || wParam == VK_DOWN) {
        const int step = wParam == VK_LEFT || wParam == VK_UP ? -1 : 1;
        // Adding LinkCount before the modulo wraps around: with 3 links, Left from 0 gives (0 - 1
        // + 3) % 3 = 2.
        FFocusLink = (FFocusLink + step + LinkCount()) % LinkCount();
        Invalidate();
        return 0;
      }
      break;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      // The focus frame is drawn only while focused, so gaining or losing focus repaints.
      Invalidate();
      break;
    default:
      break;
  }
  return TPaintedControl::WndProc(msg, wParam, lParam);
}

}  // namespace widgets
