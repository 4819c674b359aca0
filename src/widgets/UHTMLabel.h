// A label that renders a small subset of HTML: <BR> line breaks, <B>, <I>, <U>, links written as
// <A href="...">, and the entities &amp; &lt; &gt; &quot; &nbsp; &#n;. Tags are matched in any case; other
// tags are left out. Runs of white space (line breaks included) count as one blank, as in HTML. Text wraps
// at the label's width; with AutoSize the label grows or shrinks downward to fit its text. A click on a
// link reports the link's target through OnLinkClick.
//
// The window text is the visible text (tags left out, entities decoded, <BR> as a line break), which is
// what screen readers and other assistive tools read; the mark-up stays in HTML(). A label with links is
// a Tab stop: the focused link shows a focus frame, Enter or Space opens it, the arrow keys move between
// several links.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "widgets/UWinControl.h"

namespace widgets {

class THTMLabel : public TPaintedControl {
 public:
  bool Create(HWND parent, int x, int y, int width, int height, const std::string& html);
  void SetHTML(const std::string& html);
  const std::string& HTML() const { return FHTML; }
  void SetColor(COLORREF color);
  void SetFontColor(COLORREF color);
  // Space kept free on every side.
  void SetBorder(int border);
  void SetAutoSize(bool autoSize);

  // Height the text needs at the current width, border included.
  int ContentHeight();
  // The text of every laid-out line, as shown (for checks and accessibility).
  std::vector<std::string> LineTexts();
  // The visible text, as the window text carries it.
  std::wstring VisibleText() const;
  // The number of links, and the one the keyboard is on.
  int LinkCount() const { return static_cast<int>(FLinks.size()); }
  int FocusedLink() const { return FFocusLink; }

  std::function<void(const std::string& href)> OnLinkClick;

 protected:
  LRESULT WndProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

 private:
  struct TToken {
    std::wstring text;  // empty with lineBreak
    bool lineBreak = false;
    bool bold = false, italic = false, underline = false;
    int link = -1;  // index into FLinks
  };
  struct TFragment {
    RECT rect;
    std::wstring text;
    const TToken* style;
    int line;
  };

  void Parse();
  void Layout(HDC dc, int width);
  void Paint(HDC dc) override;
  void ApplyAutoSize();
  HFONT StyleFont(const TToken& t);
  int LinkAt(POINT pt) const;
  // Window text and Tab stop after the mark-up changed.
  void ApplyAccessibility();
  void OpenLink(int link);

  std::string FHTML;
  std::vector<TToken> FTokens;
  std::vector<std::string> FLinks;
  std::vector<TFragment> FFragments;
  int FLineCount = 0;
  int FLaidOutWidth = -1;
  int FHeight = 0;
  COLORREF FColor = RGB(255, 255, 255);
  COLORREF FFontColor = RGB(0, 0, 0);
  int FBorder = 0;
  int FFocusLink = 0;
  bool FAutoSize = false;
  HFONT FStyleFontsFor = nullptr;
  win::ScopedGdiObject FStyleFonts[8];  // bold | italic << 1 | underline << 2
};

}  // namespace widgets
