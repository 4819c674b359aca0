// The line under the message field that tells what the text will cost, with the offer to replace GSM
// look-alikes when the text is Unicode only because of them.
//
// The line must be readable whole at any DPI, width and font: the label measures what it shows and takes
// the longest form that fits (the full sentence, then the short forms, then two lines, and as a last
// resort the short text wrapped at blanks). It reports the height that needs, and the window gives it
// that room. The offer is a link of its own (an HTML label child), so that it is a Tab stop that Enter
// or Space presses and that screen readers announce as what it says; the label's window text is the
// count line in full.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "util/USmsCount.h"
#include "widgets/UHTMLabel.h"
#include "widgets/UWinControl.h"

// The width of a line of the counter as the label draws it (through Uniscribe, with font fallback) in the
// font selected into dc.
int CounterTextWidth(HDC dc, const std::u16string& text);

class TSmsCounterLabel : public widgets::TPaintedControl {
 public:
  bool Create(HWND parent, int x, int y, int width, int height, UINT_PTR id);
  // What to show; the warning colour marks a text that needs more than one SMS.
  void Show(const TSmsCounterText& text, bool warning);
  // The height of one line as the window lays it out at its DPI; lines are never lower than the font.
  void SetLineHeight(int height);
  // The height everything shown needs at the label's current width.
  int NeededHeight();

  // Read by checks: the count text of each line as laid out, with where it is drawn, and the offer link.
  struct TLine {
    std::u16string Text;
    RECT Rect;
  };
  std::vector<TLine> CountLines();
  widgets::THTMLabel& OfferLink() { return FLink; }

  std::function<void()> OnOffer;

 protected:
  void Paint(HDC dc) override;
  LRESULT WndProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

 private:
  // Chooses the form that fits the current width, places the link and fills FLines.
  void Arrange();

  widgets::THTMLabel FLink;
  TSmsCounterText FText;
  bool FWarning = false;
  int FLineHeight = 16;
  int FRows = 1;
  std::vector<TLine> FLines;
  bool FArranged = false;
};
