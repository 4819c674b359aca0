// A sent-message log file's entries as the history reads them, and the history text built from them.
// No <windows.h> here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "util/Ustrutils.h"

struct TLogEntry {
  std::string Number;
  std::string Time;
  std::string Account;
  std::u16string Text;       // line breaks restored; from TextUTF8 when the file has it
  uint64_t SortTime = 0;     // local creation time in 100-ns ticks, rounded down to even seconds
};

// Name of the entry that holds the whole text as UTF-8 when "Text" (Windows-1252) cannot.
inline constexpr const char* kLogUtf8TextEntry = "TextUTF8";

// Number, Time, Account and Text of one log file's lines; the text's code-8 characters become CR LF. The
// text comes from TextUTF8 when the file has it, else from Text as older files have it.
TLogEntry LogEntryFromLines(const TStringListEx& lines);

// The history text as RTF (characters outside ASCII as \uN escapes, so every character shows): per entry "SMS: " plain, the heading (number, time, [account]) bold blue, the
// text's lines as paragraphs, and a rule under it.
std::string BuildHistoryRtf(const std::vector<TLogEntry>& entries);
