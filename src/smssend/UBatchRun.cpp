/*
 * Runs the batch command end to end. RunBatchCommand reads the list file, parses it as CSV and
 * prepares the rows; a dry run then prints what each row would send without writing the journal. A
 * real run opens the journal, which keeps other runs out, folds its records into a TJournalIndex,
 * installs a Ctrl+C handler that sets a stop event, and hands RunBatch hooks for waiting, sending,
 * recording, timing and progress. Summary and exit code come from RunBatch's result.
 */
#include "smssend/UBatchRun.h"

#include <cstdio>
#include <memory>

#include "history/USentLog.h"
#include "request/HttpConnectionWinInet.h"
#include "sending/USendEngine.h"
#include "settings/USettings.h"
#include "smssend/UBatchJournalFile.h"
#include "smssend/UConsole.h"
#include "smssend/URequestCapture.h"
#include "util/UAnsi.h"
#include "util/UFileUtils.h"
#include "util/UTextCoding.h"
#include "util/Ustrutils.h"

namespace {

// A list of ten thousand rows is a megabyte; this only stops a wrong file from filling the memory.
constexpr size_t kMaxListBytes = 64u << 20;
// How often the run looks whether the send engine is free again (see WaitForEngine).
constexpr DWORD kEnginePollMs = 100;

// Set by Ctrl+C or Ctrl+Break; the run looks at it between rows and while it keeps the pace.
HANDLE gStop = nullptr;

// Returning TRUE keeps the process alive, so the run sees the event and stops between rows instead
// of ending mid-step.
BOOL WINAPI OnConsoleControl(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;  // closing the console ends the process
  SetEvent(gStop);
  return TRUE;
}

void Line(TOutput to, const std::string& text) { WriteText(to, text + "\r\n"); }

// Gives the 19-character local time that the journal parser's time check expects.
std::string NowText() {
  SYSTEMTIME t;
  GetLocalTime(&t);
  char text[32];
  snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
           t.wSecond);
  return text;
}

// The buffer holds 1040 characters; when the call fails or needs more, the path comes back
// unchanged.
std::u16string FullPath(const std::u16string& path) {
  std::u16string full(MAX_PATH * 4, u'\0');
  const DWORD n = GetFullPathNameW(reinterpret_cast<LPCWSTR>(path.c_str()), static_cast<DWORD>(full.size()),
                                   reinterpret_cast<LPWSTR>(full.data()), nullptr);
  if (n == 0 || n >= full.size()) return path;
  full.resize(n);
  return full;
}

