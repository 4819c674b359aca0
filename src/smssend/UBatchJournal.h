// The journal of a batch send: what became of each message of a list, kept beside the list so that a
// second run never sends a message twice. No window code and no I/O here; UBatchJournalFile holds the file.
//
// The journal is plain UTF-8 text a person can read, one record per line, appended and flushed to disk
// before the next request can leave: before a message's request goes out a "SENDET" record, after it the
// outcome. A line is
//   <date time> TAB <state> TAB Zeile <row> TAB <number> TAB <text>
// with tab, CR, LF and backslash in the text written as \t, \r, \n and \\. Lines starting with "#" are
// comments. The rows of the list are matched by their content (number and final text), not their
// position, so a reordered or extended list keeps its history.
//
// A power cut can leave the last line cut short or filled with zeros; that line is ignored (its step had
// not finished, and the record before it still stands). A damaged line with records after it did not come
// from a cut: the journal has been edited, and nothing is sent on a history that cannot be read.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

enum class TJournalState : uint8_t {
  Sending,       // the request is about to go out
  Sent,          // the gateway accepted the message
  Refused,       // the gateway answered without accepting it: sending again is safe
  NoConnection,  // the request never left: sending again is safe
  Unknown,       // the request went out and no whole answer came: the message may have been sent
};

struct TJournalRecord {
  std::string Time;  // "yyyy-mm-dd hh:mm:ss", local time
  TJournalState State = TJournalState::Sending;
  int RowNumber = 0;   // for the reader only; the content is the key
  std::string Number;  // normalised
  std::u16string Text;  // the text that goes to the gateway
};

// The key of a message: its number and its final text.
std::string JournalKey(const std::string& number, const std::u16string& text);

// One record as its line, UTF-8, ending in CR LF.
std::string FormatJournalRecord(const TJournalRecord& record);

// The comment lines a new journal starts with; listName is the list's file name (UTF-8).
std::string JournalHeader(const std::string& listName);

struct TJournalContent {
  std::vector<TJournalRecord> Records;
  size_t ValidBytes = 0;  // the length up to and including the last good line; a writer continues there
  bool DamagedLastLine = false;
};

// Reads a journal's bytes. False with a German one-line error (Windows-1252) naming the line when a
// damaged line stands before another record; a damaged last line is only left out.
bool ParseJournal(std::string_view bytes, TJournalContent& out, std::string& error);

// What the journal says about one message.
enum class THistory : uint8_t {
  None,     // never tried
  Retry,    // tried; refused or no connection each time: may be sent
  Unknown,  // a request may have gone out without an answer (also: a "SENDET" record without outcome)
  Sent,     // accepted once
};

// The history of every message, folded from the records in order. Accepted once stays accepted; a request
// that may have gone out stays "unknown" whatever later attempts say, unless one of them was accepted.
class TJournalIndex {
 public:
  void Add(const TJournalRecord& record);
  THistory History(const std::string& key) const;
  // The time of the key's last record; empty when there is none.
  std::string LastTime(const std::string& key) const;

 private:
  struct TEntry {
    bool Sent = false;
    bool Open = false;  // a "SENDET" record without its outcome yet
    bool Unknown = false;
    bool Tried = false;
    std::string Time;
  };
  std::map<std::string, TEntry> FEntries;
};
