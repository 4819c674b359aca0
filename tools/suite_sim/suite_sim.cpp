// suite_sim: a stand-in for the office suite's local service, for tests and demos.
//
// It serves one named pipe with our own pipe server and answers the commands the tool sends (DBPATH,
// GETJSONADRESS, OFFICEMETRICS, SERVERPROCESS, or any other given) with fixed texts from its command line
// or from an answers file. While it runs, its pipe name is a line of the service list file
// "KVN-EXCHANGELOCALSERVICE.TXT" in the temporary folder (TMP decides where, so tests point TMP at a
// folder of their own); it removes the line when it stops. Several instances may run at once; they take
// turns on the list file under a named mutex.
//
//   suite_sim.exe --name PIPE [--dbpath TEXT] [--json TEXT] [--metrics TEXT]
//                 [--serverprocess TEXT | --serverprocess-pid N] [--answer COMMAND=TEXT]...
//                 [--answers FILE] [--no-list] [--log FILE] [--fail-first N] [--hang | --not-running]
//                 [--ready EVENT] [--stop EVENT]
//
// Without --serverprocess the SERVERPROCESS answer is PIPE, the character with code 8, and the process ID
// of the program that started the simulator (or N from --serverprocess-pid), as the suite's service
// answers for the suite process it belongs to. A command without an answer gets an answer without DATA.
// The answers file holds lines COMMAND=TEXT. --log appends one line per request:
// COMMAND|INDEX|SYNC|DATA, where DATA is "-" when the request had none. --fail-first N drops the first N
// connections without an answer (after logging them), as a busy or failing service would.
//
// Two ways a suite fails its users: --hang accepts every connection and reads the request (logging it) but
// never answers, as a stuck suite process does; --not-running puts the name into the list file and serves
// no pipe at all, as a line left behind by an instance that is long gone.
//
// --ready names an event that is signalled once the pipe is served and the list file names it; --stop
// names an event that ends the simulator (Ctrl+C does too). Exit code 0 after a clean stop, 2 for bad
// arguments, 3 when the pipe cannot be served.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>

#include "ipc/UIPC.h"
#include "ipc/UMessageData.h"
#include "ipc/USuiteService.h"
#include "util/UAnsi.h"
#include "util/UFileUtils.h"

namespace {

std::string Upper(std::string s) {
  if (!s.empty()) CharUpperBuffA(s.data(), static_cast<DWORD>(s.size()));
  return s;
}

struct Options {
  std::string Name;
  std::map<std::string, std::string> Answers;  // upper-case command -> DATA
  std::string ServerProcessPid;                 // empty: the parent's ID
  bool Register = true;
  std::string LogFile;
  long FailFirst = 0;
  bool Hang = false;
  bool NotRunning = false;
  std::string ReadyEvent;
  std::string StopEvent;
};

bool ParseArgs(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string v;
    if (a == "--name") {
      if (!value(o.Name)) return false;
    } else if (a == "--dbpath" || a == "--json" || a == "--metrics" || a == "--serverprocess") {
      if (!value(v)) return false;
      const char* cmd = a == "--dbpath" ? "DBPATH" : a == "--json" ? "GETJSONADRESS"
                        : a == "--metrics" ? "OFFICEMETRICS" : "SERVERPROCESS";
      o.Answers[cmd] = v;
    } else if (a == "--serverprocess-pid") {
      if (!value(o.ServerProcessPid)) return false;
    } else if (a == "--answer") {
      if (!value(v)) return false;
      const size_t eq = v.find('=');
      if (eq == std::string::npos || eq == 0) return false;
      o.Answers[Upper(v.substr(0, eq))] = v.substr(eq + 1);
    } else if (a == "--answers") {
      if (!value(v)) return false;
      TStringListEx lines;
      try {
        LoadStringsFromFile(lines, v);
      } catch (const std::exception&) {
        return false;
      }
      for (int k = 0; k < lines.Count(); ++k)
        if (!lines.Names(k).empty()) o.Answers[Upper(lines.Names(k))] = lines.ValueFromIndex(k);
    } else if (a == "--no-list") {
      o.Register = false;
    } else if (a == "--log") {
      if (!value(o.LogFile)) return false;
    } else if (a == "--fail-first") {
      if (!value(v)) return false;
      o.FailFirst = strtol(v.c_str(), nullptr, 10);
    } else if (a == "--hang") {
      o.Hang = true;
    } else if (a == "--not-running") {
      o.NotRunning = true;
    } else if (a == "--ready") {
      if (!value(o.ReadyEvent)) return false;
    } else if (a == "--stop") {
      if (!value(o.StopEvent)) return false;
    } else {
      return false;
    }
  }
  return !o.Name.empty() && !(o.Hang && o.NotRunning);
}

