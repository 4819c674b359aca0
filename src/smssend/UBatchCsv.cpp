#include "smssend/UBatchCsv.h"

#include "util/UTextCoding.h"

namespace {

bool IsLineEnd(char16_t c) { return c == u'\r' || c == u'\n'; }

// Steps over one line end (CR LF counts as one) at pos.
size_t SkipLineEnd(std::u16string_view text, size_t pos) {
  if (pos < text.size() && text[pos] == u'\r') {
    ++pos;
    if (pos < text.size() && text[pos] == u'\n') ++pos;
  } else if (pos < text.size() && text[pos] == u'\n') {
    ++pos;
  }
  return pos;
}

// The separator the header row uses: ";" unless the row has commas outside quotes and no semicolon.
char16_t HeaderSeparator(std::u16string_view text) {
  bool quoted = false, comma = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c == u'"') quoted = !quoted;
    else if (!quoted && IsLineEnd(c)) break;
    else if (!quoted && c == u';') return u';';
    else if (!quoted && c == u',') comma = true;
  }
  return comma ? u',' : u';';
}

bool IsBlank(std::u16string_view text) {
  for (char16_t c : text)
    if (c > u' ') return false;
  return true;
}

std::u16string_view Trimmed(std::u16string_view text) {
  while (!text.empty() && text.front() <= u' ') text.remove_prefix(1);
  while (!text.empty() && text.back() <= u' ') text.remove_suffix(1);
  return text;
}

// Latin letters of Windows-1252 (and their code points in Unicode) in lower case.
char16_t Lower(char16_t c) {
  if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) return static_cast<char16_t>(c + 32);
  return c;
}

}  // namespace

bool SameColumnName(std::u16string_view a, std::u16string_view b) {
  a = Trimmed(a);
  b = Trimmed(b);
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

int CsvColumn(const std::vector<std::u16string>& columns, std::u16string_view name) {
  for (size_t i = 0; i < columns.size(); ++i)
    if (SameColumnName(columns[i], name)) return static_cast<int>(i);
  return -1;
}

const std::u16string& CsvField(const TCsvRecord& row, int column) {
  static const std::u16string empty;
  if (column < 0 || static_cast<size_t>(column) >= row.Fields.size()) return empty;
  return row.Fields[static_cast<size_t>(column)];
}

bool ReadCsv(std::string_view bytes, TCsvTable& table, std::string& error) {
  table = TCsvTable{};
  if (bytes.size() >= 2 && ((bytes[0] == '\xFF' && bytes[1] == '\xFE') || (bytes[0] == '\xFE' && bytes[1] == '\xFF'))) {
    error = "Die Liste ist als Unicode (UTF-16) gespeichert; bitte als CSV (UTF-8 oder Trennzeichen-getrennt) speichern.";
    return false;
  }
  const std::u16string decoded = DecodeUserText(bytes);
  std::u16string_view text = decoded;

  // "sep=;" or "sep=," as the first line: the spreadsheet programs' own hint, not a row of the table.
  size_t pos = 0;
  bool separatorGiven = false;
  if (text.size() >= 5 && (text.substr(0, 4) == u"sep=" || text.substr(0, 4) == u"SEP=") &&
      (text.size() == 5 || IsLineEnd(text[5]))) {
    table.Separator = text[4];
    separatorGiven = true;
    pos = SkipLineEnd(text, 5);
  }
  if (!separatorGiven) table.Separator = HeaderSeparator(text.substr(pos));
  const char16_t sep = table.Separator;

  int rowNumber = 0;
  bool header = true;
  while (pos < text.size()) {
    ++rowNumber;
    const int firstLine = rowNumber;
    TCsvRecord record;
    record.RowNumber = firstLine;
    // One row: fields up to the line end that stands outside quotes.
    while (true) {
      std::u16string field;
      if (pos < text.size() && text[pos] == u'"') {
        ++pos;
        while (true) {
          if (pos >= text.size()) {
            error = "In Zeile " + std::to_string(firstLine) + " der Liste wird ein Anführungszeichen nicht geschlossen.";
            return false;
          }
          const char16_t c = text[pos++];
          if (c != u'"') {
            field += c;
          } else if (pos < text.size() && text[pos] == u'"') {
            field += u'"';
            ++pos;
          } else {
            break;
          }
        }
      }
      // Unquoted text, or what follows a closing quote, up to the separator or the line end.
      while (pos < text.size() && text[pos] != sep && !IsLineEnd(text[pos])) field += text[pos++];
      record.Fields.push_back(std::move(field));
      if (pos < text.size() && text[pos] == sep) {
        ++pos;
        continue;
      }
      pos = SkipLineEnd(text, pos);
      break;
    }
    if (header) {
      header = false;
      for (const std::u16string& name : record.Fields) table.Columns.emplace_back(Trimmed(name));
      continue;
    }
    bool blank = true;
    for (const std::u16string& f : record.Fields) blank = blank && IsBlank(f);
    if (!blank) table.Rows.push_back(std::move(record));
  }
  bool named = false;
  for (const std::u16string& c : table.Columns) named = named || !c.empty();
  if (!named) {
    error = "Die Liste hat keine Kopfzeile mit Spaltennamen.";
    return false;
  }
  return true;
}
