#include "ipc/USuiteService.h"

#include "util/ULazyDll.h"

#include <tlhelp32.h>
#include <winnetwk.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "ipc/UIPC.h"
#include "ipc/UMessageData.h"
#include "util/UAnsi.h"
#include "util/UFileUtils.h"

namespace {

// The lock of the chosen server name: created before main runs, deleted after it returns.
class ServerNameLock {
 public:
  ServerNameLock() noexcept { InitializeCriticalSectionAndSpinCount(&cs_, 4000); }
  ~ServerNameLock() { DeleteCriticalSection(&cs_); }
  void lock() noexcept { EnterCriticalSection(&cs_); }
  void unlock() noexcept { LeaveCriticalSection(&cs_); }

 private:
  CRITICAL_SECTION cs_;
};

ServerNameLock& NameLock() {
  static ServerNameLock lock;
  return lock;
}

std::string& ServerNameStorage() {
  static std::string name;
  return name;
}

// Instances written off, by upper-case pipe name (pipe names ignore case), with the failure that wrote
// them off and when. A write-off lapses after kWriteOffLapseMs, so a suite that was busy once is asked
// again later instead of being lost to the process for good.
struct TWriteOff {
  std::string ErrorDesc;
  ULONGLONG Since = 0;
};
std::map<std::string, TWriteOff>& WrittenOffStorage() {
  static std::map<std::string, TWriteOff> servers;
  return servers;
}

// Created at start-up, so no thread can race the first use of the lock.
[[maybe_unused]] const bool kLockReady = (NameLock(), ServerNameStorage(), WrittenOffStorage(), true);

std::string PipeKey(std::string name) {
  if (!name.empty()) CharUpperBuffA(name.data(), static_cast<DWORD>(name.size()));
  return name;
}

bool FindWrittenOff(const std::string& name, std::string& errorDesc) {
  std::lock_guard<ServerNameLock> guard(NameLock());
  const auto it = WrittenOffStorage().find(PipeKey(name));
  if (it == WrittenOffStorage().end()) return false;
  if (GetTickCount64() - it->second.Since >= kWriteOffLapseMs) {
    WrittenOffStorage().erase(it);
    return false;
  }
  errorDesc = it->second.ErrorDesc;
  return true;
}

void WriteOff(const std::string& name, const std::string& errorDesc) {
  std::lock_guard<ServerNameLock> guard(NameLock());
  WrittenOffStorage()[PipeKey(name)] = TWriteOff{errorDesc, GetTickCount64()};
}

std::vector<std::string> ServiceListLines() {
  TStringList list;
  ReadServiceList(&list);
  return list.Strings;
}

}  // namespace

std::string CurrentServerName() {
  std::lock_guard<ServerNameLock> guard(NameLock());
  return ServerNameStorage();
}

void SetCurrentServerName(const std::string& name) {
  std::lock_guard<ServerNameLock> guard(NameLock());
  ServerNameStorage() = name;
}

bool IsServerWrittenOff(const std::string& name) {
  std::string ignored;
  return FindWrittenOff(name, ignored);
}

void ForgetWrittenOffServers() {
  std::lock_guard<ServerNameLock> guard(NameLock());
  WrittenOffStorage().clear();
}

std::string ServiceListFileName() { return GetTempFolder() + kServiceListFileName; }

std::string ReadServiceList(TStringList* list) {
  TStringList lines;
  try {
    const std::string fileName = ServiceListFileName();
    if (FileExists(fileName)) LoadStringsFromFile(lines, fileName);
  } catch (...) {
    // A list that cannot be read is no list: the tool then runs without the suite.
    lines.Clear();
  }
  if (list) list->Strings = lines.Strings;
  return lines.Count() > 0 ? lines[0] : std::string();
}

std::string SendServiceCommand(const std::string& command, const std::string& serverName,
                               const std::string& argument, TIPCResult& result) {
  result = TIPCResult();
  std::string writtenOff;
  if (FindWrittenOff(serverName, writtenOff)) {
    result.ErrorDesc = writtenOff;
    result.ComputerName = ".";
    result.ServerName = serverName;
    return std::string();
  }
  std::string value;
  TIPCClient client;
  client.SetServerName(serverName);
  const ULONGLONG start = GetTickCount64();
  DWORD connectError = 0;
  try {
    IMessageDataPtr request = CreateMessageData();
    TStreamStorage& data = request->GetData();
    data.WriteString(u"COMMAND", AnsiToWide(command));
    data.WriteInteger(u"INDEX", -1);
    data.WriteString(u"DATA", AnsiToWide(argument));  // stores nothing for an empty argument
    data.WriteBoolean(u"SYNC", true);
    client.ConnectClient(std::min(kServiceCommandTimeoutMs, kServiceExchangeBoundMs));
    if (!client.IsConnected()) connectError = static_cast<DWORD>(client.LastError());
    // What the connect left of the bound is the exchange's; never 0, which would fail it untried.
    const ULONGLONG spent = GetTickCount64() - start;
    client.ExchangeTimeoutMs =
        spent >= kServiceExchangeBoundMs ? 1 : static_cast<DWORD>(kServiceExchangeBoundMs - spent);
    IMessageDataPtr answer = client.ExecuteClientRequest(request.get());
    client.DisconnectClient();
    if (answer) value = WideToAnsi(answer->GetData().ReadString(u"DATA"));
  } catch (...) {
    // Failures of the suite's service end in an empty value.
    value.clear();
  }
  result.ErrorDesc = client.ErrorDesc();
  result.ComputerName = client.ComputerName();
  result.ServerName = client.ServerName();
  result.Success = client.AnswerValid();
  // No pipe of that name (the instance is gone), or no answer within the bound (it hangs or is swamped):
  // asking again would only cost the user the same wait.
  if (!result.Success && !serverName.empty() &&
      (connectError == ERROR_FILE_NOT_FOUND || connectError == WAIT_TIMEOUT ||
       static_cast<DWORD>(client.LastError()) == WAIT_TIMEOUT))
    WriteOff(serverName, result.ErrorDesc);
  return value;
}

