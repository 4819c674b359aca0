// Client of the office suite's local service.
//
// The suite runs one or more service instances, each serving a named pipe under its own name and each
// belonging to one suite process and one data folder; the running instances are listed, one pipe name a
// line, in "KVN-EXCHANGELOCALSERVICE.TXT" in the temporary folder, the first line being the default. The
// tool picks the instance that belongs to the suite that started it (by data folder, or by the suite's
// process ID), remembers that choice for the whole process, and sends it single commands (DBPATH,
// GETJSONADRESS, OFFICEMETRICS, SERVERPROCESS). Every failure ends in an empty value and is never shown:
// the tool works without a suite.
//
// All calls come from the user-interface thread and block it for the exchange, so each exchange with one
// instance (connect, request and answer together) is bounded by kServiceExchangeBoundMs. The service
// answers within milliseconds; a suite that is busy or hung, or a list line naming an instance that is long
// gone, must not keep the window from opening. An instance that ran out of that time, or whose pipe does
// not exist, is written off for a while (kWriteOffLapseMs, or until the next hand-over forgets it): later
// commands to it fail at once without asking.
// The chosen server name and the written-off instances are process-wide and guarded by one lock.
#pragma once

#include <windows.h>

#include <string>

#include "util/Exceptions.h"
#include "util/Ustrutils.h"

// File name of the service list, in the temporary folder.
constexpr char kServiceListFileName[] = "KVN-EXCHANGELOCALSERVICE.TXT";
// Connect time-out of one command, as the service's clients agree on it; on the user-interface thread the
// bound below cuts it short.
constexpr DWORD kServiceCommandTimeoutMs = 5000;
// How long an instance that failed stays written off before it is asked again.
constexpr ULONGLONG kWriteOffLapseMs = 60000;
// The whole of one exchange with one instance: connect, request and answer.
constexpr DWORD kServiceExchangeBoundMs = 1000;
// Pause between the attempts of ReadIPCValueSync, for the fast failures (a busy pipe) worth another try.
constexpr DWORD kServiceRetryPauseMs = 50;

// Outcome of one exchange with a service instance.
struct TIPCResult {
  std::string ErrorDesc;     // the transport's description of the failure
  std::string ComputerName;  // always "." (this machine)
  std::string ServerName;    // the pipe name used
  bool Success = false;      // a complete answer arrived
};

// Raised by ReadIPCValueSync when asked to raise; it carries only its message.
class TIPCClientException : public Exception {
 public:
  explicit TIPCClientException(const std::string& message) : Exception(message) {}
};

// Sends one command to the chosen instance (or, while none is chosen, to the first one listed): up to 3
// attempts, 50 ms apart; an instance written off during an attempt gets no further one. Returns the
// answer's DATA, empty on failure. With raiseOnError, the first failed attempt raises TIPCClientException
// instead.
std::string ReadIPCValueSync(const std::string& command, bool raiseOnError = false,
                             const std::string& argument = std::string());

// One exchange with the named instance, bounded by kServiceExchangeBoundMs. Returns the answer's DATA
// (empty when no answer arrived). An instance already written off is not asked: the result then carries
// the failure that wrote it off.
std::string SendServiceCommand(const std::string& command, const std::string& serverName,
                               const std::string& argument, TIPCResult& result);

// Chooses the first listed instance whose DBPATH names the given folder (compared as full paths, mapped
// network drives as UNC, without regard to case). Returns its name, or empty (the choice is then kept).
// When an instance was chosen and dbPath is given, it receives that instance's DBPATH answer as sent.
std::string SelectServerByDataFolder(const std::string& folder, std::string* dbPath = nullptr);

// Chooses the instance whose SERVERPROCESS answer names this process's parent. Returns its name, or empty.
std::string SelectServerByParentProcess();

// The choice a program started by the suite makes before its first command: by the data folder it was
// given, when that names an existing folder, otherwise by the suite process that started it. Every front
// end calls this, so they all ask the same instance. When the data folder chose the instance and dbPath is
// given, it receives the DBPATH answer the choice was made by, which spares the caller asking again; it is
// left empty otherwise.
void SelectSuiteServer(const std::string& dataFolderArgument, std::string* dbPath = nullptr);

// All lines of the service list file into list (when given); returns the first line, or empty.
std::string ReadServiceList(TStringList* list = nullptr);
std::string ServiceListFileName();

// ID of the process that started this one, or 0.
DWORD GetParentProcessID();

// The chosen instance, empty until a selection found one. Read and written under the lock.
std::string CurrentServerName();
// Tests start from a known choice; the program itself only sets it through the selections.
void SetCurrentServerName(const std::string& name);

// True when the instance ran out of time or had no pipe in this process, and is no longer asked.
bool IsServerWrittenOff(const std::string& name);
// Tests start from a clean slate; the program never asks a written-off instance again.
void ForgetWrittenOffServers();

// A folder as the selection compares it: full path, UNC form on a mapped network drive, ANSI lower case.
std::string NormalizeDataFolder(const std::string& folder);
