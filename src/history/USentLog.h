// The sent-message log: one small name=value file per accepted message, filed per addressee below
// "<data folder>SMS Gesendete Objekte\<address number>\", and what the history window reads back.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "history/USentLogText.h"

// "<base>SMS Gesendete Objekte\<addressId>\<unique>.txt". base is the suite's data folder (ending in a
// backslash) or, when that is empty, the client root.
std::string LogFileNameFor(const std::string& dataFolder, int addressId);

// "dd.mm.yyyy hh:nn" with the system's time separator.
std::string FormatLogTime(const SYSTEMTIME& localTime);

// Writes one entry: Text (Windows-1252, line breaks as code 8), Number, Time, Account, and TextUTF8 (the
// text as UTF-8, line breaks as code 8) only when the text does not fit Windows-1252; empty values are
// left out. Readers of the older files keep finding "Text" as they always did. Creates the folder, and
// returns true when it did (a new folder holds no older entries to clear). Raises the last error after the
// retries of SaveStringsToFile.
bool WriteLogEntry(const std::string& fileName, const std::u16string& text, const std::string& number,
                   const std::string& account, const SYSTEMTIME& localTime);

// Every file directly in folder, newest first by creation time.
std::vector<TLogEntry> LoadLogEntries(const std::string& folder);

// Deletes the files directly in folder that were created more than five days before now.
void DeleteOldFiles(const std::string& folder);
