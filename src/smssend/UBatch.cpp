/*
 * Turns a parsed list into batch rows, sends them one by one and describes the outcome in German.
 * PrepareBatchRows builds a TBatchRow per list row, using a TTextTemplate or the "Text" column;
 * rows that cannot be sent carry a Problem instead of being dropped. RunBatch walks those rows in
 * order and checks the journal index for each. It writes journal records through the hooks and
 * keeps the last outcome record in a pending string, so it reaches the disk together with the next
 * "SENDET" record. BatchExitCode, BatchProgressLine, BatchRowLine and BatchSummary then read the
 * counts and reports that RunBatch filled.
 */
#include "smssend/UBatch.h"

#include <algorithm>
#include <climits>

#include "app/UNormalise.h"
#include "util/USmsCount.h"
#include "util/UTextCoding.h"

namespace {

// After this many rows in a row without a connection the gateway is out of reach: the run stops instead
// of spending every further row's attempts and pauses on it.
constexpr int kNoConnectionRowsToStop = 3;

// Used in error messages: empty column names are left out and the rest are joined with ", ", e.g.
// {"Nummer", "", "Text"} gives "Nummer, Text".
std::string ColumnList(const std::vector<std::u16string>& columns) {
  std::string out;
  for (const std::u16string& c : columns) {
    if (c.empty()) continue;
    if (!out.empty()) out += ", ";
    out += Cp1252FromUtf16(c);
  }
  return out;
}

// A message folded onto one line of the report.
std::string OneLine(const std::string& text) {
  // Each run of CR, LF or tab becomes at most one space, and none is added at the start or after a
  // space; trailing spaces are cut, so "a\r\n\tb\n" gives "a b".
  std::string out;
  for (char c : text) {
    if (c == '\r' || c == '\n' || c == '\t') {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Every code unit up to and including space counts as blank, control characters too; the result is
// a view into the caller's text.
std::u16string_view Trim(std::u16string_view text) {
  while (!text.empty() && text.front() <= u' ') text.remove_prefix(1);
  while (!text.empty() && text.back() <= u' ') text.remove_suffix(1);
  return text;
}

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// A number a spreadsheet program turned into its exponent form ("4,91711E+11"): its digits are no longer
// the number's, so it must not be sent anywhere.
bool IsExponentForm(std::u16string_view text) {
  text = Trim(text);
  // Example "4,91711E+11": the loop reads digit 4, the separator and 91711, then the E, the sign
  // and the exponent digits 11, and reaches the end, so the result is true. "12E" and "E5" give
  // false: no exponent digits, no leading digit.
  size_t i = 0, digits = 0;
  while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == u',' || text[i] == u'.')) {
    ++i;
    while (i < text.size() && IsDigit(text[i])) ++i;
  }
  if (i >= text.size() || (text[i] != u'E' && text[i] != u'e')) return false;
  ++i;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) ++i;
  const size_t exponent = i;
  while (i < text.size() && IsDigit(text[i])) ++i;
  return i > exponent && i == text.size();
}

// An address number: digits only; an empty field files under 0.
bool ParseAddressId(std::u16string_view text, int& id) {
  text = Trim(text);
  long long value = 0;
  // At most 10 digits are accumulated, so the long long cannot overflow before the INT_MAX check.
  // An empty or blank field leaves value 0 and succeeds, and a sign character counts as a
  // non-digit.
  if (text.size() > 10) return false;
  for (char16_t c : text) {
    if (!IsDigit(c)) return false;
    value = value * 10 + (c - u'0');
  }
  if (value > INT_MAX) return false;
  id = static_cast<int>(value);
  return true;
}

// Rounds up to whole seconds: 1 ms gives "1 s", 61000 gives "1 min 1 s", 3661000 gives "1 h 01
// min", with the seconds dropped once hours are shown.
std::string TimeText(int64_t ms) {
  const int64_t s = (ms + 999) / 1000;
  if (s < 60) return std::to_string(s) + " s";
  if (s < 3600) return std::to_string(s / 60) + " min " + std::to_string(s % 60) + " s";
  const int64_t m = s / 60;
  return std::to_string(m / 60) + " h " + (m % 60 < 10 ? "0" : "") + std::to_string(m % 60) + " min";
}

// Why a row was not sent, for its line in the summary; empty for the rows that were sent.
std::string Reason(const TRowReport& report) {
  // An empty result means the row counts as sent, and BatchSummary leaves such rows out of its
  // list; the UnknownBefore message already carries its own wording.
  const std::string message = OneLine(report.Message);
  switch (report.Result) {
    case TRowResult::Refused: return "abgelehnt: " + message;
    case TRowResult::NoConnection: return "keine Verbindung: " + message;
    case TRowResult::Unknown: return "Ausgang unbekannt: " + message;
    case TRowResult::UnknownBefore: return message;
    case TRowResult::Skipped: return "übersprungen: " + message;
    case TRowResult::NotReached:
    case TRowResult::Sent:
    case TRowResult::AlreadySent: break;
  }
  return std::string();
}

void Count(TBatchCounts& counts, TRowResult result) {
  // NotReached rows do not raise Done, so Done < Total marks a run that stopped early; both kinds
  // of unknown share one counter.
  if (result == TRowResult::NotReached) return;
  ++counts.Done;
  switch (result) {
    case TRowResult::Sent: ++counts.Sent; break;
    case TRowResult::AlreadySent: ++counts.AlreadySent; break;
    case TRowResult::Refused: ++counts.Refused; break;
    case TRowResult::NoConnection: ++counts.NoConnection; break;
    case TRowResult::Unknown:
    case TRowResult::UnknownBefore: ++counts.Unknown; break;
    case TRowResult::Skipped: ++counts.Skipped; break;
    case TRowResult::NotReached: break;
  }
}

TJournalState StateOf(TRowOutcome outcome) {
  // NoConnection and any value outside the listed ones fall through to the NoConnection state
  // after the switch.
  switch (outcome) {
    case TRowOutcome::Sent: return TJournalState::Sent;
    case TRowOutcome::Refused: return TJournalState::Refused;
    case TRowOutcome::Unknown: return TJournalState::Unknown;
    case TRowOutcome::NoConnection: break;
  }
  return TJournalState::NoConnection;
}

TRowResult ResultOf(TRowOutcome outcome) {
  switch (outcome) {
    case TRowOutcome::Sent: return TRowResult::Sent;
    case TRowOutcome::Refused: return TRowResult::Refused;
    case TRowOutcome::Unknown: return TRowResult::Unknown;
    case TRowOutcome::NoConnection: break;
  }
  return TRowResult::NoConnection;
}

}  // namespace