// Takes what follows the last slash or backslash; a path with neither is returned whole.
std::u16string FileNameOf(const std::u16string& path) {
  const size_t slash = path.find_last_of(u"\\/");
  return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

// The job the dry run hands the provider: the account from Settings with the row's number and
// final text.
std::unique_ptr<TMapDataObj> JobFor(const TBatchRow& row) {
  return THTTPCustomAPI::NewJob(Settings.AccountName, Settings.AccountHttpName, Settings.UserName, Settings.Password,
                                Settings.From, row.Number, row.Text);
}

// Before a row's "SENDET" record: an exchange the engine gave up on (its deadline passed) may still be
// inside WinInet, and the engine sends nothing while it is. Its own time-outs end it within
// kExchangeBoundMs; the run waits that long (a stop ends the wait), then stops rather than record every
// further row as "no connection".
bool WaitForEngine(HANDLE stop, std::string& why) {
  // Polls every kEnginePollMs while the engine is busy. A stop returns false with why left as it
  // was; the deadline returns false with the reason set.
  const ULONGLONG until = GetTickCount64() + kExchangeBoundMs;
  while (SendEngineBusy()) {
    if (GetTickCount64() >= until) {
      why = "Eine aufgegebene Anfrage an das Gateway läuft noch; der Versand hält an. Ein neuer Aufruf mit "
            "derselben Liste setzt ihn fort.";
      return false;
    }
    if (WaitForSingleObject(stop, kEnginePollMs) == WAIT_OBJECT_0) return false;
  }
  return true;
}

// The progress: on a console one line rewritten in place, cut to the window's width so it never wraps;
// into a pipe or file one line per row.
class TProgressView {
 public:
  // The width is the screen buffer's columns minus one, so the line never reaches the last column;
  // it stays 79 when the query fails.
  TProgressView() : FConsole(IsConsoleOutput(TOutput::Out)) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (FConsole && GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info) && info.dwSize.X > 1)
      FWidth = static_cast<size_t>(info.dwSize.X - 1);
  }
  void Row(const TBatchRow& row, const TRowReport& report, const TBatchCounts& counts, int64_t msLeft) {
    if (!FConsole) {
      Line(TOutput::Out, BatchRowLine(row, report, counts));
      return;
    }
    std::string line = BatchProgressLine(counts, msLeft);
    if (line.size() > FWidth) line.resize(FWidth);
    const size_t shown = line.size();
    // A shorter line is padded to cover the longer one before it: after 40 characters, a
    // 35-character line gets 5 spaces and FShown becomes 35.
    if (line.size() < FShown) line.append(FShown - line.size(), ' ');
    WriteText(TOutput::Out, "\r" + line);
    FShown = shown;
  }
  void End() {
    // Ends the rewritten line so the summary starts on a line of its own.
    if (FConsole && FShown > 0) WriteText(TOutput::Out, "\r\n");
    FShown = 0;
  }

 private:
  bool FConsole;
  size_t FWidth = 79;
  size_t FShown = 0;
};

// Reads the journal without holding it, so it works while a real run goes on, and never writes;
// once the journal is read it returns kBatchAllSent.
int DryRun(const TBatchCommand& command, const TAPIRegister& entry, const std::vector<TBatchRow>& rows,
           const std::u16string& journalPath) {
  TJournalContent content;
  std::string error;
  if (!ReadJournalFile(journalPath, content, error)) {
    Line(TOutput::Err, error);
    return kBatchWrongUsage;
  }
  TJournalIndex journal;
  for (const TJournalRecord& r : content.Records) journal.Add(r);
  for (const TBatchRow& row : rows) {
    std::string head = "Zeile " + std::to_string(row.RowNumber) + ", " + (row.ShownNumber.empty() ? "-" : row.ShownNumber);
    // Rows with a problem are not looked up; below, a problem is shown first, then sent, then
    // unknown, and only a remaining row has its request built.
    const THistory history = row.Problem.empty() ? journal.History(row.Key()) : THistory::None;
    if (!row.Problem.empty()) {
      Line(TOutput::Out, head + ": würde übersprungen: " + row.Problem);
    } else if (history == THistory::Sent) {
      Line(TOutput::Out, head + ": bereits gesendet am " + journal.LastTime(row.Key()));
    } else if (history == THistory::Unknown && !command.ResendUnknown) {
      Line(TOutput::Out, head + ": Ausgang unbekannt seit " + journal.LastTime(row.Key()) + ", würde nicht gesendet");
    } else {
      TCapturedRequest request;
      if (!CaptureProviderRequest(entry, JobFor(row), request, error)) {
        Line(TOutput::Out, head + ": der Anbieter hat keine Anfrage gebaut: " + error);
      } else {
        Line(TOutput::Out, head + ":");
        WriteBytes(TOutput::Out, FormatDryRun(request));
      }
    }
    Line(TOutput::Out, "");
  }
  return kBatchAllSent;
}

}  // namespace

