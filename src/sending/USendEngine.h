// The send engine: what sending one message means, once, for every front end (the compose window, the
// console sender and its list mode). No window code: a front end shows progress and the outcome and asks
// the user; it never decides by itself whether a message goes out again.
//
// For one message the engine owns
// - the job, fixed when the user pressed Send: account, number, text and where it is filed. Nothing is read
//   from a window later;
// - the attempts and the retry policy (the providers' RunAttempts with USendPolicy.h), within one absolute
//   deadline for the whole send;
// - the outcome, typed: sent, refused, unknown (may have been sent), no connection;
// - the filing: an accepted message is written to the sent-message log as soon as the gateway's answer is
//   known, on the thread that ran the send, whatever a window is doing at that moment;
// - one send at a time per process, until every exchange it started has really ended.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "providers/UBase_API.h"
#include "providers/UHttpBase.h"

struct TSettingsValues;

struct TSendJob {
  std::string AccountName;  // the provider's display name (registry key); also the log's account
  std::string AccountHttpName;
  std::string UserName;
  std::string Password;  // in plain
  std::string From;
  std::string Number;       // normalised (NormaliseNumber)
  std::u16string Text;      // normalised (NormaliseText): what goes to the gateway
  std::u16string LogText;   // as typed, for the log entry
  std::string LogFileName;  // where an accepted message is filed; empty: not filed
  uint32_t BoundMs = kSendBoundMs;  // the whole send, every attempt included
};

struct TSendReport {
  TSendOutcome Outcome = TSendOutcome::NoConnection;
  int32_t Code = 0;     // the last attempt's result code (HTTP status or a negative code; 501 when raised)
  std::string Message;  // the text for the user: the gateway's own, or what went wrong
  int Attempts = 0;     // exchanges started; each may have carried the message to the gateway
  std::string SentNumber;  // the number as the provider sent it (the log's "Number")
  bool Filed = false;      // the log entry was written
  std::string FileError;   // why an accepted message could not be filed
  bool Sent() const { return Outcome == TSendOutcome::Sent; }
};

// A job with the account of the settings (provider, credentials, sender); the message fields stay empty.
TSendJob AccountJob(const TSettingsValues& settings);

// Sends one message on the calling thread and returns when its outcome is known: within job.BoundMs plus
// the grace of one exchange. Files an accepted message and clears log files older than five days in its
// folder. Never raises. While another send of this process runs (or an exchange it gave up still does),
// nothing is sent and the report says so (NoConnection).
TSendReport SendMessageNow(const TSendJob& job);

// True while a send runs in this process or an exchange it gave up has not ended yet.
bool SendEngineBusy();

// For a process that must end while a send may still run: waits up to waitMs until no filing is under way
// and keeps any new one from starting, so that ending the process cannot cut a log entry in half. True when
// the filing is held.
bool HoldFilingForExit(DWORD waitMs);

// The window front end's way to run a send: a provider-framework call that runs SendMessageNow on the
// access component's worker and delivers the report in the result (Job is a TSendReportRecord).
class TSendReportRecord : public TAPIJobRecord {
 public:
  TSendReport Report;
};
void QueueEngineSend(TAPIAccess& access, const TSendJob& job, int32_t tag);