// ---- the text template --------------------------------------------------------------------------------

bool TTextTemplate::Parse(std::u16string_view text, const std::vector<std::u16string>& columns, std::string& error) {
  // A new parse starts from an empty piece list.
  FPieces.clear();
  std::u16string literal;
  auto flush = [&] {
    if (!literal.empty()) FPieces.push_back({std::move(literal), -1});
    literal.clear();
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    // A doubled brace becomes one literal brace. This is tested before the opening-brace case, so
    // "{{Name}}" gives the text "{Name}" and not a placeholder.
    if ((c == u'{' || c == u'}') && i + 1 < text.size() && text[i + 1] == c) {
      literal += c;
      ++i;
      continue;
    }
    if (c != u'{') {
      literal += c;  // a lone closing brace is text as well
      continue;
    }
    const size_t close = text.find(u'}', i + 1);
    const size_t nextOpen = text.find(u'{', i + 1);
    // A placeholder must close before the next '{' opens: "{Name {Ort}" is refused. The error
    // quotes the text up to that point, or the rest of the text when neither brace follows.
    if (close == std::u16string_view::npos || nextOpen < close) {
      error = "Im Text wird die Klammer \"{" + Cp1252FromUtf16(text.substr(i + 1, std::min<size_t>(close, nextOpen) - i - 1)) +
              "\" nicht geschlossen; eine Klammer als Zeichen wird {{ geschrieben.";
      return false;
    }
    const std::u16string_view name = text.substr(i + 1, close - i - 1);
    // A name made only of blanks counts as empty, e.g. "{ }".
    if (Trim(name).empty()) {
      error = "Der Text enthält einen leeren Platzhalter {}; eine Klammer als Zeichen wird {{ bzw. }} geschrieben.";
      return false;
    }
    const int column = CsvColumn(columns, name);
    if (column < 0) {
      error = "Der Platzhalter {" + Cp1252FromUtf16(name) + "} nennt keine Spalte der Liste (Spalten: " + ColumnList(columns) +
              ").";
      return false;
    }
    // The pending literal goes first so the pieces keep text order; i = close lets the loop
    // continue after the '}'. "Hallo {Name}!" gives the pieces "Hallo ", the Name column and "!".
    flush();
    FPieces.push_back({std::u16string(), column});
    i = close;
  }
  flush();
  return true;
}

