// A batch send: one message per row of a list, each through the same send as a single message, with a
// journal that keeps a second run from sending anything twice. No window code and no I/O here: the front
// end hands in the list, the journal's history and the hooks that send, record, wait and report.
//
// Order of one row's steps, and why:
//   1. the journal's history decides: a message accepted before is skipped; one whose request may have
//      gone out without an answer is skipped and listed (the office must check), unless resending was asked;
//   2. a "SENDET" record is written and on disk before the request can leave, so a run that dies during the
//      send leaves a trace that makes the next run treat the row as unknown rather than unsent;
//   3. the send (retries and filing in the sent-message log are the send's own business);
//   4. the outcome record. It reaches the disk in the same write and flush as the next row's "SENDET"
//      record, so it is there before that row's request can leave and a run pays one flush per row, not
//      two; before a pause for the pace, a stop or the end it is written alone. A run that dies between the answer and that flush leaves the
//      row "SENDET" without outcome: unknown, never sent twice.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "smssend/UBatchCsv.h"
#include "smssend/UBatchJournal.h"

// The exit codes of a batch send: the single send's codes, the worst one of the rows winning.
enum TBatchExitCode : int {
  kBatchAllSent = 0,     // every row sent, now or in an earlier run
  kBatchNotAllSent = 1,  // some rows refused, skipped, without connection, or not reached after a stop
  kBatchWrongUsage = 2,
  kBatchUnknown = 4,       // some rows' outcome is unknown: check before sending them again
  kBatchNoConnection = 5,  // not one request reached a gateway
};

// The --text of a batch: literal text with "{Column}" placeholders; "{{" and "}}" stand for one brace.
class TTextTemplate {
 public:
  // False with a German one-line error (Windows-1252) for a placeholder that names no column, an empty
  // one, or a brace that is never closed.
  bool Parse(std::u16string_view text, const std::vector<std::u16string>& columns, std::string& error);
  std::u16string Fill(const TCsvRecord& row) const;

 private:
  struct TPiece {
    std::u16string Literal;
    int Column = -1;  // -1: the piece is literal text
  };
  std::vector<TPiece> FPieces;
};

struct TBatchRow {
  int RowNumber = 0;
  std::string Number;       // normalised, as the gateway gets it; empty when the row has no usable number
  std::string ShownNumber;  // for the reports: the normalised number, else the list's value
  std::u16string Text;      // normalised: what the gateway gets, and half of the row's key
  std::u16string LogText;   // the text before normalisation, line breaks as CR LF: what the log keeps
  int AddressId = 0;        // the log's folder for the row
  std::string Problem;      // why the row cannot be sent (German); empty when it can
  std::string Key() const { return JournalKey(Number, Text); }
};

// The rows of a list: the number from "Nummer" (else "Telefon"), the text from the template (else the
// column "Text"), the address from "AdressID". False with a German one-line error (the call is wrong, so
// nothing may be sent) when the list has no number column, there is no text, or the template does not fit
// the list. A row that cannot be sent gets its Problem instead (a number refused as the single send refuses
// it, with the same German reason). gsm: the GSM look-alikes are replaced in every row's text (--gsm).
bool PrepareBatchRows(const TCsvTable& table, const std::optional<std::u16string>& textTemplate,
                      const std::string& countryCode, std::vector<TBatchRow>& rows, std::string& error, bool gsm = false);

// What one send gave, as the send engine reports it.
enum class TRowOutcome : uint8_t { Sent, Refused, Unknown, NoConnection };
struct TRowSendResult {
  TRowOutcome Outcome = TRowOutcome::NoConnection;
  std::string Message;    // German, for the report
  std::string FileError;  // sent, but not filed in the log: why (German); empty when filed
};
using TRowSender = std::function<TRowSendResult(const TBatchRow& row)>;

// What became of a row in this run.
enum class TRowResult : uint8_t {
  NotReached,     // the run stopped before the row
  Sent,
  AlreadySent,    // accepted in an earlier run
  Refused,
  NoConnection,
  Unknown,        // the request went out in this run, no whole answer came
  UnknownBefore,  // an earlier run left the outcome unknown; not sent again
  Skipped,        // the row has a Problem
};

struct TRowReport {
  TRowResult Result = TRowResult::NotReached;
  std::string Message;  // German: the gateway's answer, the problem, a note; for a sent row why it was not filed
};

struct TBatchCounts {
  int Total = 0;
  int Done = 0;  // rows dealt with, whatever the result
  int Sent = 0;
  int AlreadySent = 0;
  int Refused = 0;
  int NoConnection = 0;
  int Unknown = 0;  // in this run and from earlier runs
  int Skipped = 0;
};

struct TBatchOptions {
  bool ResendUnknown = false;
  int PerMinute = 0;  // 0: no limit beyond one message at a time
};

struct TBatchHooks {
  // Before a row's send (and its "SENDET" record): true when the send may start. False when it may not:
  // with a German reason that ends the run, or without one when a stop was asked for meanwhile. Empty:
  // always ready.
  std::function<bool(std::string& why)> Ready;
  TRowSender Send;
  // Appends a journal record and returns once it is on disk; false with a German error when it is not.
  std::function<bool(const std::string& line, std::string& error)> Record;
  std::function<std::string()> Now;  // "yyyy-mm-dd hh:mm:ss", local time
  std::function<uint64_t()> Ticks;   // milliseconds, for the pace and the time left
  // Waits the given time for the pace; false when a stop was asked for meanwhile.
  std::function<bool(uint32_t ms)> Pause;
  std::function<bool()> StopAsked;
  // After each row: its index, its report, the counts and the time left in ms (-1: not known yet).
  std::function<void(size_t index, const TRowReport& report, const TBatchCounts& counts, int64_t msLeft)> Progress;
};

struct TBatchResult {
  std::vector<TRowReport> Reports;  // one per row, in list order
  TBatchCounts Counts;
  bool Stopped = false;      // a stop was asked for before the last row
  std::string StopReason;    // why the run ended before the last row, when not asked to (German)
  std::string JournalError;  // a record could not be written; the run ended there
};

// Runs the rows in list order; the journal index is brought up to date with every record written. Three rows
// in a row without a connection end the run: the gateway is out of reach, and each further row would only
// spend its attempts and pauses.
TBatchResult RunBatch(const std::vector<TBatchRow>& rows, TJournalIndex& journal, const TBatchOptions& options,
                      const TBatchHooks& hooks);

int BatchExitCode(const TBatchResult& result);

// German texts (Windows-1252). The progress line for a console (one line, rewritten in place); the line of
// one row for redirected output; the summary with every row not sent.
std::string BatchProgressLine(const TBatchCounts& counts, int64_t msLeft);
std::string BatchRowLine(const TBatchRow& row, const TRowReport& report, const TBatchCounts& counts);
std::string BatchSummary(const std::vector<TBatchRow>& rows, const TBatchResult& result);
