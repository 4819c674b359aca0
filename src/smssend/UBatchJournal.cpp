/*
 * Turns journal records into lines and back, and folds parsed records into a history per message.
 * FormatJournalRecord writes the tab-separated line that ParseRecord checks field by field, with
 * Escape and Unescape as each other's inverse for the text. ParseJournal walks the bytes line by
 * line and moves ValidBytes past each good or comment line, so a writer can cut off what follows.
 * TJournalIndex::Add must get the records in file order, since each state changes what earlier
 * ones left.
 */
#include "smssend/UBatchJournal.h"

#include "util/UTextCoding.h"
#include "util/Ustrutils.h"

namespace {

struct TStateName {
  TJournalState State;
  const char* Name;
};
// Used both ways: FormatJournalRecord looks up a state's name, ParseRecord a name's state.
constexpr TStateName kStateNames[] = {
    {TJournalState::Sending, "SENDET"},
    {TJournalState::Sent, "GESENDET"},
    {TJournalState::Refused, "ABGELEHNT"},
    {TJournalState::NoConnection, "KEINE_VERBINDUNG"},
    {TJournalState::Unknown, "UNBEKANNT"},
};

// Backslash is doubled first, so the output splits back without doubt: "a", TAB, "b", LF becomes
// the six characters a\tb\n.
std::string Escape(const std::string& utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (char c : utf8) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default: out += c;
    }
  }
  return out;
}

// A backslash before any other character, or at the very end, makes the line unreadable instead of
// a guess.
bool Unescape(std::string_view text, std::string& out) {
  out.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    if (++i == text.size()) return false;
    switch (text[i]) {
      case '\\': out += '\\'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case 'n': out += '\n'; break;
      default: return false;
    }
  }
  return true;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "yyyy-mm-dd hh:mm:ss"
bool IsTime(std::string_view t) {
  constexpr std::string_view pattern = "0000-00-00 00:00:00";
  if (t.size() != pattern.size()) return false;
  for (size_t i = 0; i < t.size(); ++i)
    if (pattern[i] == '0' ? !IsDigit(t[i]) : t[i] != pattern[i]) return false;
  return true;
}

// Splits at the first four tabs only, so the fifth field is the rest of the line. Fewer than four
// tabs, an unknown state, a row part other than "Zeile " with 1 to 9 digits, an empty or non-digit
// number, or text that does not unescape to valid UTF-8 without NUL bytes rejects the line.
bool ParseRecord(std::string_view line, TJournalRecord& record) {
  std::vector<std::string_view> fields;
  size_t from = 0;
  while (fields.size() < 4) {
    const size_t tab = line.find('\t', from);
    if (tab == std::string_view::npos) return false;
    fields.push_back(line.substr(from, tab - from));
    from = tab + 1;
  }
  fields.push_back(line.substr(from));  // the text, its tabs escaped
  if (!IsTime(fields[0])) return false;
  record.Time = std::string(fields[0]);
  bool known = false;
  for (const TStateName& s : kStateNames)
    if (fields[1] == s.Name) {
      record.State = s.State;
      known = true;
    }
  if (!known) return false;
  constexpr std::string_view row = "Zeile ";
  // At most nine digits keeps the value below 1,000,000,000, inside int, so the loop below cannot
  // overflow.
  if (fields[2].substr(0, row.size()) != row || fields[2].size() == row.size() || fields[2].size() > row.size() + 9)
    return false;
  int number = 0;
  for (char c : fields[2].substr(row.size())) {
    if (!IsDigit(c)) return false;
    number = number * 10 + (c - '0');
  }
  record.RowNumber = number;
  if (fields[3].empty()) return false;
  for (char c : fields[3])
    if (!IsDigit(c)) return false;
  record.Number = std::string(fields[3]);
  std::string text;
  if (!Unescape(fields[4], text) || !IsValidUtf8(text) || text.find('\0') != std::string::npos) return false;
  record.Text = Utf8ToUtf16(text);
  return true;
}

bool IsEmptyLine(std::string_view line) { return line.empty() || line == "\r"; }

}  // namespace

// When the number holds no tab, as a parsed one never does, the first tab ends it, so different
// pairs give different keys.
std::string JournalKey(const std::string& number, const std::u16string& text) {
  return number + '\t' + Utf8Encode(text);
}