std::u16string TTextTemplate::Fill(const TCsvRecord& row) const {
  std::u16string out;
  for (const TPiece& p : FPieces) out += p.Column < 0 ? p.Literal : CsvField(row, p.Column);
  return out;
}

// ---- the rows -----------------------------------------------------------------------------------------

bool PrepareBatchRows(const TCsvTable& table, const std::optional<std::u16string>& textTemplate,
                      const std::string& countryCode, std::vector<TBatchRow>& rows, std::string& error, bool gsm) {
  // The output is cleared even when the call fails.
  rows.clear();
  // "Nummer" wins when both columns exist.
  int numberColumn = CsvColumn(table.Columns, u"Nummer");
  if (numberColumn < 0) numberColumn = CsvColumn(table.Columns, u"Telefon");
  if (numberColumn < 0) {
    error = "Die Liste hat keine Spalte \"Nummer\" oder \"Telefon\" (Spalten: " + ColumnList(table.Columns) + ").";
    return false;
  }
  const int textColumn = CsvColumn(table.Columns, u"Text");
  const int addressColumn = CsvColumn(table.Columns, u"AdressID");
  TTextTemplate templ;
  // A template takes precedence over the "Text" column, which is required only when no template is
  // given.
  if (textTemplate) {
    if (!templ.Parse(*textTemplate, table.Columns, error)) return false;
  } else if (textColumn < 0) {
    error = "Kein Text: --text angeben oder der Liste eine Spalte \"Text\" geben.";
    return false;
  }

  for (const TCsvRecord& record : table.Rows) {
    TBatchRow row;
    row.RowNumber = record.RowNumber;
    const std::u16string& typedNumber = CsvField(record, numberColumn);
    row.LogText = LineBreaksToCrLf(textTemplate ? templ.Fill(record) : CsvField(record, textColumn));
    // The replacement is made before normalising, so both the sent text and the logged text carry
    // it.
    if (gsm) row.LogText = ReplaceGsmLookAlikes(row.LogText);  // sent and filed as replaced
    row.Text = NormaliseText(row.LogText);
    // A number in exponent form never reaches CheckNumber: checked stays default, Number stays
    // empty and ShownNumber shows the typed value.
    const bool exponent = IsExponentForm(typedNumber);
    TNumberCheck checked;
    if (!exponent) checked = CheckNumber(Cp1252FromUtf16(typedNumber), countryCode);
    row.Number = checked.Number;
    row.ShownNumber = row.Number.empty() ? OneLine(Cp1252FromUtf16(Trim(typedNumber))) : row.Number;
    // The first matching problem wins: the address is checked only once the number is accepted,
    // and an empty text last.
    if (Trim(typedNumber).empty())
      row.Problem = "keine Nummer";
    else if (exponent)
      row.Problem = "Nummer in Exponentialschreibweise, ihre Ziffern sind verloren (die Spalte in der Tabelle als "
                    "Text formatieren)";
    else if (!checked.Refusal.empty())
      row.Problem = checked.Refusal;
    else if (row.Number.empty())
      row.Problem = "die Nummer enthält keine Ziffern";
    else if (!ParseAddressId(CsvField(record, addressColumn), row.AddressId))
      row.Problem = "AdressID ist keine Zahl: " + OneLine(Cp1252FromUtf16(Trim(CsvField(record, addressColumn))));
    else if (row.Text.empty())
      row.Problem = "der Text ist leer";
    // Rows with a Problem are kept as well, so reports stay in list order with their row numbers.
    rows.push_back(std::move(row));
  }
  return true;
}