std::string ReadIPCValueSync(const std::string& command, bool raiseOnError, const std::string& argument) {
  std::string value;
  std::string server = CurrentServerName();
  if (server.empty()) server = ReadServiceList();
  for (int attempt = 0; attempt < 3; ++attempt) {
    TIPCResult result;
    value = SendServiceCommand(command, server, argument, result);
    if (raiseOnError && !result.Success)
      throw TIPCClientException("Named Pipe Error [ReadIPCValueSync]\r\nErrorDesc: " + result.ErrorDesc + "\r\n" +
                                "ComputerName: " + result.ComputerName + "\r\n" + "ServerName: " + result.ServerName);
    // Without a service list there is no instance to wait for; a written-off one is not asked again.
    if (result.Success || server.empty() || IsServerWrittenOff(server)) break;
    Sleep(kServiceRetryPauseMs);
  }
  return value;
}

DWORD GetParentProcessID() {
  win::ScopedFile snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return 0;
  PROCESSENTRY32 entry{};
  // The entry's size differs between 32- and 64-bit builds; a fixed number makes the walk fail at once.
  entry.dwSize = sizeof(PROCESSENTRY32);
  const DWORD self = GetCurrentProcessId();
  if (!Process32First(snapshot.get(), &entry)) return 0;
  do {
    if (entry.th32ProcessID == self) return entry.th32ParentProcessID;
  } while (Process32Next(snapshot.get(), &entry));
  return 0;
}

std::string NormalizeDataFolder(const std::string& folder) {
  if (folder.empty()) return std::string();
  std::string path = folder;
  const DWORD needed = GetFullPathNameA(folder.c_str(), 0, nullptr, nullptr);
  if (needed > 0) {
    std::string full(needed, '\0');
    const DWORD n = GetFullPathNameA(folder.c_str(), needed, full.data(), nullptr);
    if (n > 0 && n < needed) path = full.substr(0, n);
  }
  // A mapped network drive becomes \\server\share\..., as the suite may report either form. Only a
  // network drive can have another form: asking the network provider about a local one would load it
  // for nothing on every start.
  if (path.size() >= 2 && path[1] == ':' && GetDriveTypeA((path.substr(0, 2) + "\\").c_str()) == DRIVE_REMOTE) {
    char buffer[2048];
    DWORD size = sizeof buffer;
    static const auto getUniversalName =
        LoadSystemFunction<decltype(&WNetGetUniversalNameA)>("mpr.dll", "WNetGetUniversalNameA");
    if (getUniversalName && getUniversalName(path.c_str(), UNIVERSAL_NAME_INFO_LEVEL, buffer, &size) == NO_ERROR) {
      const auto* info = reinterpret_cast<const UNIVERSAL_NAME_INFOA*>(buffer);
      if (info->lpUniversalName && *info->lpUniversalName) path = info->lpUniversalName;
    }
  }
  if (!path.empty()) CharLowerBuffA(path.data(), static_cast<DWORD>(path.size()));
  return path;
}

std::string SelectServerByDataFolder(const std::string& folder, std::string* dbPath) {
  const std::string wanted = NormalizeDataFolder(folder);
  // An instance without a data folder answers empty; that never names the folder asked for.
  if (wanted.empty()) return std::string();
  for (const std::string& line : ServiceListLines()) {
    TIPCResult result;
    const std::string answer = SendServiceCommand("DBPATH", line, std::string(), result);
    if (!answer.empty() && NormalizeDataFolder(answer) == wanted) {
      SetCurrentServerName(line);
      if (dbPath) *dbPath = answer;
      return line;
    }
  }
  return std::string();
}

std::string SelectServerByParentProcess() {
  const DWORD parent = GetParentProcessID();
  if (parent == 0) return std::string();
  const std::string parentText = std::to_string(parent);
  std::vector<std::string> answers;
  std::vector<std::string> parts;
  for (const std::string& line : ServiceListLines()) {
    TIPCResult result;
    const std::string answer = SendServiceCommand("SERVERPROCESS", line, std::string(), result);
    if (!answer.empty()) answers.push_back(answer);
    Split(std::string(1, '\x08'), answer, 0, 0, parts);
    if (parts.size() == 2 && parts[1] == parentText) {
      SetCurrentServerName(line);
      return line;
    }
  }
  if (answers.size() == 1) {
    // The current or default instance answers for itself: it stays in use.
    if (!ReadIPCValueSync("SERVERPROCESS").empty()) return std::string();
    Split(std::string(1, '\x08'), answers[0], 0, 0, parts);
    if (parts.size() == 2) {
      SetCurrentServerName(parts[0]);
      return parts[0];
    }
  }
  return std::string();
}

void SelectSuiteServer(const std::string& dataFolderArgument, std::string* dbPath) {
  if (dbPath) dbPath->clear();
  const std::string folder = AddTrailingBackslash(dataFolderArgument);
  if (!folder.empty() && DirectoryExists(folder))
    SelectServerByDataFolder(folder, dbPath);
  else
    SelectServerByParentProcess();
}
