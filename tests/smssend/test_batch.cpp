// The batch send's parts without a gateway: the list reader, the text template, the rows, the journal's
// lines and history, the run's order of records and sends (with scripted hooks), its exit code and texts,
// and the journal file on disk.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "smssend/UBatch.h"
#include "smssend/UBatchCsv.h"
#include "smssend/UBatchJournal.h"
#include "smssend/UBatchJournalFile.h"
#include "support/TestSupport.h"
#include "util/UAnsi.h"

namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;
using testing_support::ReadFileBytes;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

// ---------------------------------------------------------------------------------------------------
// The list reader

struct CsvRow {
  // The row's place in the list, counting the header as 1 and counting every record, including the
  // empty ones that are left out. A quoted line break does not raise it. In the quoted case, the
  // header is 1, the two-line record is 2 and the next record is 3.
  int Number;
  std::vector<std::u16string> Fields;
};

// Each case gives raw file bytes and the table the reader must make of them. SCOPED_TRACE names
// the failing case, since all cases share one test.
TEST(BatchCsv, ReadsListsAsSpreadsheetProgramsWriteThem) {
  // Name is only for the trace. Bytes is the file as stored. Separator, Columns and Rows are what
  // ReadCsv must report.
  struct Case {
    const char* Name;
    std::string Bytes;
    char16_t Separator;
    std::vector<std::u16string> Columns;
    std::vector<CsvRow> Rows;
  };
  // The separator is a semicolon when the header has one and a comma otherwise. A first line
  // "sep=," overrides both, so the header's semicolon becomes text, and that line takes no row
  // number. Bytes that are not valid UTF-8 are read as Windows-1252, so 0xFC and 0x80 give ü and
  // €. Blanks around column names are trimmed, and a short row keeps only the fields it has.
  const std::vector<Case> cases = {
      {"semicolon, CR LF", "Nummer;Name\r\n0171 1;Meier\r\n0172 2;Schulz\r\n", u';', {u"Nummer", u"Name"},
       {{2, {u"0171 1", u"Meier"}}, {3, {u"0172 2", u"Schulz"}}}},
      {"comma when the header has no semicolon", "Nummer,Name\r\n0171,\"Meier, Max\"\r\n", u',', {u"Nummer", u"Name"},
       {{2, {u"0171", u"Meier, Max"}}}},
      {"a semicolon in the header wins over commas", "Name, Vorname;Nummer\r\nMeier, Max;0171\r\n", u';',
       {u"Name, Vorname", u"Nummer"}, {{2, {u"Meier, Max", u"0171"}}}},
      {"the sep= hint is no row", "sep=,\r\nNummer;Text,AdressID\r\n0171;x,5\r\n", u',', {u"Nummer;Text", u"AdressID"},
       {{2, {u"0171;x", u"5"}}}},
      {"quoted: separator, doubled quote, line break; the row keeps its number",
       "Nummer;Text\r\n0171;\"Zeile 1\r\nZeile 2; mit \"\"Zitat\"\"\"\r\n0172;x\r\n", u';', {u"Nummer", u"Text"},
       {{2, {u"0171", u"Zeile 1\r\nZeile 2; mit \"Zitat\""}}, {3, {u"0172", u"x"}}}},
      {"text after a closing quote is kept", "Nummer;Text\n0171;\"ab\"cd\n", u';', {u"Nummer", u"Text"},
       {{2, {u"0171", u"abcd"}}}},
      {"a quote inside an unquoted field is text", "Nummer;Text\n0171;5\" Zoll\n", u';', {u"Nummer", u"Text"},
       {{2, {u"0171", u"5\" Zoll"}}}},
      {"UTF-8 with byte-order mark", "\xEF\xBB\xBFNummer;Name\r\n0171;M\xC3\xBCller \xE2\x82\xAC\r\n", u';',
       {u"Nummer", u"Name"}, {{2, {u"0171", u"M\u00FCller \u20AC"}}}},
      {"UTF-8 without byte-order mark", "Nummer;Name\r\n0171;M\xC3\xBCller\r\n", u';', {u"Nummer", u"Name"},
       {{2, {u"0171", u"M\u00FCller"}}}},
      {"Windows-1252", "Nummer;Name\r\n0171;M\xFCller \x80\r\n", u';', {u"Nummer", u"Name"},
       {{2, {u"0171", u"M\u00FCller \u20AC"}}}},
      {"empty rows are left out, the others keep their numbers", "Nummer;Name\r\n\r\n;\r\n0171;A\r\n  ; \r\n0172;B",
       u';', {u"Nummer", u"Name"}, {{4, {u"0171", u"A"}}, {6, {u"0172", u"B"}}}},
      {"lone CR line ends", "Nummer;Name\r0171;A\r0172;B\r", u';', {u"Nummer", u"Name"},
       {{2, {u"0171", u"A"}}, {3, {u"0172", u"B"}}}},
      {"a short row and blanks around the column names", " Nummer ;Name;AdressID\n0171\n", u';',
       {u"Nummer", u"Name", u"AdressID"}, {{2, {u"0171"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TCsvTable table;
    std::string error;
    // On failure, ASSERT leaves the whole test, not only this case, because the checks below would
    // read a table that was not filled.
    ASSERT_TRUE(ReadCsv(c.Bytes, table, error)) << error;
    EXPECT_EQ(table.Separator, c.Separator);
    EXPECT_EQ(table.Columns, c.Columns);
    // The sizes must match before the loop indexes both vectors with the same i.
    ASSERT_EQ(table.Rows.size(), c.Rows.size());
    for (size_t i = 0; i < c.Rows.size(); ++i) {
      EXPECT_EQ(table.Rows[i].RowNumber, c.Rows[i].Number);
      EXPECT_EQ(table.Rows[i].Fields, c.Rows[i].Fields);
    }
  }
}

// A list is refused rather than read in part. The reasons are an unclosed quote (reported by the
// row where it opens), a UTF-16 byte-order mark, and input with no header line (empty, or line
// breaks only).
TEST(BatchCsv, RefusesWhatItCannotReadSafely) {
  // The length 8 is given because the literal holds zero bytes; without it, the string would end
  // at the first one.
  const std::pair<std::string, std::string> cases[] = {
      {"Nummer;Text\r\n0171;ok\r\n0172;\"offen; der Rest\r\n0173;wäre Text\r\n",
       "In Zeile 3 der Liste wird ein Anführungszeichen nicht geschlossen."},
      {std::string("\xFF\xFEN\0u\0m\0", 8), "UTF-16"},
      {"", "keine Kopfzeile"},
      {"\r\n\r\n", "keine Kopfzeile"},
  };
  for (const auto& [bytes, error] : cases) {
    TCsvTable table;
    std::string got;
    // Streaming the bytes names the failing input, since this loop has no SCOPED_TRACE.
    EXPECT_FALSE(ReadCsv(bytes, table, got)) << bytes;
    // Only a key part of each message is pinned, so the rest of the wording can change.
    EXPECT_THAT(got, HasSubstr(error));
  }
}

// ---------------------------------------------------------------------------------------------------
// The text template

TEST(BatchTemplate, FillsPlaceholdersAndRefusesOnesWithoutColumn) {
  // Column names as the template sees them; a placeholder must name one of these.
  const std::vector<std::u16string> columns = {u"Nummer", u"Name", u"Datum"};
  // Datum's value is itself "{Name}", which shows that a filled-in value is not scanned for
  // placeholders again.
  TCsvRecord row{2, {u"0171", u"Meier", u"{Name}"}};
  struct Case {
    std::u16string Text;
    // Because empty means "expect a parse error", no case here can expect a fill that yields empty
    // text.
    std::u16string Filled;  // empty: Error expected
    std::string Error = {};
  };
  // Names match ignoring case and surrounding blanks. "{{" and "}}" stand for single braces, and a
  // lone "}" stays as text. An opening brace inside a placeholder makes the error quote only the
  // text up to that brace, as "{Na" shows.
  const std::vector<Case> cases = {
      {u"Guten Tag {Name}, Ihr Termin: {Datum}.", u"Guten Tag Meier, Ihr Termin: {Name}."},  // not filled again
      {u"{name} und { NAME }", u"Meier und Meier"},
      {u"{{Name}} ist {Name}", u"{Name} ist Meier"},
      {u"a } b }} c {{", u"a } b } c {"},
      {u"Kein Platzhalter", u"Kein Platzhalter"},
      {u"Hallo {Nmae}", u"",
       "Der Platzhalter {Nmae} nennt keine Spalte der Liste (Spalten: Nummer, Name, Datum)."},
      {u"Hallo {Name", u"", "Im Text wird die Klammer \"{Name\" nicht geschlossen"},
      {u"Hallo {Na{me}", u"", "Im Text wird die Klammer \"{Na\" nicht geschlossen"},
      {u"Hallo { }", u"", "leeren Platzhalter"},
  };
  for (const Case& c : cases) {
    // WideToAnsi turns the UTF-16 text into something the trace can print.
    SCOPED_TRACE(WideToAnsi(c.Text));
    TTextTemplate t;
    std::string error;
    if (c.Filled.empty()) {
      EXPECT_FALSE(t.Parse(c.Text, columns, error));
      EXPECT_THAT(error, HasSubstr(c.Error));
    } else {
      ASSERT_TRUE(t.Parse(c.Text, columns, error)) << error;
      // Fill takes values from the row by column position: Nummer, Name, Datum.
      EXPECT_EQ(t.Fill(row), c.Filled);
    }
  }
}

// ---------------------------------------------------------------------------------------------------
// The rows of a list

TCsvTable Table(const std::string& bytes) {
  TCsvTable table;
  std::string error;
  EXPECT_TRUE(ReadCsv(bytes, table, error)) << error;
  return table;
}

TEST(BatchRows, NumberTextAndAddressOfEachRowOrWhyItCannotBeSent) {
  // One row per rule: a good number with an address, a foreign number, a missing number, letters
  // only, a spreadsheet's exponent form, a bad AdressID, blank text, zeros only, and two numbers
  // run together.
  const TCsvTable table = Table(
      "Nummer;Name;AdressID;Text\r\n"
      "0171 1234567;Meier;4711;  Guten   Tag \"\r\n"
      "+44 20 7946;Smith;;\"Zwei\nZeilen\"\r\n"
      ";Ohne;;x\r\n"
      "abc;Buchstaben;;x\r\n"
      "4,91711E+11;Tabelle;;x\r\n"
      "0171 2;Falsche Adresse;47a;x\r\n"
      "0171 3;Leer;;   \r\n"
      "0000;Nullen;;x\r\n"
      "+49 171 1234567+49 30 1234567;Zwei;;x\r\n");
  std::vector<TBatchRow> rows;
  std::string error;
  // No template is given, so the Text column supplies each message. "49" is the country code that
  // replaces a leading 0, so "0171 1234567" becomes "491711234567" and "+44 20 7946" becomes
  // "44207946". Every list row gets a TBatchRow, including unsendable ones, whose Problem says
  // why.
  ASSERT_TRUE(PrepareBatchRows(table, std::nullopt, "49", rows, error)) << error;
  // Text is trimmed with inner blank runs collapsed; LogText keeps the list's text. A lone LF
  // becomes CR LF in both, as row 3 shows.
  struct Expect {
    int Row;
    std::string Number;
    std::u16string Text;
    std::u16string LogText;
    int AddressId;
    std::string Problem;
  };
  // A row with a problem can still carry a number: row 7 has "491712" but AddressId 0. Row 8 keeps
  // its blanks in LogText while Text becomes empty.
  const std::vector<Expect> expected = {
      {2, "491711234567", u"Guten Tag \"", u"  Guten   Tag \"", 4711, ""},
      {3, "44207946", u"Zwei\r\nZeilen", u"Zwei\r\nZeilen", 0, ""},
      {4, "", u"x", u"x", 0, "keine Nummer"},
      {5, "", u"x", u"x", 0, "die Nummer enthält keine Ziffern"},
      {6, "", u"x", u"x", 0, "Nummer in Exponentialschreibweise"},
      {7, "491712", u"x", u"x", 0, "AdressID ist keine Zahl: 47a"},
      {8, "491713", u"", u"   ", 0, "der Text ist leer"},
      // Refused as a single send refuses it, with the same reason.
      {9, "", u"x", u"x", 0, "ist keine gültige Nummer"},
      {10, "", u"x", u"x", 0, "mitten in der Nummer"},
  };
  // The sizes must match before rows and expected are indexed together.
  ASSERT_EQ(rows.size(), expected.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].RowNumber);
    EXPECT_EQ(rows[i].RowNumber, expected[i].Row);
    EXPECT_EQ(rows[i].Number, expected[i].Number);
    EXPECT_EQ(rows[i].Text, expected[i].Text);
    EXPECT_EQ(rows[i].LogText, expected[i].LogText);
    EXPECT_EQ(rows[i].AddressId, expected[i].AddressId);
    // An empty Problem is compared exactly, so a sendable row must carry no reason at all.
    if (expected[i].Problem.empty())
      EXPECT_EQ(rows[i].Problem, "");
    else
      EXPECT_THAT(rows[i].Problem, HasSubstr(expected[i].Problem));
  }
  // rows[3] is list row 5, "abc". Its Number stays empty, but ShownNumber keeps what the list had
  // for the report.
  EXPECT_EQ(rows[3].ShownNumber, "abc") << "an unusable number is reported as the list has it";
}

// Covers how the number column and the text source are chosen, and what is refused before any row
// is built.
TEST(BatchRows, TheListMustHaveANumberColumnAndATextAndTheTemplateMustFit) {
  struct Case {
    const char* Name;
    std::string List;
    std::optional<std::u16string> Template;
    // The number expected for the only data row after the "49" rule is applied, e.g. "0171 5" to
    // "491715".
    std::string Number;  // of the first row; empty: Error expected
    std::string Error = {};
  };
  // "Nummer" wins over "Telefon" even lowercase with a trailing blank. A template stands in for a
  // missing Text column. A list with neither is refused, and the number-column error lists the
  // columns that exist.
  const std::vector<Case> cases = {
      {"Telefon instead of Nummer", "Telefon;Text\r\n0171 5;x\r\n", std::nullopt, "491715"},
      {"Nummer wins over Telefon", "Telefon;nummer ;Text\r\n0171 5;0171 6;x\r\n", std::nullopt, "491716"},
      {"template instead of a Text column", "Nummer;Name\r\n0171 5;Meier\r\n", u"Hallo {Name}", "491715"},
      {"no number column", "Name;Text\r\nMeier;x\r\n", std::nullopt, "",
       "Die Liste hat keine Spalte \"Nummer\" oder \"Telefon\" (Spalten: Name, Text)."},
      {"no text at all", "Nummer;Name\r\n0171;Meier\r\n", std::nullopt, "", "Kein Text"},
      {"a placeholder without column", "Nummer;Name\r\n0171;Meier\r\n", u"Hallo {Vorname}", "",
       "Der Platzhalter {Vorname}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<TBatchRow> rows;
    std::string error;
    // Table may itself record a failure; each list here is meant to read, so any refusal comes
    // from PrepareBatchRows.
    const bool ok = PrepareBatchRows(Table(c.List), c.Template, "49", rows, error);
    if (c.Number.empty()) {
      EXPECT_FALSE(ok);
      EXPECT_THAT(error, HasSubstr(c.Error));
    } else {
      ASSERT_TRUE(ok) << error;
      // Each list has exactly one data row, so rows[0] is that row.
      ASSERT_EQ(rows.size(), 1u);
      EXPECT_EQ(rows[0].Number, c.Number);
    }
  }
}

// --gsm replaces the look-alikes in every row, before the row's key is made from its text.
TEST(BatchRows, GsmReplacesTheLookAlikesOfEveryRow) {
  // The text holds a right single quote and an en dash as UTF-8, the look-alikes that --gsm
  // replaces.
  const TCsvTable table = Table("Nummer;Text\r\n0171 1234567;Geht\xE2\x80\x99s \xE2\x80\x93 gut\r\n");
  std::vector<TBatchRow> rows;
  std::string error;
  // The trailing true turns the replacement on. Text and LogText both receive it, so the journal
  // holds what was sent.
  ASSERT_TRUE(PrepareBatchRows(table, std::nullopt, "49", rows, error, true)) << error;
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0].Text == u"Geht's - gut");
  EXPECT_TRUE(rows[0].LogText == u"Geht's - gut");
  // The same vector goes in again without the flag; the check reads rows[0] as this second call
  // leaves it.
  ASSERT_TRUE(PrepareBatchRows(table, std::nullopt, "49", rows, error)) << error;
  EXPECT_TRUE(rows[0].Text == u"Geht\u2019s \u2013 gut") << "without --gsm the text stays as the list has it";
}

// ---------------------------------------------------------------------------------------------------
// The journal's lines and history

TJournalRecord Record(TJournalState state, int row, const std::string& number, const std::u16string& text) {
  // The fixed timestamp gives every formatted record the same 19-character time, which ScriptedRun
  // relies on when it cuts the state word out of a line.
  return TJournalRecord{"2026-05-04 08:15:00", state, row, number, text};
}

// The text holds CR, LF, tab, a literal backslash-n and non-ASCII characters, so each escaping
// rule is exercised once.
TEST(BatchJournal, ARecordIsOneReadableLineAndReadsBackExactly) {
  const TJournalRecord r = Record(TJournalState::Unknown, 12, "491711234567",
                                  u"Zeile 1\r\nZeile 2\tTab \\n kein Umbruch \u00FC \U0001F600");
  // Fields are tab-separated; the state is a German word and the row reads "Zeile 12". CR, LF, tab
  // and backslash in the text are escaped, other characters go out as UTF-8, and the line ends
  // with CR LF. A record therefore never spans lines.
  const std::string line = FormatJournalRecord(r);
  EXPECT_EQ(line,
            "2026-05-04 08:15:00\tUNBEKANNT\tZeile 12\t491711234567\t"
            "Zeile 1\\r\\nZeile 2\\tTab \\\\n kein Umbruch \xC3\xBC \xF0\x9F\x98\x80\r\n");
  TJournalContent content;
  std::string error;
  // Saved once by a person's editor, with a byte-order mark in front.
  ASSERT_TRUE(ParseJournal("\xEF\xBB\xBF" + JournalHeader("liste.csv") + line, content, error)) << error;
  ASSERT_EQ(content.Records.size(), 1u);
  const TJournalRecord& back = content.Records[0];
  EXPECT_EQ(back.Time, r.Time);
  EXPECT_EQ(back.State, r.State);
  EXPECT_EQ(back.RowNumber, 12);
  EXPECT_EQ(back.Number, r.Number);
  EXPECT_EQ(back.Text, r.Text);
  // A complete last line must not be reported as damaged.
  EXPECT_FALSE(content.DamagedLastLine);
}

TEST(BatchJournal, ALastLineCutAnywhereIsLeftOutAndTheRestIsRead) {
  const std::string head = JournalHeader("liste.csv") +
                           FormatJournalRecord(Record(TJournalState::Sending, 2, "4917", u"Hallo")) +
                           FormatJournalRecord(Record(TJournalState::Sent, 2, "4917", u"Hallo"));
  // ü and ß make some cuts fall inside a multi-byte UTF-8 sequence.
  const std::string last = FormatJournalRecord(Record(TJournalState::Sending, 3, "4918", u"Gr\u00FC\u00DFe"));
  // Every prefix of the last record, from one byte up to all but its final LF, must count as a cut
  // line.
  for (size_t cut = 1; cut < last.size(); ++cut) {
    SCOPED_TRACE(cut);
    TJournalContent content;
    std::string error;
    ASSERT_TRUE(ParseJournal(head + last.substr(0, cut), content, error)) << error;
    EXPECT_EQ(content.Records.size(), 2u);
    EXPECT_TRUE(content.DamagedLastLine);
    // ValidBytes is where the intact part ends, here just after the second record. The journal
    // file later truncates to that length.
    EXPECT_EQ(content.ValidBytes, head.size());
  }
  // What a power cut can leave instead: zeros, or a line that ended but is no record.
  for (const std::string& tail : {std::string(40, '\0'), std::string("2026-05-04 08:1\r\n\r\n")}) {
    TJournalContent content;
    std::string error;
    ASSERT_TRUE(ParseJournal(head + tail, content, error)) << error;
    EXPECT_EQ(content.Records.size(), 2u);
    EXPECT_TRUE(content.DamagedLastLine);
    EXPECT_EQ(content.ValidBytes, head.size());
  }
}

TEST(BatchJournal, ADamagedLineBeforeOtherRecordsStopsEverything) {
  const std::string journal = JournalHeader("liste.csv") + "2026-05-04 08:15:00\tGESENDET\tZeile 2\r\n" +
                              FormatJournalRecord(Record(TJournalState::Sending, 3, "4918", u"x"));
  TJournalContent content;
  std::string error;
  EXPECT_FALSE(ParseJournal(journal, content, error));
  EXPECT_EQ(error, "Das Versandjournal ist in Zeile 4 beschädigt; ohne lesbares Journal wird nichts gesendet.");
}

// The history of a message comes only from records sharing its key. Each case lists one message's
// states in order.
TEST(BatchJournal, HistoryOfAMessageFromItsRecords) {
  using S = TJournalState;
  struct Case {
    std::vector<S> States;
    THistory History;
  };
  // Sent anywhere gives Sent, even when a later try was refused. A Sending with no outcome, or an
  // Unknown outcome, gives Unknown, and a later refusal cannot clear that because the earlier try
  // may have arrived. Refusals and failed connections alone give Retry.
  const std::vector<Case> cases = {
      {{}, THistory::None},
      {{S::Sending}, THistory::Unknown},  // the run ended between the two records
      {{S::Sending, S::Sent}, THistory::Sent},
      {{S::Sending, S::Refused}, THistory::Retry},
      {{S::Sending, S::NoConnection, S::Sending, S::Refused}, THistory::Retry},
      {{S::Sending, S::Unknown}, THistory::Unknown},
      {{S::Sending, S::Unknown, S::Sending, S::Refused}, THistory::Unknown},  // the first may have arrived
      {{S::Sending, S::Sending, S::Refused}, THistory::Unknown},
      {{S::Sending, S::Unknown, S::Sending, S::Sent}, THistory::Sent},
      {{S::Sending, S::Sent, S::Sending, S::Refused}, THistory::Sent},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    TJournalIndex index;
    // All case records belong to row 2, number 4917, text "Hallo".
    for (S s : cases[i].States) index.Add(Record(s, 2, "4917", u"Hallo"));
    // These two Sent records share only the number or only the text with the message, and must not
    // count toward its history.
    index.Add(Record(S::Sent, 3, "4917", u"Hallo!"));  // another text to the same number is another message
    index.Add(Record(S::Sent, 4, "4918", u"Hallo"));
    // The key is made from number and text alone; the row number plays no part.
    EXPECT_EQ(index.History(JournalKey("4917", u"Hallo")), cases[i].History);
  }
}

// ---------------------------------------------------------------------------------------------------
// The run, with scripted hooks

TBatchRow Row(int number, const std::string& phone, const std::u16string& text = u"Termin morgen") {
  TBatchRow row;
  row.RowNumber = number;
  row.Number = phone;
  row.ShownNumber = phone;
  row.Text = text;
  row.LogText = text;
  return row;
}

// Runs rows with hooks that write down every step: "write:" with the states of the records written in one
// write, "send:<row>", "pause:<ms>". The send gives the outcome scripted for its row (default: sent).
class ScriptedRun {
 public:
  // Keyed by row number; a row not listed is sent.
  std::map<int, TRowOutcome> Outcomes;
  // At -1 no stop is asked. Otherwise StopAsked turns true once sends_ reaches this count.
  int StopAfterSends = -1;          // a stop is asked for once this many sends are done
  // Pause returns false when set, which the run treats as a stop.
  bool PauseStops = false;
  // Counts every Record call, the first being 0. The failing call adds no step.
  int FailWrite = -1;               // the write with this index (from 0) fails
  std::string NotReady;             // Ready's reason when not empty
  // Each send advances the fake clock by this much, so the pace's pause is the interval minus this
  // time.
  uint64_t MsPerSend = 0;
  std::vector<std::string> Steps;
  // Each msLeft the run passes to Progress, in order.
  std::vector<int64_t> MsLeft;
  // Handed to RunBatch, which reads the history from it and adds the run's own records to it.
  TJournalIndex Journal;

  TBatchResult Run(const std::vector<TBatchRow>& rows, const TBatchOptions& options = {}) {
    TBatchHooks hooks;
    // Ready fills in the reason and reports true only when NotReady is empty.
    hooks.Ready = [this](std::string& why) {
      why = NotReady;
      return NotReady.empty();
    };
    // The step is recorded before the outcome is looked up. Only a non-sent outcome carries the
    // reason "Gateway sagt nein".
    hooks.Send = [this](const TBatchRow& row) {
      Steps.push_back("send:" + std::to_string(row.RowNumber));
      ++sends_;
      now_ += MsPerSend;
      const auto it = Outcomes.find(row.RowNumber);
      const TRowOutcome outcome = it == Outcomes.end() ? TRowOutcome::Sent : it->second;
      return TRowSendResult{outcome, outcome == TRowOutcome::Sent ? "" : "Gateway sagt nein", ""};
    };
    // lines holds the records of one write. They are parsed back so each write shows which states
    // it held.
    hooks.Record = [this](const std::string& lines, std::string& error) {
      if (writes_++ == FailWrite) {
        error = "Das Versandjournal kann nicht geschrieben werden.";
        return false;
      }
      TJournalContent content;
      std::string parseError;
      EXPECT_TRUE(ParseJournal(lines, content, parseError)) << parseError;
      std::string step = "write:";
      for (const TJournalRecord& r : content.Records)
        step += FormatJournalRecord(r).substr(20, FormatJournalRecord(r).find("\tZeile") - 20) + " " +
                std::to_string(r.RowNumber) + ",";
      Steps.push_back(step);
      return true;
    };
    // A fixed time, so summaries that quote when an earlier outcome became unknown are
    // predictable.
    hooks.Now = [] { return std::string("2026-05-04 08:15:00"); };
    // Only Send and Pause move this clock, so every pace figure follows from MsPerSend and the
    // pauses.
    hooks.Ticks = [this] { return now_; };
    // The pause advances the clock by its full length even when it reports a stop.
    hooks.Pause = [this](uint32_t ms) {
      Steps.push_back("pause:" + std::to_string(ms));
      now_ += ms;
      return !PauseStops;
    };
    hooks.StopAsked = [this] { return StopAfterSends >= 0 && sends_ >= StopAfterSends; };
    // Only the time estimate is kept; the row index, report and counts are ignored.
    hooks.Progress = [this](size_t, const TRowReport&, const TBatchCounts&, int64_t msLeft) {
      MsLeft.push_back(msLeft);
    };
    return RunBatch(rows, Journal, options, hooks);
  }

 private:
  int sends_ = 0;
  int writes_ = 0;
  // The clock starts at 1000, not 0, so the pace must work from differences rather than absolute
  // ticks.
  uint64_t now_ = 1000;
};

// Each send comes after a write holding its Sending record. A row's outcome is written together
// with the next row's Sending record, so there is one write per send plus one at the end.
TEST(BatchRun, EachRequestLeavesOnlyAfterItsRecordAndThePreviousOutcomeAreOnDisk) {
  ScriptedRun run;
  run.Outcomes[3] = TRowOutcome::Refused;
  const TBatchResult result = run.Run({Row(2, "4917"), Row(3, "4918"), Row(4, "4919")});
  EXPECT_THAT(run.Steps, ElementsAre("write:SENDET 2,", "send:2", "write:GESENDET 2,SENDET 3,", "send:3",
                                     "write:ABGELEHNT 3,SENDET 4,", "send:4", "write:GESENDET 4,"));
  EXPECT_EQ(result.Counts.Sent, 2);
  EXPECT_EQ(result.Counts.Refused, 1);
  EXPECT_EQ(BatchExitCode(result), kBatchNotAllSent);
  // The run added its records to the journal index, so the refused row is now marked for retry.
  EXPECT_EQ(run.Journal.History(JournalKey("4918", u"Termin morgen")), THistory::Retry);
}

TEST(BatchRun, TheJournalDecidesWhatIsSentAgain) {
  // Earlier records make 4917 sent, 4918 unknown (Sending without outcome) and 4919 refused.
  auto prepared = [](ScriptedRun& run) {
    run.Journal.Add(Record(TJournalState::Sending, 9, "4917", u"Termin morgen"));
    run.Journal.Add(Record(TJournalState::Sent, 9, "4917", u"Termin morgen"));
    run.Journal.Add(Record(TJournalState::Sending, 8, "4918", u"Termin morgen"));  // no outcome
    run.Journal.Add(Record(TJournalState::Sending, 7, "4919", u"Termin morgen"));
    run.Journal.Add(Record(TJournalState::Refused, 7, "4919", u"Termin morgen"));
  };
  // Reordered, one row new, and the first row again at the end.
  const std::vector<TBatchRow> rows = {Row(2, "4919"), Row(3, "4918"), Row(4, "4917"), Row(5, "4916"),
                                       Row(6, "4916")};
  ScriptedRun plain;
  prepared(plain);
  // 4919 is sent again since it was refused. 4918 is held back as unknown, and 4917 is already
  // sent. Row 6 repeats row 5's number and text, so row 5's fresh Sent record makes row 6
  // AlreadySent.
  const TBatchResult r = plain.Run(rows);
  EXPECT_THAT(plain.Steps, ElementsAre("write:SENDET 2,", "send:2", "write:GESENDET 2,SENDET 5,", "send:5",
                                       "write:GESENDET 5,"));
  std::vector<TRowResult> results;
  for (const TRowReport& report : r.Reports) results.push_back(report.Result);
  EXPECT_THAT(results, ElementsAre(TRowResult::Sent, TRowResult::UnknownBefore, TRowResult::AlreadySent,
                                   TRowResult::Sent, TRowResult::AlreadySent));
  EXPECT_EQ(BatchExitCode(r), kBatchUnknown);
  // The line quotes when the earlier try became unknown, using the record's time.
  EXPECT_THAT(BatchSummary(rows, r), HasSubstr("  Zeile 3, 4918: Ausgang unbekannt seit 2026-05-04 08:15:00, nicht "
                                              "erneut gesendet\r\n"));

  // With ResendUnknown set, row 3 (4918) goes out as well and every row is sent.
  ScriptedRun resend;
  prepared(resend);
  TBatchOptions options;
  options.ResendUnknown = true;
  EXPECT_EQ(BatchExitCode(resend.Run(rows, options)), kBatchAllSent);
  EXPECT_THAT(resend.Steps, ElementsAre("write:SENDET 2,", "send:2", "write:GESENDET 2,SENDET 3,", "send:3",
                                        "write:GESENDET 3,SENDET 5,", "send:5", "write:GESENDET 5,"));
}

// The stop is checked after row 2's outcome is written. That outcome then gets a write of its own,
// since no Sending record for a next row joins it.
TEST(BatchRun, AStopTakesEffectAfterTheCurrentRowWhoseOutcomeIsWritten) {
  ScriptedRun run;
  run.StopAfterSends = 1;
  const std::vector<TBatchRow> rows = {Row(2, "4917"), Row(3, "4918"), Row(4, "4919")};
  const TBatchResult result = run.Run(rows);
  EXPECT_THAT(run.Steps, ElementsAre("write:SENDET 2,", "send:2", "write:GESENDET 2,"));
  EXPECT_TRUE(result.Stopped);
  EXPECT_EQ(BatchExitCode(result), kBatchNotAllSent);
  // Unreached rows in a row are grouped as a range with a count, and the summary says a new call
  // with the same list sends them.
  EXPECT_EQ(BatchSummary(rows, result),
            "Versand angehalten nach Zeile 2: 3 Zeilen, 1 gesendet.\r\n"
            "Nicht gesendet:\r\n"
            "  Zeile 3 bis 4 (2 Zeilen): nicht bearbeitet; ein neuer Aufruf mit derselben Liste sendet sie\r\n");
}

// 600 per minute means one request per 100 ms, so a 30 ms send leaves a 70 ms pause. The pause
// falls after the outcome is written, and the next Sending record gets its own write after it.
TEST(BatchRun, ThePaceWaitsBetweenRequestsWithTheOutcomeAlreadyOnDisk) {
  TBatchOptions options;
  options.PerMinute = 600;  // one every 100 ms
  ScriptedRun run;
  run.MsPerSend = 30;
  run.Outcomes[4] = TRowOutcome::Unknown;
  const TBatchResult result = run.Run({Row(2, "4917"), Row(3, "4918"), Row(4, "4919")}, options);
  EXPECT_THAT(run.Steps, ElementsAre("write:SENDET 2,", "send:2", "write:GESENDET 2,", "pause:70", "write:SENDET 3,",
                                     "send:3", "write:GESENDET 3,", "pause:70", "write:SENDET 4,", "send:4",
                                     "write:UNBEKANNT 4,"));
  // After each row, the estimate is the rows left times 100 ms: 200, 100, 0.
  EXPECT_THAT(run.MsLeft, ElementsAre(200, 100, 0));
  EXPECT_EQ(BatchExitCode(result), kBatchUnknown);

  ScriptedRun stopped;
  // With MsPerSend at 0 the full 100 ms pause is asked for. Its false return stops the run before
  // row 3 gets any record.
  stopped.PauseStops = true;  // Ctrl+C during the pause
  const TBatchResult r = stopped.Run({Row(2, "4917"), Row(3, "4918")}, options);
  EXPECT_THAT(stopped.Steps, ElementsAre("write:SENDET 2,", "send:2", "write:GESENDET 2,", "pause:100"));
  EXPECT_TRUE(r.Stopped);
  EXPECT_EQ(r.Reports[1].Result, TRowResult::NotReached);
}

TEST(BatchRun, NothingIsSentWithoutItsRecordOnDisk) {
  // Write 0 is row 2's Sending record, so nothing goes out. Write 1 joins row 2's outcome with row
  // 3's Sending record, so row 3 is never sent.
  for (int failing : {0, 1}) {
    SCOPED_TRACE(failing);
    ScriptedRun run;
    run.FailWrite = failing;
    const std::vector<TBatchRow> rows = {Row(2, "4917"), Row(3, "4918")};
    const TBatchResult result = run.Run(rows);
    if (failing == 0)
      EXPECT_TRUE(run.Steps.empty());
    else
      EXPECT_THAT(run.Steps, ElementsAre("write:SENDET 2,", "send:2"));  // row 3 never goes out
    // In both cases Reports[1] (row 3) is NotReached, and the write's error reaches the summary.
    EXPECT_EQ(result.Reports[1].Result, TRowResult::NotReached);
    EXPECT_EQ(BatchExitCode(result), kBatchNotAllSent);
    EXPECT_THAT(BatchSummary(rows, result), HasSubstr("Das Versandjournal kann nicht geschrieben werden."));
  }
  // When Ready refuses, the run writes and sends nothing, and its reason appears in the summary.
  ScriptedRun busy;
  busy.NotReady = "Eine aufgegebene Anfrage an das Gateway läuft noch; der Versand hält an.";
  const std::vector<TBatchRow> rows = {Row(2, "4917")};
  const TBatchResult result = busy.Run(rows);
  EXPECT_TRUE(busy.Steps.empty());
  EXPECT_THAT(BatchSummary(rows, result), HasSubstr(busy.NotReady));
}

// The third NoConnection in a row ends the run. Its outcome is written alone, and row 6 is not
// reached.
TEST(BatchRun, AGatewayOutOfReachEndsTheRunAfterThreeRows) {
  ScriptedRun run;
  std::vector<TBatchRow> rows;
  for (int i = 2; i <= 6; ++i) {
    rows.push_back(Row(i, "491" + std::to_string(i)));
    run.Outcomes[i] = i == 2 ? TRowOutcome::Sent : TRowOutcome::NoConnection;
  }
  const TBatchResult result = run.Run(rows);
  EXPECT_THAT(run.Steps, ElementsAre("write:SENDET 2,", "send:2", "write:GESENDET 2,SENDET 3,", "send:3",
                                     "write:KEINE_VERBINDUNG 3,SENDET 4,", "send:4",
                                     "write:KEINE_VERBINDUNG 4,SENDET 5,", "send:5", "write:KEINE_VERBINDUNG 5,"));
  // Reports[4] is list row 6, the first row after the stop.
  EXPECT_EQ(result.Reports[4].Result, TRowResult::NotReached);
  EXPECT_EQ(BatchExitCode(result), kBatchNotAllSent);
  EXPECT_THAT(BatchSummary(rows, result),
              HasSubstr("3 Zeilen nacheinander ohne Verbindung zum Gateway: der Versand hält an."));
  ScriptedRun unreachable;  // from the first row on
  for (int i = 2; i <= 6; ++i) unreachable.Outcomes[i] = TRowOutcome::NoConnection;
  // With nothing sent and only failed connections, the code is kBatchNoConnection. The 7 steps are
  // three sends and four writes.
  EXPECT_EQ(BatchExitCode(unreachable.Run(rows)), kBatchNoConnection);
  EXPECT_EQ(unreachable.Steps.size(), 7u) << "three sends and their records";
}

// Any unknown outcome gives kBatchUnknown. No row sent plus at least one failed connection gives
// kBatchNoConnection, even with a skipped row. Any other shortfall gives kBatchNotAllSent, and a
// list with no rows counts as all sent.
TEST(BatchRun, TheWorstRowDecidesTheExitCode) {
  using O = TRowOutcome;
  struct Case {
    std::vector<O> Outcomes;  // of rows 2, 3, ...
    bool Skipped;             // one more row that cannot be sent
    int Code;
  };
  const std::vector<Case> cases = {
      {{O::Sent, O::Sent}, false, kBatchAllSent},
      {{}, false, kBatchAllSent},
      {{O::Sent, O::Refused}, false, kBatchNotAllSent},
      {{O::Sent}, true, kBatchNotAllSent},
      {{O::Sent, O::NoConnection}, false, kBatchNotAllSent},
      {{O::NoConnection, O::NoConnection}, false, kBatchNoConnection},
      {{O::NoConnection}, true, kBatchNoConnection},
      {{O::Refused, O::Unknown, O::NoConnection}, false, kBatchUnknown},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    ScriptedRun run;
    std::vector<TBatchRow> rows;
    for (size_t k = 0; k < cases[i].Outcomes.size(); ++k) {
      // Numbers "4910", "4911", ... differ per row, so no row is held back as already sent.
      rows.push_back(Row(static_cast<int>(k) + 2, "491" + std::to_string(k)));
      run.Outcomes[static_cast<int>(k) + 2] = cases[i].Outcomes[k];
    }
    if (cases[i].Skipped) {
      // An empty number with a Problem makes the row one the run skips.
      rows.push_back(Row(99, ""));
      rows.back().Problem = "keine Nummer";
    }
    EXPECT_EQ(BatchExitCode(run.Run(rows)), cases[i].Code);
  }
}

// Worked numbers: 9 sent plus 1 already sent is shown as 10 gesendet, and 80000 ms is "1 min 20
// s".
TEST(BatchTexts, ProgressAndSummaryInGerman) {
  TBatchCounts c;
  c.Total = 50;
  c.Done = 12;
  c.Sent = 9;
  c.AlreadySent = 1;
  c.Refused = 1;
  c.Unknown = 1;
  EXPECT_EQ(BatchProgressLine(c, 80000), "12/50 Zeilen: 10 gesendet, 1 abgelehnt, 1 unbekannt, noch etwa 1 min 20 s");
  // The skipped count appears only once it is nonzero. Three hours and five minutes reads "3 h 05
  // min": minutes get two digits and seconds are dropped.
  c.Skipped = 2;
  EXPECT_EQ(BatchProgressLine(c, 3 * 3600000 + 5 * 60000),
            "12/50 Zeilen: 10 gesendet, 1 abgelehnt, 1 unbekannt, 2 übersprungen, noch etwa 3 h 05 min");

  ScriptedRun run;
  run.Outcomes[3] = TRowOutcome::Refused;
  run.Outcomes[4] = TRowOutcome::Unknown;
  // Row 5 has no number, so the summary shows it as "-".
  std::vector<TBatchRow> rows = {Row(2, "4917"), Row(3, "4918"), Row(4, "4919"), Row(5, "")};
  rows[3].Problem = "keine Nummer";
  const TBatchResult result = run.Run(rows);
  EXPECT_EQ(BatchSummary(rows, result),
            "Versand beendet: 4 Zeilen, 1 gesendet, 1 abgelehnt, 1 mit unbekanntem Ausgang, 1 übersprungen.\r\n"
            "Nicht gesendet:\r\n"
            "  Zeile 3, 4918: abgelehnt: Gateway sagt nein\r\n"
            "  Zeile 4, 4919: Ausgang unbekannt: Gateway sagt nein\r\n"
            "  Zeile 5, -: übersprungen: keine Nummer\r\n"
            "Eine Nachricht mit unbekanntem Ausgang kann angekommen sein und wird nicht erneut gesendet. Nach "
            "Prüfung sendet --resend-unknown sie noch einmal.\r\n");
  // The counts passed are the run's final ones, so row 3's line reads 4/4 rather than its position
  // during the run.
  EXPECT_EQ(BatchRowLine(rows[1], result.Reports[1], result.Counts),
            "Zeile 3 (4/4), 4918: abgelehnt: Gateway sagt nein");
}

// ---------------------------------------------------------------------------------------------------
// The journal file

TEST(BatchJournalFile, ACutLastLineIsCutOffAndTheNextRecordStartsOnALineOfItsOwn) {
  TempDir dir;
  const std::u16string path = AnsiToWide(dir.file("liste.csv.journal.txt"));
  const std::string first = FormatJournalRecord(Record(TJournalState::Sending, 2, "4917", u"Hallo"));
  const std::string second = FormatJournalRecord(Record(TJournalState::Sent, 2, "4917", u"Hallo"));
  const std::string third = FormatJournalRecord(Record(TJournalState::Sending, 3, "4918", u"Hallo"));
  std::string error;
  {
    // Each block closes the file when it ends, before its bytes are read from disk.
    TJournalFile file;
    TJournalContent content;
    // Opening a journal that does not exist creates it with the header and reports no records.
    ASSERT_TRUE(file.Open(path, "liste.csv", content, error)) << error;
    EXPECT_TRUE(content.Records.empty());
    ASSERT_TRUE(file.Append(first, error)) << error;
    ASSERT_TRUE(file.Append(second, error)) << error;
  }
  const std::string whole = ReadFileBytes(WideToAnsi(path));
  EXPECT_EQ(whole, JournalHeader("liste.csv") + first + second);

  // Half of the last record is removed, leaving a cut line as a power cut would.
  WriteFileBytes(WideToAnsi(path), whole.substr(0, whole.size() - second.size() / 2));  // a power cut
  {
    TJournalFile file;
    TJournalContent content;
    ASSERT_TRUE(file.Open(path, "liste.csv", content, error)) << error;
    EXPECT_TRUE(content.DamagedLastLine);
    ASSERT_EQ(content.Records.size(), 1u);
    // The append first truncates the file to the valid bytes, so the third record starts on its
    // own line and no part of the second remains.
    ASSERT_TRUE(file.Append(third, error)) << error;
  }
  EXPECT_EQ(ReadFileBytes(WideToAnsi(path)), JournalHeader("liste.csv") + first + third);
}

TEST(BatchJournalFile, OneRunAtATimeAndNoneOnAnUnreadableJournal) {
  TempDir dir;
  const std::u16string path = AnsiToWide(dir.file("liste.csv.journal.txt"));
  std::string error;
  TJournalContent content;
  auto held = std::make_unique<TJournalFile>();
  // While held keeps the journal open, a second Open of the same path is refused as another run's.
  ASSERT_TRUE(held->Open(path, "liste.csv", content, error)) << error;
  TJournalFile second;
  EXPECT_FALSE(second.Open(path, "liste.csv", content, error));
  EXPECT_THAT(error, HasSubstr("wird gerade von einem anderen Aufruf gesendet"));
  // Destroying the first object releases the journal, and the second Open then succeeds.
  held.reset();
  EXPECT_TRUE(second.Open(path, "liste.csv", content, error)) << error;

  const std::string damaged = JournalHeader("liste.csv") + "kaputt\r\n" +
                              FormatJournalRecord(Record(TJournalState::Sending, 3, "4918", u"Hallo"));
  // A separate folder keeps this journal apart from the one "second" still holds open.
  TempDir other;
  const std::u16string otherPath = AnsiToWide(other.file("j.txt"));
  WriteFileBytes(WideToAnsi(otherPath), damaged);
  TJournalFile file;
  EXPECT_FALSE(file.Open(otherPath, "liste.csv", content, error));
  EXPECT_THAT(error, HasSubstr("in Zeile 4 beschädigt"));
  EXPECT_EQ(ReadFileBytes(WideToAnsi(otherPath)), damaged) << "left as it was, for a person to look at";
}

}  // namespace