// ---- the run ------------------------------------------------------------------------------------------

TBatchResult RunBatch(const std::vector<TBatchRow>& rows, TJournalIndex& journal, const TBatchOptions& options,
                      const TBatchHooks& hooks) {
  TBatchResult result;
  result.Reports.resize(rows.size());
  result.Counts.Total = static_cast<int>(rows.size());
  // The gap in ms between two send starts: PerMinute 20 gives 3000. Above 60000 per minute the
  // division gives 0, which means no pause.
  const uint32_t interval = options.PerMinute > 0 ? static_cast<uint32_t>(60000 / options.PerMinute) : 0;

  // The rows this run will send, for the time left. A row that repeats an earlier one of the list is
  // counted here and then found sent, so the estimate errs long.
  auto willSend = [&](const TBatchRow& row) {
    if (!row.Problem.empty()) return false;
    const THistory h = journal.History(row.Key());
    return h == THistory::None || h == THistory::Retry || (h == THistory::Unknown && options.ResendUnknown);
  };
  std::vector<bool> planned(rows.size());
  int64_t toSend = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    planned[i] = willSend(rows[i]);
    toSend += planned[i] ? 1 : 0;
  }
  int64_t sendingMs = 0, sends = 0;
  // Before the first send the estimate is the rows left times the interval, or -1 when unpaced.
  // After that it is the larger of average send time and interval: 10 rows left, average 1200 ms
  // and interval 3000 give 30000 ms.
  auto msLeft = [&]() -> int64_t {
    if (toSend <= 0) return 0;
    if (sends == 0) return interval > 0 ? toSend * interval : -1;
    return toSend * std::max<int64_t>(sendingMs / sends, interval);
  };

  // Nothing has been sent yet, so the first send never waits.
  bool paced = false;
  uint64_t lastStart = 0;
  int noConnectionRows = 0;
  // The outcome record of the row sent last, until it goes to disk: with the next row's "SENDET" record in
  // one write and one flush, before that row's request can leave; alone before a pause or at the end.
  std::string pending;
  // An empty string succeeds without calling Record; a failure stores the error and the caller
  // ends the run.
  auto write = [&](const std::string& lines) {
    std::string error;
    if (lines.empty() || hooks.Record(lines, error)) return true;
    result.JournalError = error;
    return false;
  };
  // The index learns the record at once, so a later row of the list with the same key sees this
  // state, e.g. a repeat that is then found sent.
  auto makeRecord = [&](const TBatchRow& row, TJournalState state) {
    TJournalRecord r;
    r.Time = hooks.Now();
    r.State = state;
    r.RowNumber = row.RowNumber;
    r.Number = row.Number;
    r.Text = row.Text;
    journal.Add(r);
    return FormatJournalRecord(r);
  };

  for (size_t i = 0; i < rows.size(); ++i) {
    // Checked before each row; this row and all later ones keep NotReached.
    if (hooks.StopAsked()) {
      result.Stopped = true;
      break;
    }
    const TBatchRow& row = rows[i];
    TRowReport& report = result.Reports[i];
    const std::string key = row.Key();
    const THistory history = row.Problem.empty() ? journal.History(key) : THistory::None;
    if (!row.Problem.empty()) {
      report = {TRowResult::Skipped, row.Problem};
    } else if (history == THistory::Sent) {
      report = {TRowResult::AlreadySent, "bereits gesendet am " + journal.LastTime(key)};
    } else if (history == THistory::Unknown && !options.ResendUnknown) {
      report = {TRowResult::UnknownBefore,
                "Ausgang unbekannt seit " + journal.LastTime(key) + ", nicht erneut gesendet"};
    } else {
      const uint64_t begin = hooks.Ticks();
      // Waits only when less than the interval has passed since the last start: interval 3000 and
      // 1000 ms elapsed give Pause(2000). The pending outcome goes to disk before the wait.
      if (paced && interval > 0 && begin - lastStart < interval) {
        const bool written = write(pending);
        pending.clear();
        if (!written) break;
        if (!hooks.Pause(static_cast<uint32_t>(interval - (begin - lastStart)))) {
          result.Stopped = true;
          break;
        }
      }
      std::string why;
      // With no reason the run counts as stopped; with one, StopReason is set and Stopped stays
      // false. The pending outcome is still written after the loop.
      if (hooks.Ready && !hooks.Ready(why)) {
        result.Stopped = why.empty();
        result.StopReason = why;
        break;
      }
      // The previous outcome and this row's "SENDET" go in one Record call; if it fails the row is
      // not sent.
      const bool written = write(pending + makeRecord(row, TJournalState::Sending));
      pending.clear();
      if (!written) break;
      paced = true;
      lastStart = hooks.Ticks();
      const TRowSendResult sent = hooks.Send(row);
      // A sent row's report holds only what went wrong after the send: the log it was not filed in.
      report = {ResultOf(sent.Outcome), sent.Outcome == TRowOutcome::Sent ? sent.FileError : sent.Message};
      pending = makeRecord(row, StateOf(sent.Outcome));
      // Measured from begin, which is taken before any pace pause, so the average includes the
      // waits.
      sendingMs += static_cast<int64_t>(hooks.Ticks() - begin);
      ++sends;
      // Any other outcome resets the count, but rows skipped through their history do not reach
      // this line and leave it as it is.
      noConnectionRows = sent.Outcome == TRowOutcome::NoConnection ? noConnectionRows + 1 : 0;
    }
    if (planned[i]) --toSend;  // also a repeat of an earlier row of the list, found sent meanwhile
    Count(result.Counts, report.Result);
    hooks.Progress(i, report, result.Counts, msLeft());
    // Only stops when rows remain; when the last row is the third failure the run simply ends.
    if (noConnectionRows >= kNoConnectionRowsToStop && i + 1 < rows.size()) {
      result.StopReason = std::to_string(kNoConnectionRowsToStop) +
                          " Zeilen nacheinander ohne Verbindung zum Gateway: der Versand hält an. Ein neuer Aufruf "
                          "mit derselben Liste setzt ihn fort.";
      break;
    }
  }
  // After a failed write nothing more is written; a failure here sets JournalError.
  if (result.JournalError.empty()) write(pending);
  return result;
}