// Builds the engine job from the account settings and the row, sends it at once, and maps the
// engine's outcome to the row's one to one. A log-file error is passed on only for a message sent
// but not filed.
TRowSendResult SendBatchRow(const std::string& dataFolder, const TBatchRow& row) {
  TSendJob job = AccountJob(Settings);
  job.Number = row.Number;
  job.Text = row.Text;
  job.LogText = row.LogText;
  job.LogFileName = LogFileNameFor(dataFolder, row.AddressId);
  const TSendReport report = SendMessageNow(job);
  TRowSendResult out;
  out.Message = report.Message;
  switch (report.Outcome) {
    case TSendOutcome::Sent: out.Outcome = TRowOutcome::Sent; break;
    case TSendOutcome::Refused: out.Outcome = TRowOutcome::Refused; break;
    case TSendOutcome::Unknown: out.Outcome = TRowOutcome::Unknown; break;
    case TSendOutcome::NoConnection: out.Outcome = TRowOutcome::NoConnection; break;
  }
  if (report.Sent() && !report.Filed) out.FileError = job.LogFileName + " (" + report.FileError + ")";
  return out;
}

int RunBatchCommand(const TBatchCommand& command, const TAPIRegister& entry) {
  const std::u16string listPath = FullPath(command.ListPath);
  std::string bytes, error;
  TCsvTable table;
  std::vector<TBatchRow> rows;
  // The first step that fails leaves its message in error, and the later steps do not run.
  if (!ReadWholeFile(listPath, kMaxListBytes, bytes, error) || !ReadCsv(bytes, table, error) ||
      !PrepareBatchRows(table, command.TextTemplate, Settings.CountryCode, rows, error, command.Gsm)) {
    Line(TOutput::Err, error);
    return kBatchWrongUsage;
  }
  const std::u16string journalPath = JournalPathFor(listPath);
  // Branches off before the journal is opened for writing, so a dry run takes no lock.
  if (command.DryRun) return DryRun(command, entry, rows, journalPath);

  TJournalFile journalFile;
  TJournalContent content;
  if (!journalFile.Open(journalPath, Utf8Encode(FileNameOf(listPath)), content, error)) {
    Line(TOutput::Err, error);
    return kBatchWrongUsage;
  }
  if (content.DamagedLastLine)
    Line(TOutput::Err, "Die letzte Zeile des Versandjournals war unvollständig (ein Lauf endete mitten im "
                       "Schreiben) und wurde übergangen.");
  TJournalIndex journal;
  for (const TJournalRecord& r : content.Records) journal.Add(r);

  // Manual reset: once set, the event stays signalled, so every later Pause, StopAsked and
  // WaitForEngine sees the stop.
  win::ScopedKernelObject stop(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  // Set before the handler is installed, so the handler never signals a null handle.
  gStop = stop.get();
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);

  TProgressView view;
  TBatchHooks hooks;
  hooks.Ready = [&](std::string& why) { return WaitForEngine(stop.get(), why); };
  hooks.Send = [&](const TBatchRow& row) { return SendBatchRow(command.DataFolder, row); };
  hooks.Record = [&](const std::string& line, std::string& e) { return journalFile.Append(line, e); };
  hooks.Now = NowText;
  hooks.Ticks = [] { return static_cast<uint64_t>(GetTickCount64()); };
  // True when the whole pause passed, false when a stop ended it early.
  hooks.Pause = [&](uint32_t ms) { return WaitForSingleObject(stop.get(), ms) == WAIT_TIMEOUT; };
  hooks.StopAsked = [&] { return WaitForSingleObject(stop.get(), 0) == WAIT_OBJECT_0; };
  // index is looked up in rows, the vector RunBatch gets below.
  hooks.Progress = [&](size_t index, const TRowReport& report, const TBatchCounts& counts, int64_t msLeft) {
    view.Row(rows[index], report, counts, msLeft);
  };
  TBatchOptions options;
  options.ResendUnknown = command.ResendUnknown;
  options.PerMinute = command.PerMinute;

  const TBatchResult result = RunBatch(rows, journal, options, hooks);
  // The handler is removed and gStop cleared before stop is closed at the function's end, so a
  // late Ctrl+C cannot signal a closed handle.
  SetConsoleCtrlHandler(OnConsoleControl, FALSE);
  gStop = nullptr;
  view.End();
  WriteText(TOutput::Out, BatchSummary(rows, result));
  return BatchExitCode(result);
}
