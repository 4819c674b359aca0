/*
 * Lets the user pick a cell from a grid of characters and passes its text to OnSymbol. On show,
 * LoadSettingsAndFill reads the cell size and character set from UserMode.INI through TIniLines
 * and writes both back. It then splits the set into cells and sizes the grid and window around
 * them. DrawCell shrinks the font per cell until the text fits, caching each smaller font by point
 * size. Double-click, "Fertig", F3, or Enter on the grid all go through Choose, which hands on the
 * text before closing with mrOk.
 */
#include "dialogs/USymbolDlg.h"

#include <cmath>

#include "util/UFileUtils.h"
#include "util/Ustrutils.h"

using namespace widgets;

// Each parenthesized group becomes one cell holding the bytes between the parentheses.
const char* const kBuiltinSymbolChars =
    "\x84\x85\x86\x87\x88\x89\x8A\x8B\x91\x92\x93\x94\x95\x96\x97\x98\x99\x9B\xA2\xA3\xA4\xA5\xA6\xA7\xA8\xA9"
    "\xAA\xAB\xAC\xAD\xAE\xAF\xB0\xB1\xB2\xB3\xB4\xB5\xB6\xB7\xB8\xB9\xBA\xBB\xBC\xBD\xBE\xBF\xD7\xD8\xF8\xF7"
    "(m\xB2)(m\xB3)"
    "\x8D\xBC\xBD\xBE\xB2\xB3\xB0\xD8";

// Example: "a(bc)d" gives "a", "bc" and "d". An unclosed "(xy" gives "xy" and ends the loop. "()"
// gives an empty cell, and a lone ")" outside a group is a cell of its own.
std::vector<std::string> SplitSymbolCells(const std::string& chars) {
  std::vector<std::string> cells;
  for (size_t i = 0; i < chars.size(); ++i) {
    if (chars[i] != '(') {
      cells.emplace_back(1, chars[i]);
      continue;
    }
    const size_t close = chars.find(')', i + 1);
    const size_t end = close == std::string::npos ? chars.size() : close;
    cells.push_back(chars.substr(i + 1, end - i - 1));
    // With no closing parenthesis, i becomes the string's size and the loop ends.
    i = end;  // the loop steps over the ")"
  }
  return cells;
}

// Counts bytes, not cells. For example, "a(bc)d" has 6 bytes, giving ceil(sqrt(6)) = 3 columns for
// its 3 cells. An empty set gives 0, which the caller raises to 1.
int SymbolColumns(const std::string& chars) {
  return static_cast<int>(std::ceil(std::sqrt(static_cast<double>(chars.size()))));
}

// Wraps the value in quotes and doubles inner ones, so a"b becomes "a""b".
std::string QuoteIniValue(const std::string& value) {
  std::string out = "\"";
  for (const char c : value) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}

// A value not starting with a quote is returned unchanged. Reading stops at the first single
// quote, so "a""b"x gives a"b and drops the x. A value with no closing quote keeps everything
// after the opening one.
std::string DequoteIniValue(const std::string& value) {
  if (value.empty() || value[0] != '"') return value;
  std::string out;
  for (size_t i = 1; i < value.size(); ++i) {
    if (value[i] == '"') {
      if (i + 1 < value.size() && value[i + 1] == '"') {
        out += '"';
        ++i;
        continue;
      }
      break;
    }
    out += value[i];
  }
  return out;
}