int BatchExitCode(const TBatchResult& result) {
  const TBatchCounts& c = result.Counts;
  // Unknown outcomes outrank everything else. Sent 0, Refused 0, NoConnection 2 gives
  // kBatchNoConnection; Sent 1, NoConnection 2 gives kBatchNotAllSent. A run of only already-sent
  // rows has 0 attempts and ends as all sent.
  if (c.Unknown > 0) return kBatchUnknown;
  const int attempted = c.Sent + c.Refused + c.NoConnection;
  if (attempted > 0 && c.NoConnection == attempted) return kBatchNoConnection;
  if (c.Refused > 0 || c.NoConnection > 0 || c.Skipped > 0 || c.Done < c.Total || !result.JournalError.empty())
    return kBatchNotAllSent;
  return kBatchAllSent;
}

// ---- texts --------------------------------------------------------------------------------------------

std::string BatchProgressLine(const TBatchCounts& c, int64_t msLeft) {
  // Rows sent in earlier runs are included in the "gesendet" figure.
  std::string line = std::to_string(c.Done) + "/" + std::to_string(c.Total) + " Zeilen: " +
                     std::to_string(c.Sent + c.AlreadySent) + " gesendet, " + std::to_string(c.Refused) +
                     " abgelehnt, " + std::to_string(c.Unknown) + " unbekannt";
  if (c.NoConnection > 0) line += ", " + std::to_string(c.NoConnection) + " ohne Verbindung";
  if (c.Skipped > 0) line += ", " + std::to_string(c.Skipped) + " übersprungen";
  // The time left is shown only when it is known, positive and rows remain.
  if (msLeft > 0 && c.Done < c.Total) line += ", noch etwa " + TimeText(msLeft);
  return line;
}