std::string FormatJournalRecord(const TJournalRecord& record) {
  const char* state = "";
  for (const TStateName& s : kStateNames)
    if (s.State == record.State) state = s.Name;
  return record.Time + '\t' + state + "\tZeile " + std::to_string(record.RowNumber) + '\t' + record.Number + '\t' +
         Escape(Utf8Encode(record.Text)) + "\r\n";
}

// Every line starts with "#", so ParseJournal reads the header as comments and counts it in
// ValidBytes.
std::string JournalHeader(const std::string& listName) {
  return "# smssend: Versandjournal der Liste \"" + listName + "\"\r\n" +
         Utf8Encode(u"# Je Schritt eine Zeile: SENDET vor der Anfrage, danach GESENDET, ABGELEHNT, "
                    u"KEINE_VERBINDUNG oder UNBEKANNT.\r\n"
                    u"# Ein neuer Aufruf mit derselben Liste sendet keine Nachricht zweimal. Bitte nicht von Hand "
                    u"ändern.\r\n");
}

// The first line that lacks its LF or does not parse is remembered; after it only empty lines or a
// lone CR may follow, else the whole journal is refused. Lines count from 1 after any byte-order
// mark. Example: two good lines, then "xyz" without LF, give two records, ValidBytes at the end of
// the second line, DamagedLastLine true.
bool ParseJournal(std::string_view bytes, TJournalContent& out, std::string& error) {
  out = TJournalContent{};
  // A byte-order mark, as an editor may put in front when a person saves the journal.
  size_t pos = bytes.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
  out.ValidBytes = pos;
  int lineNumber = 0;
  size_t damagedAt = std::string_view::npos;  // the start of a damaged line
  int damagedLine = 0;
  while (pos < bytes.size()) {
    ++lineNumber;
    const size_t end = bytes.find('\n', pos);
    const bool complete = end != std::string_view::npos;
    std::string_view line = bytes.substr(pos, complete ? end - pos : std::string_view::npos);
    const size_t next = complete ? end + 1 : bytes.size();
    if (complete && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (damagedAt != std::string_view::npos) {
      if (!IsEmptyLine(line)) {
        error = "Das Versandjournal ist in Zeile " + std::to_string(damagedLine) +
                " beschädigt; ohne lesbares Journal wird nichts gesendet.";
        return false;
      }
      pos = next;
      continue;
    }
    TJournalRecord record;
    // A line without its LF counts as damaged even when it would parse, so its bytes stay outside
    // ValidBytes.
    if (complete && (IsEmptyLine(line) || line.front() == '#')) {
      out.ValidBytes = next;
    } else if (complete && ParseRecord(line, record)) {
      out.Records.push_back(std::move(record));
      out.ValidBytes = next;
    } else {
      damagedAt = pos;
      damagedLine = lineNumber;
    }
    pos = next;
  }
  out.DamagedLastLine = damagedAt != std::string_view::npos;
  return true;
}

// An entry is created on first sight of a key. Example: SENDET, SENDET, GESENDET leaves Open false
// and both Unknown and Sent true, and History answers Sent.
void TJournalIndex::Add(const TJournalRecord& record) {
  TEntry& e = FEntries[JournalKey(record.Number, record.Text)];
  e.Time = record.Time;
  switch (record.State) {
    case TJournalState::Sending:
      if (e.Open) e.Unknown = true;  // the earlier request may have gone out; no outcome was recorded
      e.Open = true;
      break;
    case TJournalState::Sent:
      e.Open = false;
      e.Sent = true;
      break;
    case TJournalState::Unknown:
      e.Open = false;
      e.Unknown = true;
      break;
    case TJournalState::Refused:
    case TJournalState::NoConnection:
      e.Open = false;
      e.Tried = true;
      break;
  }
}

// Checked by weight: Sent first, then Unknown or an open request; Retry only when refusals or lost
// connections are all that was recorded.
THistory TJournalIndex::History(const std::string& key) const {
  const auto it = FEntries.find(key);
  if (it == FEntries.end()) return THistory::None;
  const TEntry& e = it->second;
  if (e.Sent) return THistory::Sent;
  if (e.Unknown || e.Open) return THistory::Unknown;
  return e.Tried ? THistory::Retry : THistory::None;
}

// Time is overwritten by each record of the key, whatever its state.
std::string TJournalIndex::LastTime(const std::string& key) const {
  const auto it = FEntries.find(key);
  return it == FEntries.end() ? std::string() : it->second.Time;
}
