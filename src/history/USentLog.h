// The sent-message log: one small name=value file per accepted message, filed per addressee below
// "<data folder>SMS Gesendete Objekte\<address number>\", and what the history window reads back.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// "<base>SMS Gesendete Objekte\<addressId>\<unique>.txt". base is the suite's data folder (ending in a
// backslash) or, when that is empty, the client root.
std::string LogFileNameFor(const std::string& dataFolder, int addressId);

// "dd.mm.yyyy hh:nn" with the system's time separator.
std::string FormatLogTime(const SYSTEMTIME& localTime);

// Writes one entry: Text (line breaks as code 8), Number, Time, Account; empty values are left out. Creates
// the folder. Raises the last error after the retries of SaveStringsToFile.
void WriteLogEntry(const std::string& fileName, const std::string& text, const std::string& number,
                   const std::string& account, const SYSTEMTIME& localTime);

struct TLogEntry {
  std::string Number;
  std::string Time;
  std::string Account;
  std::string Text;          // line breaks restored
  ULONGLONG SortTime = 0;    // local creation time in 100-ns ticks, rounded down to even seconds
};

// Every file directly in folder, newest first by creation time.
std::vector<TLogEntry> LoadLogEntries(const std::string& folder);

// The history text as RTF: per entry "SMS: " plain, the heading (number, time, [account]) bold blue, the
// text's lines as paragraphs, and a rule under it.
std::string BuildHistoryRtf(const std::vector<TLogEntry>& entries);

// Deletes the files directly in folder that were created more than five days before now.
void DeleteOldFiles(const std::string& folder);
