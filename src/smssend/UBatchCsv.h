// The list a batch send reads: a CSV file as spreadsheet programs write it in German settings. No window
// code and no I/O here; the caller reads the file's bytes.
//
// What such files look like in the wild decides the rules:
// - separator ";" (the German list separator); "," when the header row has commas and no semicolon, or when
//   the file starts with the "sep=," line that spreadsheet programs write and read as a hint;
// - UTF-8 with or without byte-order mark, else Windows-1252 (the text decoding of every user file here);
// - a field that starts with a quote runs to the closing quote and may hold separators, line breaks and
//   doubled quotes; characters after the closing quote are kept, as spreadsheet programs do;
// - rows end in CR LF, LF or a lone CR (older spreadsheet programs on other systems write that).
// A quote that is never closed would swallow the rest of the file into one field, so it is an error and
// not a guess.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct TCsvRecord {
  // The row as a spreadsheet program numbers it: the header is row 1. A field with a line break does not
  // make two rows of one.
  int RowNumber = 0;
  std::vector<std::u16string> Fields;  // as in the file; fewer than the columns when the row is short
};

struct TCsvTable {
  char16_t Separator = u';';
  std::vector<std::u16string> Columns;  // the header's names, surrounding blanks removed
  std::vector<TCsvRecord> Rows;         // the data rows; a row whose every field is blank is left out
};

// Reads the file's bytes. False with a German one-line error (Windows-1252) when the file has no header
// row, is saved as UTF-16, or has a quote that is never closed.
bool ReadCsv(std::string_view bytes, TCsvTable& table, std::string& error);

// The index of the first column of that name (compared without regard to case and surrounding blanks),
// or -1.
int CsvColumn(const std::vector<std::u16string>& columns, std::u16string_view name);

// True when two column names are the same, as CsvColumn compares them.
bool SameColumnName(std::u16string_view a, std::u16string_view b);

// The field of a row in a column; empty when the row has no such field or column is -1.
const std::u16string& CsvField(const TCsvRecord& row, int column);
