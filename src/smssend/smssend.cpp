// smssend: sends one SMS from a script, through the same providers, settings and log as the compose window.
//
// It is a second front end on the same layers: the settings store finds and reads "sms.txt", the number and
// text are normalised by the compose window's own functions, and the send engine (attempts, retry policy,
// deadline, outcome, filing) runs right here on the console's thread instead of on the compose window's
// worker pool. There is no window and no busy cursor.
//
// The process ends through EndProcess: an exchange the engine gave up on may still be inside WinInet, and
// the library's detach code could then wait for it for good.
//
// With --batch it sends one message per row of a list instead (UBatchRun), on the same engine.
//
// The dry run lets the provider build its request as for a real send, takes the request message at the
// request client's handler instead of the embedded dispatcher, and prints it with its secrets masked.
//
// Every outcome is one German line and an exit code a script can test (see ExitCode).
#include <windows.h>
#include <shellapi.h>

#include <memory>
#include <string>
#include <vector>

#include "app/UNormalise.h"
#include "history/USentLog.h"
#include "ipc/USuiteService.h"
#include "providers/UHttpBase.h"
#include "request/UHTTPIPCServer.h"
#include "sending/USendEngine.h"
#include "settings/USettings.h"
#include "smssend/UConsole.h"
#include "smssend/UBatchRun.h"
#include "smssend/UDryRun.h"
#include "smssend/URequestCapture.h"
#include "smssend/USmsSendArgs.h"
#include "sms_version.h"
#include "util/UAnsi.h"
#include "util/UFileUtils.h"
#include "util/USmsCount.h"
#include "util/UTextCoding.h"

namespace {

enum ExitCode : int {
  kSent = 0,
  kRefused = 1,
  kWrongUsage = 2,
  kNoAccount = 3,  // also: the settings file cannot be read
  kOutcomeUnknown = 4,
  kNoConnection = 5,
};

// Set just before the real send starts. An unexpected error after it may have come after the message went
// out, so it must not read as "nothing was sent".
bool gSendStarted = false;

// A text for one SMS is short; this only stops a mistaken pipe from filling the memory.
constexpr size_t kMaxInputBytes = 1 << 20;

std::vector<std::u16string> Arguments() {
  std::vector<std::u16string> args;
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (argv) {
    for (int i = 1; i < count; ++i) args.emplace_back(reinterpret_cast<const char16_t*>(argv[i]));
    LocalFree(argv);
  }
  return args;
}

void Line(TOutput to, const std::string& text) { WriteText(to, text + "\r\n"); }

int WrongUsage(const std::string& error) {
  Line(TOutput::Err, error);
  WriteText(TOutput::Err, "\r\n" + SmsSendUsage());
  return kWrongUsage;
}

// The program's 8-bit text of a UTF-16 value, or false when a character has no place in it. A character
// replaced by "?" would change a file name or the message without anyone noticing.
bool ToAnsiExactly(const std::u16string& text, std::string& out) {
  out = WideToAnsi(text);
  return AnsiToWide(out) == text;
}

// The message text from the argument or from standard input (UTF-8, a leading byte-order mark ignored).
// The line break that ends the input's last line belongs to the input, not to the message.
bool MessageText(const TSmsSendArgs& args, std::u16string& text, std::string& error) {
  if (!args.TextFromStdin()) {
    text = LineBreaksToCrLf(*args.Text);
    return true;
  }
  std::string bytes;
  if (!ReadStandardInput(bytes, kMaxInputBytes, error)) return false;
  if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) bytes.erase(0, 3);
  if (!bytes.empty() && MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(),
                                            static_cast<int>(bytes.size()), nullptr, 0) <= 0) {
    error = "Die Standardeingabe ist kein gültiges UTF-8.";
    return false;
  }
  text = LineBreaksToCrLf(Utf8ToWide(bytes));
  if (text.size() >= 2 && text.compare(text.size() - 2, 2, u"\r\n") == 0) text.resize(text.size() - 2);
  return true;
}