namespace {

constexpr const char* kSection = "MODE";
constexpr const char* kSizeKey = "TSymbolDlg.Grid.XY";
constexpr const char* kCharsKey = "TSymbolDlg.ASCII.Chars";
constexpr int kBottomHeight = 41;

// Scales a 96-DPI pixel size to the screen; at 144 DPI, S(30) is 45.
int S(int px) { return MulDiv(px, ScreenDpi(), 96); }

// Compares byte by byte, ignoring case, so a key or section written in lowercase still matches.
bool SameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!AnsiCharsMatchIgnoreCase(static_cast<unsigned char>(a[i]), static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Strips only spaces and tabs; an all-blank line becomes empty.
std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return std::string();
  const size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// The few INI operations the picker needs, on the file's lines as they are: values are taken verbatim
// (quotes included) and other sections and keys are kept untouched.
class TIniLines {
 public:
  // A missing file leaves no lines, and the first Write then adds the section.
  explicit TIniLines(const std::string& fileName) : FFileName(fileName) {
    if (FileExists(fileName)) {
      TMemoryStream data;
      LoadStreamFromFile(data, fileName);
      FLines.SetText(std::string(data.begin(), data.end()));
    }
  }

  bool Read(const std::string& key, std::string& value) const {
    const int i = Find(key);
    if (i < 0) return false;
    const std::string& line = FLines[i];
    // Find only returns lines containing '=', so the search is valid. Surrounding quotes are kept
    // for DequoteIniValue.
    value = Trim(line.substr(line.find('=') + 1));
    return true;
  }

  // An existing key is replaced in place. Without a MODE section, one is appended after a blank
  // separator line. Otherwise the key goes after the section's last non-blank line, so blank lines
  // before the next section stay in place.
  void Write(const std::string& key, const std::string& value) {
    const std::string line = key + "=" + value;
    const int i = Find(key);
    if (i >= 0) {
      FLines[i] = line;
      return;
    }
    int section = SectionStart();
    if (section < 0) {
      if (FLines.Count() && !Trim(FLines[FLines.Count() - 1]).empty()) FLines.Add("");
      FLines.Add(std::string("[") + kSection + "]");
      FLines.Add(line);
      return;
    }
    int at = section + 1;  // after the section's last key
    // The scan stops at the next line that starts with "[", which is the next section's header.
    for (int k = section + 1; k < FLines.Count() && Trim(FLines[k]).rfind('[', 0) != 0; ++k)
      if (!Trim(FLines[k]).empty()) at = k + 1;
    FLines.Insert(at, line);
  }

  void Save() const {
    const std::string text = FLines.Text();
    WriteOnce(TMemoryStream(text.begin(), text.end()));
  }

 private:
  void WriteOnce(const TMemoryStream& bytes) const {
    // CREATE_ALWAYS truncates the file, and share mode 0 fails while someone else has it open.
    // Either failure throws EInOutError, which LoadSettingsAndFill catches.
    win::ScopedFile f(CreateFileA(FFileName.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                  nullptr));
    if (!f) throw EInOutError("UserMode.INI kann nicht geschrieben werden", static_cast<int>(GetLastError()));
    DWORD written = 0;
    if (!WriteFile(f.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
        written != bytes.size())
      throw EInOutError("UserMode.INI kann nicht geschrieben werden", static_cast<int>(GetLastError()));
  }

  int SectionStart() const {
    for (int i = 0; i < FLines.Count(); ++i) {
      const std::string t = Trim(FLines[i]);
      // The name inside the brackets is trimmed and compared ignoring case, so "[ mode ]" matches.
      // The first matching header wins.
      if (t.size() >= 2 && t.front() == '[' && t.back() == ']' && SameText(Trim(t.substr(1, t.size() - 2)), kSection))
        return i;
    }
    return -1;
  }

  // Searches only the first MODE section, up to the next header. Keys are trimmed and compared
  // ignoring case, and the first match wins.
  int Find(const std::string& key) const {
    const int section = SectionStart();
    if (section < 0) return -1;
    for (int i = section + 1; i < FLines.Count(); ++i) {
      const std::string t = Trim(FLines[i]);
      if (t.rfind('[', 0) == 0) break;
      const size_t eq = t.find('=');
      if (eq != std::string::npos && SameText(Trim(t.substr(0, eq)), key)) return i;
    }
    return -1;
  }

  std::string FFileName;
  TStringList FLines;
};

}  // namespace

// One folder shared by every dialog; while it is empty, the program's own folder is used.
std::string& TSymbolDlg::IniFolderOverride() {
  static std::string folder;
  return folder;
}

std::string TSymbolDlg::IniFileName() {
  std::string folder = IniFolderOverride();
  if (folder.empty()) {
    char path[MAX_PATH] = "";
    const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    // Keeps the module path up to and including its last backslash.
    folder = std::string(path, n);
    const size_t p = folder.find_last_of('\\');
    folder = p == std::string::npos ? std::string() : folder.substr(0, p + 1);
  }
  return AddTrailingBackslash(folder) + "UserMode.INI";
}

TSymbolDlg::TSymbolDlg() {
  // Sizes are given at 96 DPI and scaled to the screen's, so the picker is as large to the eye as the
  // compose window it serves; the configured cell size is meant at 96 DPI too.
  FFormFont.reset(CreateFontPx("Tahoma", S(11)));
  FGridFont.reset(CreateFontPx("Verdana", S(19), true));
  // Point size of the grid font; at 96 DPI, S(19) is 19 px, and 19*72/96 rounds to 14.
  // GridFontOfSize compares requests against this value.
  FGridFontPoints = MulDiv(S(19), 72, ScreenDpi());
  CreateForm(nullptr, "Symbol einfügen", 300, 250, WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN,
             WS_EX_DLGMODALFRAME | WS_EX_TOPMOST);
  SetFont(static_cast<HFONT>(FFormFont.get()));
  // The 300 by 250 layout is only a starting size; LoadSettingsAndFill resizes everything when the
  // dialog is shown.
  FGrid.Create(FHandle, 0, 0, 300, 250 - kBottomHeight);
  FGrid.SetFont(static_cast<HFONT>(FGridFont.get()));
  FGrid.SetGridLineWidth(1);
  FGrid.OnDrawCell = [this](HDC dc, int c, int r, const RECT& rect, TStringGrid::TDrawState s) {
    DrawCell(dc, c, r, rect, s);
  };
  FGrid.OnDblClick = [this] { Choose(); };
  FBottom.Create(FHandle, 0, 250 - kBottomHeight, 300, kBottomHeight, GetSysColor(COLOR_BTNFACE));
  fok.Create(FBottom.Handle(), 0, 7, 65, 27, "&Fertig");
  FCancel.Create(FBottom.Handle(), 0, 7, 71, 27, "&Abbruch");
  for (TFlatButton* b : {&fok, &FCancel}) b->SetFont(static_cast<HFONT>(FFormFont.get()));
  fok.SetPicture(LoadPicture("BTNOK"));
  FCancel.SetPicture(LoadPicture("BTNCANCEL"));
  fok.OnClick = [this] { Choose(); };
  FCancel.OnClick = [this] { Close(mrCancel); };
  // The grid starts focused, so arrow keys and Enter work at once.
  ActiveControl = FGrid.Handle();
}

TSymbolDlg::~TSymbolDlg() = default;

void TSymbolDlg::LoadSettingsAndFill() {
  int size = 30;
  std::string chars = kBuiltinSymbolChars;
  try {
    TIniLines ini(IniFileName());
    std::string value;
    if (ini.Read(kSizeKey, value)) {
      char* end = nullptr;
      const long v = strtol(value.c_str(), &end, 10);
      // Only an all-numeric value is accepted: "25px" or an empty value leaves 30.
      if (!value.empty() && end && *end == '\0') size = static_cast<int>(v);
    }
    std::string read = kBuiltinSymbolChars;
    if (ini.Read(kCharsKey, value)) read = DequoteIniValue(value);
    // Writes back the size and set in use, so a file without these keys gains them. The size is
    // written unclamped.
    ini.Write(kSizeKey, std::to_string(size));
    ini.Write(kCharsKey, QuoteIniValue(read));
    // An empty configured set is saved as it is, but the built-in set is shown.
    if (!read.empty()) chars = read;
    ini.Save();
  } catch (...) {
    // A missing, locked or unwritable settings file leaves the defaults (or what was read) in use.
  }
  // Clamped after reading, so 10 becomes 20 and 99 becomes 50.
  FCellSize = std::clamp(size, 20, 50);

  const std::vector<std::string> cells = SplitSymbolCells(chars);
  const int cols = std::max(1, SymbolColumns(chars));
  // Rows are the cell count divided by the columns, rounded up; for example, 10 cells in 4 columns
  // give 3 rows.
  const int rows = std::max(1, static_cast<int>((cells.size() + static_cast<size_t>(cols) - 1) / static_cast<size_t>(cols)));
  FGrid.SetSize(cols, rows);
  const int cell = S(FCellSize);
  FGrid.SetCellSize(cell, cell);
  for (size_t i = 0; i < cells.size(); ++i)
    FGrid.SetCell(static_cast<int>(i) % cols, static_cast<int>(i) / cols, cells[i]);

  // Each cell gets one extra pixel for its grid line, with room for one more cell plus a margin.
  // At 96 DPI, with 30 px cells and 4 columns, 31*5+10 = 165, which is raised to the 180 minimum.
  const int width = std::max(S(180), (cell + 1) * (cols + 1) + S(10));
  const int height = std::max(S(100), (cell + 1) * (rows + 1) + S(kBottomHeight) + S(15));
  // Centred on the primary screen's full size.
  const int x = (GetSystemMetrics(SM_CXSCREEN) - width) / 2, y = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
  SetWindowPos(FHandle, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
  // The layout uses the real client area, because the caption and frame take part of the window
  // size. "Abbruch" sits 8 px from the right edge, with "Fertig" 6 px to its left.
  const SIZE c = ClientSize();
  FGrid.SetBounds(0, 0, c.cx, c.cy - S(kBottomHeight));
  FBottom.SetBounds(0, c.cy - S(kBottomHeight), c.cx, S(kBottomHeight));
  FCancel.SetBounds(c.cx - S(8 + 71), S(7), S(71), S(27));
  fok.SetBounds(c.cx - S(8 + 71 + 6 + 65), S(7), S(65), S(27));
}

void TSymbolDlg::FormShow() { LoadSettingsAndFill(); }

// Sizes at or above the base use the main grid font. A smaller size is created once and kept in
// the map until the dialog is destroyed.
HFONT TSymbolDlg::GridFontOfSize(int points) {
  if (points >= FGridFontPoints) return static_cast<HFONT>(FGridFont.get());
  auto& f = FShrunkFonts[points];
  if (!f) f.reset(CreateFontPt("Verdana", points, true));
  return static_cast<HFONT>(f.get());
}

void TSymbolDlg::DrawCell(HDC dc, int col, int row, const RECT& rect, TStringGrid::TDrawState state) {
  FillSolid(dc, rect, state.Selected ? RGB(0, 128, 255) : RGB(255, 255, 255));
  const std::wstring text = ToWide(FGrid.Cell(col, row));
  const int width = rect.right - rect.left, height = rect.bottom - rect.top;
  int points = FGridFontPoints;
  SIZE sz{};
  // Starting at the base size, the font drops one point at a time until the text's width fits the
  // cell or 4 points is reached. Height is not checked.
  for (;;) {
    win::ScopedSelect sf(dc, GridFontOfSize(points));
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &sz);
    if (sz.cx <= width || points <= 4) break;
    --points;
  }
  win::ScopedSelect sf(dc, GridFontOfSize(points));
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, state.Selected ? RGB(255, 255, 255) : RGB(0, 0, 0));
  // Centring uses the extent measured last, which belongs to the point size selected again just
  // above.
  TextOutW(dc, rect.left + (width - sz.cx) / 2, rect.top + (height - sz.cy) / 2, text.c_str(),
           static_cast<int>(text.size()));
  if (state.Focused) DrawFocusRect(dc, &rect);
}

void TSymbolDlg::Choose() {
  const std::string text = FGrid.Cell(FGrid.Col(), FGrid.Row());
  // OnSymbol runs while the dialog is still open, and only then does it close.
  if (OnSymbol) OnSymbol(text);
  Close(mrOk);
}

bool TSymbolDlg::FormKeyDown(WORD key, unsigned shift) {
  // F3 works anywhere, but Enter only while the grid has focus, so Enter on a button is left to
  // that button.
  if (key == VK_F3 || (key == VK_RETURN && GetFocus() == FGrid.Handle())) {
    Choose();
    return true;
  }
  if (key == VK_ESCAPE) {
    Close(mrCancel);
    return true;
  }
  return false;
}