std::string BatchRowLine(const TBatchRow& row, const TRowReport& report, const TBatchCounts& counts) {
  std::string line = "Zeile " + std::to_string(row.RowNumber) + " (" + std::to_string(counts.Done) + "/" +
                     std::to_string(counts.Total) + "), " + (row.ShownNumber.empty() ? "-" : row.ShownNumber) + ": ";
  switch (report.Result) {
    case TRowResult::Sent:
      line += "gesendet";
      if (!report.Message.empty()) line += ", aber nicht abgelegt: " + OneLine(report.Message);
      break;
    case TRowResult::AlreadySent: line += OneLine(report.Message); break;
    default: line += Reason(report);
  }
  return line;
}

std::string BatchSummary(const std::vector<TBatchRow>& rows, const TBatchResult& result) {
  const TBatchCounts& c = result.Counts;
  std::string out;
  // RunBatch fills reports in order and leaves every row from where it broke off as NotReached, so
  // these rows form one unbroken tail from firstNotReached to the end.
  size_t firstNotReached = rows.size();
  for (size_t i = 0; i < rows.size() && firstNotReached == rows.size(); ++i)
    if (result.Reports[i].Result == TRowResult::NotReached) firstNotReached = i;
  if (firstNotReached < rows.size() && firstNotReached > 0)
    out += "Versand angehalten nach Zeile " + std::to_string(rows[firstNotReached - 1].RowNumber);
  else if (firstNotReached < rows.size())
    out += "Versand angehalten vor der ersten Zeile";
  else
    out += "Versand beendet";
  out += ": " + std::to_string(c.Total) + " Zeilen, " + std::to_string(c.Sent) + " gesendet";
  if (c.AlreadySent > 0) out += ", " + std::to_string(c.AlreadySent) + " schon früher gesendet";
  if (c.Refused > 0) out += ", " + std::to_string(c.Refused) + " abgelehnt";
  if (c.NoConnection > 0) out += ", " + std::to_string(c.NoConnection) + " ohne Verbindung";
  if (c.Unknown > 0) out += ", " + std::to_string(c.Unknown) + " mit unbekanntem Ausgang";
  if (c.Skipped > 0) out += ", " + std::to_string(c.Skipped) + " übersprungen";
  out += ".\r\n";
  if (!result.StopReason.empty()) out += OneLine(result.StopReason) + "\r\n";
  if (!result.JournalError.empty()) out += OneLine(result.JournalError) + "\r\n";

  std::string list;
  // Only handled rows whose Reason is not empty are listed; sent and already-sent rows drop out.
  for (size_t i = 0; i < rows.size() && i < firstNotReached; ++i) {
    const std::string why = Reason(result.Reports[i]);
    if (why.empty()) continue;
    list += "  Zeile " + std::to_string(rows[i].RowNumber) + ", " +
            (rows[i].ShownNumber.empty() ? "-" : rows[i].ShownNumber) + ": " + why + "\r\n";
  }
  // The unhandled tail is one line: rows 7 to 9 give "Zeile 7 bis 9 (3 Zeilen)".
  if (firstNotReached < rows.size()) {
    const size_t n = rows.size() - firstNotReached;
    list += "  Zeile " + std::to_string(rows[firstNotReached].RowNumber) +
            (n > 1 ? " bis " + std::to_string(rows.back().RowNumber) : std::string()) + " (" + std::to_string(n) +
            (n > 1 ? " Zeilen" : " Zeile") + "): nicht bearbeitet; ein neuer Aufruf mit derselben Liste sendet sie\r\n";
  }
  if (!list.empty()) out += "Nicht gesendet:\r\n" + list;
  std::string unfiled;
  // A Sent row's message holds only the filing error, so a non-empty message means the row was
  // sent but not filed.
  for (size_t i = 0; i < rows.size(); ++i)
    if (result.Reports[i].Result == TRowResult::Sent && !result.Reports[i].Message.empty())
      unfiled += "  Zeile " + std::to_string(rows[i].RowNumber) + ", " + rows[i].ShownNumber + ": " +
                 OneLine(result.Reports[i].Message) + "\r\n";
  if (!unfiled.empty()) out += "Gesendet, aber nicht abgelegt:\r\n" + unfiled;
  if (c.Unknown > 0)
    out += "Eine Nachricht mit unbekanntem Ausgang kann angekommen sein und wird nicht erneut gesendet. Nach "
           "Prüfung sendet --resend-unknown sie noch einmal.\r\n";
  return out;
}
