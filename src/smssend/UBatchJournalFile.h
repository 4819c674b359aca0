// The journal file of a batch send (UBatchJournal says what it holds). The run holds it open from start to
// end without sharing it for writing, so a second run on the same list cannot start meanwhile and send
// the same messages again; a person can still read it.
#pragma once

#include <windows.h>

#include <string>

#include "smssend/UBatchJournal.h"
#include "util/ScopedWin.h"

// "<list>.journal.txt", beside the list.
std::u16string JournalPathFor(const std::u16string& listPath);

class TJournalFile {
 public:
  // Opens the journal (creating it with its header), reads it, and cuts a damaged last line off so the
  // next record starts on a line of its own. False with a German one-line error (Windows-1252) when the
  // file is in use by another run, cannot be read or written, or is damaged before its end.
  bool Open(const std::u16string& path, const std::string& listNameUtf8, TJournalContent& content,
            std::string& error);
  // Appends one record and returns once the system reports it on disk (FlushFileBuffers).
  bool Append(const std::string& line, std::string& error);

 private:
  std::string FailText(const char* what, DWORD code) const;

  win::ScopedFile FHandle;
  std::u16string FPath;
};

// Reads a journal without opening it for writing, for the dry run; a missing file is an empty journal.
bool ReadJournalFile(const std::u16string& path, TJournalContent& content, std::string& error);

// All of a file's bytes, up to limit. False with a German one-line error naming the file.
bool ReadWholeFile(const std::u16string& path, size_t limit, std::string& bytes, std::string& error);
