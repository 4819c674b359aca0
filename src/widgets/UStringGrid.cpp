/*
 * Keeps the cells' text in one row-major vector of column count times row count strings, plus one
 * selected cell that Select moves for the mouse, the keys and callers alike. Each change to what
 * is shown ends in Invalidate, and Paint rebuilds the whole picture from the fields. CellRect and
 * CellAt share one pitch of cell size plus line width, so painting and hit testing agree.
 */
#include "widgets/UStringGrid.h"

namespace widgets {

bool TStringGrid::Create(HWND parent, int x, int y, int width, int height) {
  // CS_DBLCLKS is what makes the system send WM_LBUTTONDBLCLK, which WndProc turns into
  // OnDblClick.
  return CreateHandle(0, RegisterWindowClass(L"SmsW.StringGrid", CS_DBLCLKS), "", WS_CHILD | WS_VISIBLE | WS_TABSTOP, x,
                      y, width, height, parent);
}

void TStringGrid::SetSize(int colCount, int rowCount) {
  std::vector<std::string> cells(static_cast<size_t>(colCount * rowCount));
  // Only the overlap of old and new sizes is kept, each cell moved to its new index: going from 3
  // columns and 2 rows to 2 and 3, cell (1,1) moves from 1*3+1 = 4 to 1*2+1 = 3, and new cells
  // start empty.
  for (int r = 0; r < std::min(rowCount, FRowCount); ++r)
    for (int c = 0; c < std::min(colCount, FColCount); ++c)
      cells[static_cast<size_t>(r * colCount + c)] = std::move(FCells[static_cast<size_t>(r * FColCount + c)]);
  FCells = std::move(cells);
  FColCount = colCount;
  FRowCount = rowCount;
  // Keeps the selection inside the new size; with no columns or rows it falls to 0.
  FCol = std::min(FCol, std::max(0, colCount - 1));
  FRow = std::min(FRow, std::max(0, rowCount - 1));
  Invalidate();
}

void TStringGrid::SetCellSize(int colWidth, int rowHeight) {
  FColWidth = colWidth;
  FRowHeight = rowHeight;
  Invalidate();
}

void TStringGrid::SetGridLineWidth(int width) {
  FLineWidth = width;
  Invalidate();
}

const std::string& TStringGrid::Cell(int col, int row) const {
  // Out-of-range reads get a reference to this lasting empty string instead of an error.
  static const std::string empty;
  if (col < 0 || row < 0 || col >= FColCount || row >= FRowCount) return empty;
  return FCells[static_cast<size_t>(row * FColCount + col)];
}

void TStringGrid::SetCell(int col, int row, const std::string& text) {
  if (col < 0 || row < 0 || col >= FColCount || row >= FRowCount) return;
  FCells[static_cast<size_t>(row * FColCount + col)] = text;
  Invalidate();
}

void TStringGrid::Select(int col, int row) {
  if (col < 0 || row < 0 || col >= FColCount || row >= FRowCount) return;
  // Re-selecting the current cell, or a move past an edge, neither repaints nor fires
  // OnSelectCell.
  if (col == FCol && row == FRow) return;
  FCol = col;
  FRow = row;
  Invalidate();
  if (OnSelectCell) OnSelectCell();
}

RECT TStringGrid::CellRect(int col, int row) const {
  // Each cell is followed by one line to its right and below it: with width 64 and line width 1,
  // column 2 starts at x = 130 and ends at 194.
  const int x = col * (FColWidth + FLineWidth), y = row * (FRowHeight + FLineWidth);
  return RECT{x, y, x + FColWidth, y + FRowHeight};
}

bool TStringGrid::CellAt(POINT pt, int& col, int& row) const {
  if (pt.x < 0 || pt.y < 0) return false;
  // A point on a grid line counts as the cell before it: x = 64 gives 64 / 65 = 0.
  col = pt.x / (FColWidth + FLineWidth);
  row = pt.y / (FRowHeight + FLineWidth);
  return col < FColCount && row < FRowCount;
}

void TStringGrid::Paint(HDC dc) {
  RECT client;
  GetClientRect(FHandle, &client);
  // Drawn off screen, so moving the selection does not flicker.
  win::ScopedDc mem(CreateCompatibleDC(dc));
  win::ScopedGdiObject bmp(CreateCompatibleBitmap(dc, std::max<LONG>(1, client.right), std::max<LONG>(1, client.bottom)));
  win::ScopedSelect sb(mem.get(), bmp.get());
  HDC d = mem.get();
  FillSolid(d, client, GetSysColor(COLOR_WINDOW));
  const RECT lastCell = CellRect(FColCount - 1, FRowCount - 1);
  if (FColCount > 0 && FRowCount > 0) {
    // Grid lines: the background of the whole cell area in the line colour, cells painted over it.
    RECT area{0, 0, lastCell.right + FLineWidth, lastCell.bottom + FLineWidth};
    FillSolid(d, area, RGB(192, 192, 192));
  }
  win::ScopedSelect sf(d, FFont ? static_cast<HGDIOBJ>(FFont) : GetStockObject(DEFAULT_GUI_FONT));
  const bool hasFocus = GetFocus() == FHandle;
  for (int r = 0; r < FRowCount; ++r) {
    for (int c = 0; c < FColCount; ++c) {
      const RECT cr = CellRect(c, r);
      // Cells that start past the client area are skipped; cells partly inside are drawn and
      // clipped.
      if (cr.left >= client.right || cr.top >= client.bottom) continue;
      const bool selected = c == FCol && r == FRow;
      if (OnDrawCell) {
        // The handler replaces all default drawing of this cell, background and focus rectangle
        // included.
        OnDrawCell(d, c, r, cr, TDrawState{selected, selected && hasFocus});
        continue;
      }
      FillSolid(d, cr, selected ? GetSysColor(COLOR_HIGHLIGHT) : GetSysColor(COLOR_WINDOW));
      // Transparent mode keeps the fill just made under the text.
      SetBkMode(d, TRANSPARENT);
      SetTextColor(d, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
      RECT tr = cr;
      tr.left += 2;
      const std::wstring text = ToWide(Cell(c, r));
      DrawTextW(d, text.c_str(), -1, &tr, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
      if (selected && hasFocus) DrawFocusRect(d, &cr);
    }
  }
  BitBlt(dc, 0, 0, client.right, client.bottom, d, 0, 0, SRCCOPY);
}

LRESULT TStringGrid::WndProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_GETDLGCODE:
      // Asks a dialog to leave the arrow keys to this control instead of using them to move the
      // focus.
      return DLGC_WANTARROWS;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      // Focus changes repaint because the focus rectangle and TDrawState.Focused depend on the
      // focus.
      Invalidate();
      return 0;
    case WM_LBUTTONDOWN: {
      ::SetFocus(FHandle);
      // The casts keep points left of or above the client area negative, which CellAt then
      // rejects.
      const POINT pt{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
      int c, r;
      if (CellAt(pt, c, r)) Select(c, r);
      return 0;
    }
    case WM_LBUTTONDBLCLK: {
      const POINT pt{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
      int c, r;
      if (CellAt(pt, c, r)) {
        Select(c, r);
        if (OnDblClick) OnDblClick();
      }
      return 0;
    }
    case WM_KEYDOWN:
      switch (wParam) {
        case VK_LEFT: Select(FCol - 1, FRow); return 0;
        case VK_RIGHT: Select(FCol + 1, FRow); return 0;
        case VK_UP: Select(FCol, FRow - 1); return 0;
        case VK_DOWN: Select(FCol, FRow + 1); return 0;
        case VK_HOME: Select(0, FRow); return 0;
        case VK_END: Select(FColCount - 1, FRow); return 0;
        default: break;
      }
      break;
    default:
      break;
  }
  return TPaintedControl::WndProc(msg, wParam, lParam);
}

}  // namespace widgets
