// A small grid of special characters to insert into a text field. Cell size and character set come from
// "UserMode.INI" next to the program (section "MODE"), and the values in use are written back, so the
// user finds both keys there to edit after the first use.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "widgets/UFlatButton.h"
#include "widgets/UForm.h"
#include "widgets/UStringGrid.h"

// The characters offered when the settings name none, in the program's code page; "(m²)" and "(m³)"
// are cells of two characters.
extern const char* const kBuiltinSymbolChars;

// The cells of a character set: every byte is a cell, except that "(" opens a cell holding everything
// up to the next ")" (or the end).
std::vector<std::string> SplitSymbolCells(const std::string& chars);
// Columns for a set: the square root of its length in bytes, parentheses included, rounded up.
int SymbolColumns(const std::string& chars);

// Reading and writing the quoted INI value: "a""b" <-> a"b.
std::string QuoteIniValue(const std::string& value);
std::string DequoteIniValue(const std::string& value);

class TSymbolDlg : public widgets::TForm {
 public:
  TSymbolDlg();
  ~TSymbolDlg() override;

  // Receives the chosen cell's text.
  std::function<void(const std::string& text)> OnSymbol;

  // Where "UserMode.INI" lives: the program's folder, or the folder tests set.
  static std::string& IniFolderOverride();
  static std::string IniFileName();

  widgets::TStringGrid& Grid() { return FGrid; }
  int CellSize() const { return FCellSize; }
  void Choose();  // passes the selected cell's text on and closes with OK

 protected:
  void FormShow() override;
  bool FormKeyDown(WORD key, unsigned shift) override;

 private:
  void LoadSettingsAndFill();
  void DrawCell(HDC dc, int col, int row, const RECT& rect, widgets::TStringGrid::TDrawState state);
  HFONT GridFontOfSize(int points);

  // The fonts outlive the controls that use them (members are destroyed in reverse order).
  win::ScopedGdiObject FFormFont;
  win::ScopedGdiObject FGridFont;
  std::map<int, win::ScopedGdiObject> FShrunkFonts;
  widgets::TStringGrid FGrid;
  widgets::TPanel FBottom;
  widgets::TFlatButton FCancel;
  widgets::TFlatButton fok;
  int FGridFontPoints = 14;
  int FCellSize = 30;
};
