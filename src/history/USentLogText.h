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
  std::string Text;          // line breaks restored
  uint64_t SortTime = 0;     // local creation time in 100-ns ticks, rounded down to even seconds
};

// Number, Time, Account and Text of one log file's lines; the text's code-8 characters become CR LF.
TLogEntry LogEntryFromLines(const TStringListEx& lines);

// The history text as RTF: per entry "SMS: " plain, the heading (number, time, [account]) bold blue, the
// text's lines as paragraphs, and a rule under it.
std::string BuildHistoryRtf(const std::vector<TLogEntry>& entries);