// The list file is shared by every running instance: read, change and write it under one named mutex.
class ListFileLock {
 public:
  ListFileLock() : m_(CreateMutexA(nullptr, FALSE, "Local\\SmsSuiteSimServiceList")) {
    if (m_) WaitForSingleObject(m_.get(), 30000);
  }
  ~ListFileLock() {
    if (m_) ReleaseMutex(m_.get());
  }

 private:
  win::ScopedKernelObject m_;
};

bool ChangeServiceList(const std::string& name, bool add) {
  ListFileLock lock;
  try {
    TStringList lines;
    ReadServiceList(&lines);
    for (int i = lines.Count() - 1; i >= 0; --i)
      if (lstrcmpiA(lines[i].c_str(), name.c_str()) == 0) lines.Delete(i);
    if (add) lines.Add(name);
    const std::string file = ServiceListFileName();
    if (lines.Count() == 0)
      DeleteFileIfExists(file);
    else
      SaveStringsToFile(lines, file);
    return true;
  } catch (const std::exception& e) {
    fprintf(stderr, "suite_sim: service list: %s\n", e.what());
    return false;
  }
}

HANDLE g_stop = nullptr;

BOOL WINAPI OnConsoleControl(DWORD) {
  if (g_stop) SetEvent(g_stop);
  return TRUE;
}

win::ScopedKernelObject NamedEvent(const std::string& name) {
  return win::ScopedKernelObject(CreateEventA(nullptr, TRUE, FALSE, name.empty() ? nullptr : name.c_str()));
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseArgs(argc, argv, o)) {
    fprintf(stderr,
            "usage: suite_sim --name PIPE [--dbpath T] [--json T] [--metrics T] [--serverprocess T | "
            "--serverprocess-pid N] [--answer CMD=T]... [--answers FILE] [--no-list] [--log FILE] "
            "[--fail-first N] [--hang | --not-running] [--ready EVENT] [--stop EVENT]\n");
    return 2;
  }
  if (!o.Answers.count("SERVERPROCESS")) {
    const std::string pid = o.ServerProcessPid.empty() ? std::to_string(GetParentProcessID()) : o.ServerProcessPid;
    o.Answers["SERVERPROCESS"] = o.Name + '\x08' + pid;
  }

  win::ScopedKernelObject stop = NamedEvent(o.StopEvent);
  if (!stop) return 3;
  g_stop = stop.get();
  SetConsoleCtrlHandler(&OnConsoleControl, TRUE);

  std::mutex logLock;
  std::atomic<long> requests{0};
  TIPCServer server;
  server.SetServerName(o.Name);
  server.OnExecuteRequest = [&](IMessageData* request, IMessageData* response) {
    TStreamStorage& q = request->GetData();
    const std::string command = WideToAnsi(q.ReadString(u"COMMAND"));
    if (!o.LogFile.empty()) {
      int64_t dataSize = 0;
      const bool hasData = q.FindValue(u"DATA", dataSize);
      std::string line = command + "|" + std::to_string(q.ReadInteger(u"INDEX")) + "|" +
                         (q.ReadBoolean(u"SYNC") ? "true" : "false") + "|" +
                         (hasData ? WideToAnsi(q.ReadString(u"DATA")) : std::string("-")) + "\r\n";
      std::lock_guard<std::mutex> guard(logLock);
      win::ScopedFile f(CreateFileA(o.LogFile.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
      DWORD written = 0;
      if (f) WriteFile(f.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    }
    if (o.Hang) {
      // Holds the connection until the simulator stops; the client gets no answer.
      WaitForSingleObject(stop.get(), INFINITE);
      throw std::runtime_error("stopped while hanging");
    }
    if (requests.fetch_add(1) < o.FailFirst) throw std::runtime_error("dropped on purpose");
    const auto it = o.Answers.find(Upper(command));
    if (it != o.Answers.end()) response->GetData().WriteString(u"DATA", AnsiToWide(it->second));
  };

  try {
    if (!o.NotRunning) server.Start();
  } catch (const std::exception& e) {
    fprintf(stderr, "suite_sim: %s\n", e.what());
    return 3;
  }
  if (!server.ListenError().empty()) {
    fprintf(stderr, "suite_sim: %s\n", server.ListenError().c_str());
    return 3;
  }
  if (o.Register && !ChangeServiceList(o.Name, true)) return 3;

  if (!o.ReadyEvent.empty()) {
    win::ScopedKernelObject ready = NamedEvent(o.ReadyEvent);
    if (ready) SetEvent(ready.get());
  }
  printf(o.NotRunning ? "suite_sim: listed, not serving \\\\.\\pipe\\%s\n" : "suite_sim: serving \\\\.\\pipe\\%s\n",
         o.Name.c_str());
  fflush(stdout);

  WaitForSingleObject(stop.get(), INFINITE);

  if (o.Register) ChangeServiceList(o.Name, false);
  if (!o.NotRunning) server.Stop();
  g_stop = nullptr;
  return 0;
}
