// smssend --batch as an office meets it: real smssend.exe processes sending lists to the gateway simulator,
// stopped with Ctrl+Break, killed at random moments, and run again on the journal they left.
#include <map>
#include <random>
#include <tuple>

#include "BatchTest.h"
#include "smssend/UBatchJournal.h"

using namespace smssend_test;
using namespace batch_test;

namespace {

// ---------------------------------------------------------------------------------------------------
// A list sent, filed and sent again

TEST_F(Batch, SendsEachRowFilesItUnderItsAddressAndASecondRunSendsOnlyWhatWasNotSent) {
  // UTF-8 with byte-order mark, a quoted name with the separator, a quote and a line break, an address
  // per row, a row the gateway refuses (a number of zeros), an empty row.
  WriteList(
      "\xEF\xBB\xBFNummer;Name;Datum;AdressID\r\n"
      "0171 1111111;Frau M\xC3\xBCller;3. Mai;4711\r\n"
      "0171 2222222;\"Herr \"\"Max\"\" Meier; jun.\";4. Mai;\r\n"
      ";;;\r\n"
      "0171 0000000;Niemand;5. Mai;4712\r\n"
      "0171 3333333;\"Familie\nSchulz\";6. Mai;4713\r\n");
  const std::wstring text = L"Guten Tag {Name}, Ihr Termin ist am {Datum}. {{Praxis}}";
  const RunResult first = RunSmsSend(io, BatchArgs({L"--text", text}));
  EXPECT_EQ(first.Code, 1u) << first.Out << first.Err;
  EXPECT_EQ(first.Err, "");
  EXPECT_EQ(first.Out,
            "Zeile 2 (1/4), 491711111111: gesendet\r\n"
            "Zeile 3 (2/4), 491712222222: gesendet\r\n"
            "Zeile 5 (3/4), 491710000000: abgelehnt: SMSTrade meldet Fehler: 10 \xE2\x80\x93 Empf\xC3\xA4ngernummer ung\xC3\xBCltig. Bitte die Nummer pr\xC3\xBC" "fen.\r\n"
            "Zeile 6 (4/4), 491713333333: gesendet\r\n"
            "Versand beendet: 4 Zeilen, 3 gesendet, 1 abgelehnt.\r\n"
            "Nicht gesendet:\r\n"
            "  Zeile 5, 491710000000: abgelehnt: SMSTrade meldet Fehler: 10 \xE2\x80\x93 Empf\xC3\xA4ngernummer ung\xC3\xBCltig. Bitte die Nummer pr\xC3\xBC" "fen.\r\n");
  const auto requests = sim.Requests();
  ASSERT_EQ(requests.size(), 6u) << "three sent, the refused one three times";
  EXPECT_EQ(requests[0].path, sim.Prefix() +
                                  "/?key=geheim&to=491711111111&message=Guten+Tag+Frau+M%C3%BCller%2C+Ihr+Termin+ist+"
                                  "am+3.+Mai.+%7BPraxis%7D&messagetype=unicode&route=basic&from=Praxis");
  EXPECT_EQ(QueryValue(requests[1].path, "message"),
            "Guten+Tag+Herr+%22Max%22+Meier%3B+jun.%2C+Ihr+Termin+ist+am+4.+Mai.+%7BPraxis%7D");
  EXPECT_EQ(QueryValue(requests[5].path, "message"),
            "Guten+Tag+Familie+Schulz%2C+Ihr+Termin+ist+am+6.+Mai.+%7BPraxis%7D")
      << "a line break goes out as the compose window sends it";

  // Filed as a single send files it: under the row's address, the text as typed.
  const std::string logs = data.path() + "SMS Gesendete Objekte\\";
  for (const char* folder : {"4711\\", "0\\", "4713\\"}) EXPECT_EQ(LogFiles(logs + folder).size(), 1u) << folder;
  EXPECT_TRUE(LogFiles(logs + "4712\\").empty()) << "a refused message is not filed";
  const std::string entry = ReadFileBytes(LogFiles(logs + "4713\\")[0]);
  EXPECT_NE(entry.find("Text=Guten Tag Familie\x08Schulz, Ihr Termin ist am 6. Mai. {Praxis}\r\n"), std::string::npos)
      << entry;
  EXPECT_NE(entry.find("Number=491713333333\r\n"), std::string::npos) << entry;

  // The journal a person can read: one line per step.
  const std::string journal = ReadFileBytes(JournalFile());
  EXPECT_NE(journal.find("\tGESENDET\tZeile 3\t491712222222\tGuten Tag Herr \"Max\" Meier; jun., Ihr Termin ist "
                         "am 4. Mai. {Praxis}\r\n"),
            std::string::npos)
      << journal;

  // Again, reordered and with one more row: only the refused row and the new one go out.
  sim.Reset();
  WriteList(
      "Nummer;Name;Datum;AdressID\r\n"
      "0171 4444444;Neu;7. Mai;\r\n"
      "0171 3333333;\"Familie\nSchulz\";6. Mai;4713\r\n"
      "0171 0000000;Niemand;5. Mai;4712\r\n"
      "0171 1111111;Frau M\xFCller;3. Mai;4711\r\n");  // now saved as Windows-1252: the same message
  const RunResult second = RunSmsSend(io, BatchArgs({L"--text", text}));
  EXPECT_EQ(second.Code, 1u) << second.Out << second.Err;
  EXPECT_THAT(Recipients(), ElementsAre("491714444444", "491710000000", "491710000000", "491710000000"));
  EXPECT_THAT(second.Out, HasSubstr("Zeile 3 (2/4), 491713333333: bereits gesendet am "));
  EXPECT_THAT(second.Out, HasSubstr("Zeile 5 (4/4), 491711111111: bereits gesendet am "));
  EXPECT_THAT(second.Out, HasSubstr("Versand beendet: 4 Zeilen, 1 gesendet, 2 schon fr\xC3\xBC" "her gesendet, 1 abgelehnt."));
}

TEST_F(Batch, AnUnknownOutcomeIsListedAndNotSentAgainUnlessAsked) {
  WriteList("Nummer;Text\r\n0171 1;Erste\r\n0171 2;Zweite\r\n0171 3;Dritte\r\n");
  SimAnswer drop;
  drop.close = true;  // the request is read, then the connection drops: it may have been delivered
  sim.Script("/", std::vector<SimAnswer>{Accepted(), drop, Accepted()});
  const RunResult first = RunSmsSend(io, BatchArgs());
  EXPECT_EQ(first.Code, 4u) << first.Out << first.Err;
  EXPECT_THAT(first.Out, HasSubstr("Zeile 3 (2/3), 491712: Ausgang unbekannt: Keine Antwort vom Gateway."));
  EXPECT_THAT(first.Out, HasSubstr("Eine Nachricht mit unbekanntem Ausgang kann angekommen sein"));
  EXPECT_EQ(sim.Requests().size(), 3u) << "the dropped request is not repeated";

  sim.Reset();
  const RunResult second = RunSmsSend(io, BatchArgs());
  EXPECT_EQ(second.Code, 4u) << second.Out << second.Err;
  EXPECT_TRUE(sim.Requests().empty());
  EXPECT_THAT(second.Out, HasSubstr("  Zeile 3, 491712: Ausgang unbekannt seit "));

  const RunResult third = RunSmsSend(io, BatchArgs({L"--resend-unknown"}));
  EXPECT_EQ(third.Code, 0u) << third.Out << third.Err;
  EXPECT_THAT(Recipients(), ElementsAre("491712"));
}

// ---------------------------------------------------------------------------------------------------
// What stops a batch before anything is sent, and what it sends to nobody

TEST_F(Batch, AWrongCallOrListSendsNothingAndWritesNoJournal) {
  struct Case {
    const char* Name;
    std::string List;  // empty: no list file
    std::vector<std::wstring> Args;
    std::string Err;
  };
  const std::vector<Case> cases = {
      {"a placeholder without column", "Nummer;Name\r\n0171 1;Meier\r\n", {L"--text", L"Hallo {Vorname}"},
       "Der Platzhalter {Vorname} nennt keine Spalte der Liste (Spalten: Nummer, Name)."},
      {"no number column", "Name;Text\r\nMeier;x\r\n", {},
       "Die Liste hat keine Spalte \"Nummer\" oder \"Telefon\" (Spalten: Name, Text)."},
      {"no text", "Nummer;Name\r\n0171 1;Meier\r\n", {}, "Kein Text: --text angeben"},
      {"a quote never closed", "Nummer;Text\r\n0171 1;\"offen\r\n", {}, "Anf\xC3\xBChrungszeichen nicht geschlossen"},
      {"no list", "", {}, "kann nicht gelesen werden"},
      {"--to with --batch", "Nummer;Text\r\n0171 1;x\r\n", {L"--to", L"0171"}, "--to passt nicht dazu"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    DeleteFileA(ListFile().c_str());
    if (!c.List.empty()) WriteList(c.List);
    const RunResult r = RunSmsSend(io, BatchArgs(c.Args));
    EXPECT_EQ(r.Code, 2u) << r.Out << r.Err;
    EXPECT_THAT(r.Err, HasSubstr(c.Err));
    EXPECT_FALSE(FileExists(JournalFile()));
  }
  const RunResult pace = RunSmsSend(io, Args({L"--to", L"0171", L"--text", L"x", L"--per-minute", L"10"}));
  EXPECT_EQ(pace.Code, 2u);
  EXPECT_THAT(pace.Err, HasSubstr("--per-minute gilt nur mit --batch."));
  EXPECT_TRUE(sim.Requests().empty());
}

TEST_F(Batch, NoConnectionAtAll) {
  WriteSettings("smstrade API", "kunde1", "geheim", "127.0.0.1:1");
  WriteList("Nummer;Text\r\n0171 1;Erste\r\n0171 2;Zweite\r\n");
  const RunResult r = RunSmsSend(io, BatchArgs());
  EXPECT_EQ(r.Code, 5u) << r.Out << r.Err;
  EXPECT_THAT(r.Out, HasSubstr("  Zeile 2, 491711: keine Verbindung: "));
  EXPECT_THAT(r.Out, HasSubstr("  Zeile 3, 491712: keine Verbindung: "));
  // Nothing went out, so the next run sends both.
  WriteSettings("smstrade API", "kunde1", "geheim", Host(SimPort::Http));
  EXPECT_EQ(RunSmsSend(io, BatchArgs()).Code, 0u);
  EXPECT_THAT(Recipients(), ElementsAre("491711", "491712"));
}

TEST_F(Batch, DryRunShowsEachRowsRequestMaskedAndSendsNothing) {
  WriteSettings("smstrade API", "kunde1", "Geheim-4711", Host(SimPort::Http));
  WriteList("Nummer;Name\r\n0171 1;Meier\r\n;Ohne\r\n0171 2;Schulz\r\n");
  const RunResult r = RunSmsSend(io, BatchArgs({L"--text", L"Hallo {Name}", L"--dry-run"}));
  EXPECT_EQ(r.Code, 0u) << r.Out << r.Err;
  const std::string url = "http://" + Host(SimPort::Http) + "/?key=Ge*********&to=";
  EXPECT_EQ(r.Out,
            "Zeile 2, 491711:\r\nGET " + url +
                "491711&message=Hallo+Meier&messagetype=unicode&route=basic&from=Praxis\r\n"
                "Accept: application/json\r\nContent-Type: application/json\r\n\r\n"
                "Zeile 3, -: w\xC3\xBCrde \xC3\xBC" "bersprungen: keine Nummer\r\n\r\n"
                "Zeile 4, 491712:\r\nGET " +
                url +
                "491712&message=Hallo+Schulz&messagetype=unicode&route=basic&from=Praxis\r\n"
                "Accept: application/json\r\nContent-Type: application/json\r\n\r\n");
  EXPECT_TRUE(sim.Requests().empty());
  EXPECT_FALSE(FileExists(JournalFile()));
  EXPECT_FALSE(DirectoryExists(data.path() + "SMS Gesendete Objekte"));
}

TEST_F(Batch, PerMinuteSpacesTheRequests) {
  WriteList("Nummer;Text\r\n0171 1;a\r\n0171 2;b\r\n0171 3;c\r\n");
  const DWORD start = GetTickCount();
  const RunResult r = RunSmsSend(io, BatchArgs({L"--per-minute", L"120"}));  // one every 500 ms
  const DWORD took = GetTickCount() - start;
  EXPECT_EQ(r.Code, 0u) << r.Out << r.Err;
  EXPECT_EQ(sim.Requests().size(), 3u);
  EXPECT_GE(took, 1000u) << "three requests at 500 ms intervals take at least two intervals";
}

// ---------------------------------------------------------------------------------------------------
// Stopped, cut, killed: never twice

TEST_F(Batch, AJournalWhoseLastLineWasCutInHalfIsReadAndContinued) {
  WriteList("Nummer;Text\r\n0171 1;Erste\r\n0171 2;Zweite\r\n");
  ASSERT_EQ(RunSmsSend(io, BatchArgs()).Code, 0u);
  // A power cut while the last outcome was written: "SENDET" of row 3 stands, its outcome is half there.
  const std::string journal = ReadFileBytes(JournalFile());
  const size_t lastLine = journal.rfind("\r\n", journal.size() - 3) + 2;
  ASSERT_NE(journal.find("\tGESENDET\tZeile 3\t", lastLine), std::string::npos) << journal;
  WriteFileBytes(JournalFile(), journal.substr(0, lastLine + (journal.size() - lastLine) / 2));
  WriteList("Nummer;Text\r\n0171 1;Erste\r\n0171 2;Zweite\r\n0171 3;Dritte\r\n");
  sim.Reset();
  const RunResult r = RunSmsSend(io, BatchArgs());
  EXPECT_EQ(r.Code, 4u) << r.Out << r.Err;
  EXPECT_THAT(r.Err, HasSubstr("Die letzte Zeile des Versandjournals war unvollst\xC3\xA4" "ndig"));
  EXPECT_THAT(Recipients(), ElementsAre("491713")) << "row 3 may have gone out: it is not sent again";
  EXPECT_THAT(r.Out, HasSubstr("  Zeile 3, 491712: Ausgang unbekannt seit "));
  // The journal goes on from the cut on lines of its own.
  const RunResult again = RunSmsSend(io, BatchArgs());
  EXPECT_EQ(again.Code, 4u) << again.Out << again.Err;
  EXPECT_EQ(again.Err, "");
  TJournalContent content;
  std::string error;
  ASSERT_TRUE(ParseJournal(ReadFileBytes(JournalFile()), content, error)) << error;
  EXPECT_FALSE(content.DamagedLastLine);
  EXPECT_EQ(content.Records.size(), 5u);
}

// Kills runs of a 50-row list at random moments, then runs it until nothing is left. Every row reached the
// simulator exactly once, or is reported unknown and reached it at most once: a request that was dropped
// (read, no answer) counts as reached, a 503 (not processed) does not.
class BatchKilled : public Batch, public testing::WithParamInterface<std::tuple<const char*, int, int>> {};

constexpr int kKilledRows = 50;
constexpr int kKills = 12;
constexpr int kFinalRunsBound = 12;

TEST_P(BatchKilled, KilledAtRandomMomentsAndRunAgainNoRowIsSentTwice) {
  const auto [name, dropPercent, unavailablePercent] = GetParam();
  std::string list = "Nummer;Name;AdressID\r\n";
  for (int i = 1; i <= kKilledRows; ++i)
    list += "0171 " + std::to_string(1000 + i) + ";Patient " + std::to_string(i) + ";" + std::to_string(i) + "\r\n";
  WriteList(list);
  SimAnswer gateway;
  gateway.mode = "flaky";
  // So that a run takes long enough to be killed in its middle: with rows of a few milliseconds the runs
  // killed within 300 ms of their start would use up the list before most of the kills.
  gateway.delayMs = 30;
  gateway.seed = static_cast<int>(GetTickCount() % 100000);
  sim.Script("/", gateway);  // steady while a first run measures how long a row takes
  const unsigned seed = GetTickCount();
  SCOPED_TRACE("seed " + std::to_string(seed) + ", simulator seed " + std::to_string(gateway.seed));
  std::mt19937 random(seed);
  const std::vector<std::wstring> args = BatchArgs({L"--text", L"Erinnerung an Ihren Termin, {Name}"});

  // How long a row takes here, from a first run killed once its fifth row is out.
  DWORD rowMs = 0;
  {
    Started first(io, args, DETACHED_PROCESS);
    ASSERT_TRUE(first.ok());
    ASSERT_TRUE(WaitFor([&] { return first.Out().find("(1/50)") != std::string::npos; }, kProcessBoundMs));
    const DWORD start = GetTickCount();
    ASSERT_TRUE(WaitFor([&] { return first.Out().find("(5/50)") != std::string::npos || first.Wait(0); },
                        kProcessBoundMs));
    rowMs = std::max<DWORD>(5, (GetTickCount() - start) / 4);
    first.Kill();
  }
  gateway.dropPercent = dropPercent;
  gateway.unavailablePercent = unavailablePercent;
  sim.Script("/", gateway);
  // The runs have no console: Wine gives a console program started with one a console host process of its
  // own, and one whose program was killed in its first moments may stay behind.
  // Each further run is killed a random moment after its start (one in four) or after its first send in
  // this run, anywhere within the next few rows.
  int interrupted = 0;
  std::string runs;  // per run: "killed" or its exit code, for a failure message
  for (int k = 0; k < kKills; ++k) {
    Started run(io, args, DETACHED_PROCESS);
    ASSERT_TRUE(run.ok());
    DWORD bound = 4 * rowMs;
    if (k % 4 == 0) {
      bound = 300;
    } else {
      ASSERT_TRUE(WaitFor(
          [&] {
            const std::string out = run.Out();
            return out.find(": gesendet") != std::string::npos || out.find(": abgelehnt") != std::string::npos ||
                   out.find(": Ausgang unbekannt: ") != std::string::npos || run.Wait(0);
          },
          kProcessBoundMs));
    }
    if (!run.Wait(std::uniform_int_distribution<DWORD>(0, bound)(random))) {
      run.Kill();
      ++interrupted;
      runs += "killed ";
    } else {
      runs += std::to_string(run.Code()) + " ";
    }
  }
  EXPECT_GE(interrupted, kKills / 2) << "most runs were killed before their end (row " << rowMs << " ms): " << runs;
  std::string last;
  int finalRuns = 0;
  for (;; ++finalRuns) {
    ASSERT_LT(finalRuns, kFinalRunsBound) << last;
    const RunResult r = RunSmsSend(io, args);
    ASSERT_TRUE(r.Code == 0 || r.Code == 1 || r.Code == 4) << r.Out << r.Err;
    last = r.Out;
    // Nothing left: every row was sent before or is left unknown.
    if (r.Out.find("Versand beendet: 50 Zeilen, 0 gesendet") != std::string::npos &&
        r.Out.find("abgelehnt") == std::string::npos && r.Out.find("ohne Verbindung") == std::string::npos)
      break;
  }
  // What the last run says about each row, by number.
  std::map<std::string, std::string> state;
  for (int i = 1; i <= kKilledRows; ++i) {
    const std::string number = "49171" + std::to_string(1000 + i);
    const std::string line = "(" + std::to_string(i) + "/50), " + number + ": ";
    const size_t at = last.find(line);
    ASSERT_NE(at, std::string::npos) << number << "\n" << last;
    const std::string rest = last.substr(at + line.size(), 20);
    state[number] = rest.rfind("bereits gesendet", 0) == 0 ? "sent"
                    : rest.rfind("Ausgang unbekannt", 0) == 0 ? "unknown"
                                                              : rest;
  }
  std::map<std::string, int> reached;
  for (const SimRequest& r : sim.Requests())
    if (r.answer != "503") ++reached[QueryValue(r.path, "to")];
  int unknown = 0;
  for (const auto& [number, s] : state) {
    SCOPED_TRACE(number);
    if (s == "sent") {
      EXPECT_EQ(reached[number], 1);
    } else {
      EXPECT_EQ(s, "unknown");
      EXPECT_LE(reached[number], 1);
      ++unknown;
    }
  }
  RecordProperty("unknown_rows", unknown);
  RecordProperty("final_runs", finalRuns + 1);
  RecordProperty("interrupted_runs", interrupted);
}

INSTANTIATE_TEST_SUITE_P(Gateways, BatchKilled,
                         testing::Values(std::make_tuple("steady", 0, 0), std::make_tuple("flaky", 10, 10)),
                         [](const auto& info) { return std::string(std::get<0>(info.param)); });

}  // namespace