// One line per outcome: a gateway text with line breaks is folded onto it.
std::string OneLine(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\r' || c == '\n') {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// The exit code of a finished send: the engine's judgement of what became of the message.
int ExitCodeFor(TSendOutcome outcome) {
  switch (outcome) {
    case TSendOutcome::Sent:
      return kSent;
    case TSendOutcome::Refused:
      return kRefused;
    case TSendOutcome::Unknown:
      return kOutcomeUnknown;
    case TSendOutcome::NoConnection:
      break;
  }
  return kNoConnection;
}

int Run() {
  TSmsSendArgs args;
  std::string error;
  if (!ParseSmsSendArgs(Arguments(), args, error)) return WrongUsage(error);
  if (args.Help) {
    WriteText(TOutput::Out, SmsSendUsage());
    return kSent;
  }
  if (args.Version) {
    Line(TOutput::Out, "smssend " SMS_VERSION);
    return kSent;
  }

  // The data folder: --data, else the suite's DBPATH as the compose window finds it (the settings store
  // and the log fall back to the client root without it).
  std::string dataFolder;
  if (args.Data) {
    std::u16string full(MAX_PATH * 4, u'\0');
    const DWORD n = GetFullPathNameW(reinterpret_cast<LPCWSTR>(args.Data->c_str()), static_cast<DWORD>(full.size()),
                                     reinterpret_cast<LPWSTR>(full.data()), nullptr);
    full.resize(n < full.size() ? n : 0);
    if (full.empty() || !ToAnsiExactly(full, dataFolder))
      return WrongUsage("Der Datenordner kann nicht verwendet werden: " + WideToAnsi(*args.Data));
    dataFolder = AddTrailingBackslash(dataFolder);
    if (!DirectoryExists(dataFolder)) {
      Line(TOutput::Err, "Datenordner nicht gefunden: " + dataFolder);
      return kNoAccount;
    }
    SetIPCValueReader([dataFolder](const std::string& command) {
      return command == "DBPATH" ? dataFolder : std::string();
    });
  } else {
    SelectSuiteServer(std::string());
    dataFolder = ReadIPCValue("DBPATH");
  }

  std::string settingsFile;
  TStringListEx settingsLines;
  try {
    LoadSettings(&settingsLines, &settingsFile);
  } catch (const std::exception& e) {
    Line(TOutput::Err, "Einstellungsdatei nicht lesbar: " + (settingsFile.empty() ? dataFolder : settingsFile) +
                           " (" + OneLine(FileErrorReason(e)) + ")");
    return kNoAccount;
  }
  SetGatewayHostEntries(settingsLines);

  TProviderRegistry& registry = ProviderRegistry();
  if (args.ListProviders) {
    const int configured = Settings.HasAccount ? registry.IndexOf(Settings.AccountName) : -1;
    for (int i = 0; i < registry.Count(); ++i) Line(TOutput::Out, (i == configured ? "* " : "  ") + registry.Names(i));
    return kSent;
  }

  // The provider: the configured one, or the one --provider names with the credentials stored for it.
  if (args.Provider) {
    const int index = registry.IndexOf(WideToAnsi(*args.Provider));
    if (index < 0) return WrongUsage("Unbekannter Anbieter: " + WideToAnsi(*args.Provider));
    ReadProviderAccount(settingsLines, registry.Names(index), Settings);
    if (Settings.UserName.empty() && Settings.Password.empty() && Settings.AccountHttpName.empty()) {
      Line(TOutput::Err, "Für " + Settings.AccountName + " sind keine Zugangsdaten gespeichert in " + settingsFile);
      return kNoAccount;
    }
  } else if (!Settings.HasAccount) {
    Line(TOutput::Err, "Kein Konto eingerichtet in " + settingsFile);
    return kNoAccount;
  }
  const TAPIRegister* entry = registry.Find(Settings.AccountName);
  if (!entry) {
    Line(TOutput::Err, "Unbekannter Anbieter \"" + Settings.AccountName + "\" in " + settingsFile);
    return kNoAccount;
  }

  if (args.Batch) {
    TBatchCommand batch;
    batch.ListPath = *args.Batch;
    if (args.Text) {
      batch.TextTemplate.emplace();
      if (!MessageText(args, *batch.TextTemplate, error)) return WrongUsage(error);
    }
    batch.DryRun = args.DryRun;
    batch.ResendUnknown = args.ResendUnknown;
    batch.Gsm = args.Gsm;
    batch.PerMinute = args.PerMinute.value_or(0);
    batch.DataFolder = dataFolder;
    return RunBatchCommand(batch, *entry);
  }

  std::string typedNumber;
  if (!ToAnsiExactly(*args.To, typedNumber)) return WrongUsage("Die Nummer ist keine Telefonnummer: " + WideToAnsi(*args.To));
  const TNumberCheck checked = CheckNumber(typedNumber, Settings.CountryCode);
  if (!checked.Refusal.empty()) return WrongUsage(checked.Refusal);
  const std::string& number = checked.Number;
  if (number.empty()) return WrongUsage("Die Nummer enthält keine Ziffern: " + typedNumber);

  std::u16string typedText;
  if (!MessageText(args, typedText, error)) return WrongUsage(error);
  if (args.Gsm) typedText = ReplaceGsmLookAlikes(typedText);  // sent and filed as replaced
  // The job record carries the text in full Unicode; each provider makes its gateway's UTF-8 from it.
  const std::u16string text = NormaliseText(typedText);
  const std::u16string& logText = typedText;

  if (args.DryRun) {
    TCapturedRequest request;
    if (!CaptureProviderRequest(*entry,
                                THTTPCustomAPI::NewJob(Settings.AccountName, Settings.AccountHttpName, Settings.UserName,
                                                       Settings.Password, Settings.From, number, text),
                                request, error)) {
      Line(TOutput::Err, "Der Anbieter hat keine Anfrage gebaut: " + OneLine(error));
      return kRefused;
    }
    WriteBytes(TOutput::Out, FormatDryRun(request));
    return kSent;
  }

  TSendJob job = AccountJob(Settings);
  job.Number = number;
  job.Text = text;
  job.LogText = logText;
  job.LogFileName = LogFileNameFor(dataFolder, args.AddressId.value_or(0));
  gSendStarted = true;
  const TSendReport report = SendMessageNow(job);
  const int code = ExitCodeFor(report.Outcome);
  if (code == kSent) {
    Line(TOutput::Out, "SMS gesendet an " + number + " über " + Settings.AccountName + ".");
    // Sent is sent: the caller must not send again because the log could not be written.
    if (!report.Filed)
      Line(TOutput::Err, "Die SMS wurde gesendet, aber nicht abgelegt: " + job.LogFileName + " (" +
                             OneLine(report.FileError) + ")");
  } else if (code == kRefused) {
    Line(TOutput::Err, "SMS abgelehnt: " + OneLine(report.Message));
  } else if (code == kOutcomeUnknown) {
    // The engine's text says that the message may have gone out and must be checked before a repeat.
    Line(TOutput::Err, "Ausgang unbekannt: " + OneLine(report.Message));
  } else {
    Line(TOutput::Err, "Keine Verbindung zum Gateway: " + OneLine(report.Message));
  }
  return code;
}

// How long ending waits for a log entry that is being written.
constexpr DWORD kEndFilingWaitMs = 2000;

// Ends the process with code. While an exchange is still running (one the engine gave up on), the process
// is terminated instead of exited: the DLLs' detach code could wait on a lock that exchange holds.
[[noreturn]] void EndProcess(int code) {
  if (ExchangesInFlight() > 0) {
    HoldFilingForExit(kEndFilingWaitMs);
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
  }
  ExitProcess(static_cast<UINT>(code));
}

int RunGuarded() {
  try {
    return Run();
  } catch (const std::exception& e) {
    Line(TOutput::Err, "Fehler: " + OneLine(e.what()));
  } catch (...) {
    Line(TOutput::Err, "Unbekannter Fehler.");
  }
  // Nothing reached a gateway before the send started; after that, the message may have gone out.
  return gSendStarted ? kOutcomeUnknown : kNoConnection;
}

}  // namespace

int main() { EndProcess(RunGuarded()); }
