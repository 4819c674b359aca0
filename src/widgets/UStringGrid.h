// A grid of text cells: fixed-size columns and rows separated by grid lines, one selected cell that the
// arrow keys, Home/End and the mouse move, and drawing that the owner may take over cell by cell.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "widgets/UWinControl.h"

namespace widgets {

class TStringGrid : public TPaintedControl {
 public:
  struct TDrawState {
    bool Selected;
    bool Focused;  // the selected cell while the grid has the focus
  };

  bool Create(HWND parent, int x, int y, int width, int height);
  void SetSize(int colCount, int rowCount);
  int ColCount() const { return FColCount; }
  int RowCount() const { return FRowCount; }
  void SetCellSize(int colWidth, int rowHeight);
  int DefaultColWidth() const { return FColWidth; }
  int DefaultRowHeight() const { return FRowHeight; }
  int GridLineWidth() const { return FLineWidth; }
  void SetGridLineWidth(int width);

  const std::string& Cell(int col, int row) const;
  void SetCell(int col, int row, const std::string& text);

  int Col() const { return FCol; }
  int Row() const { return FRow; }
  void Select(int col, int row);
  RECT CellRect(int col, int row) const;
  // The cell under a client point; false outside every cell.
  bool CellAt(POINT pt, int& col, int& row) const;

  // Owner drawing: the handler paints the whole cell rectangle. Without one, text is drawn at the left.
  std::function<void(HDC dc, int col, int row, const RECT& rect, TDrawState state)> OnDrawCell;
  std::function<void()> OnDblClick;
  std::function<void()> OnSelectCell;

 protected:
  LRESULT WndProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

 private:
  void Paint(HDC dc) override;

  int FColCount = 0, FRowCount = 0;
  int FColWidth = 64, FRowHeight = 24, FLineWidth = 1;
  int FCol = 0, FRow = 0;
  std::vector<std::string> FCells;
};

}  // namespace widgets
