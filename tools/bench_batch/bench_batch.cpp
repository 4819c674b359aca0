// Prints the rows per second of smssend --batch sending a list of appointment reminders (each row with its
// own AdressID) to the local gateway simulator, set against two loops in the same run:
// - the floor: a bare WinInet loop sending the same requests, the same URL and header lines (taken from the
//   batch's own dry run, plus the "Connection: close" the request client adds), one connection and one set
//   of WinInet handles per request, as the request client makes them;
// - the send engine's own loop: the batch's own send of each row (SendMessageNow, filing the message) in
//   this process, without list, journal or output. It splits the distance to the floor into what one
//   send costs and what the batch adds.
// The batch's figure is the whole command, from the process start to its exit: reading the list and the
// journal, the journal records flushed to disk, the sends with their filing, and the line per row of
// redirected output.
//
// Run: bench_batch [rounds] [rows]     (defaults 5 and 1000; SMS_GATEWAY_HTTP_PORT names the simulator)
// Each round runs the three paths in a rotating order, so they see the same load; each round's ratios are
// one sample.
#include <windows.h>
#include <wininet.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../common/BenchStats.h"
#include "../common/ProcessWindows.h"
#include "providers/UHttpBase.h"
#include "settings/USettings.h"
#include "smssend/UBatch.h"
#include "smssend/UBatchRun.h"

namespace {

using Clock = std::chrono::steady_clock;

// How long one smssend run may take before the benchmark gives up on it.
constexpr DWORD kRunBoundMs = 600000;

struct Handle {
  HINTERNET h;
  explicit Handle(HINTERNET x) : h(x) {}
  ~Handle() {
    if (h) InternetCloseHandle(h);
  }
};

struct Request {
  std::string Url;
  std::vector<std::string> Headers;  // "Name: value"
};

// One request the way the request client makes it: its own session, connection and request handle.
bool BareSend(const Request& r) {
  URL_COMPONENTSA parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = 1;
  parts.dwUrlPathLength = 1;
  if (!InternetCrackUrlA(r.Url.c_str(), static_cast<DWORD>(r.Url.size()), 0, &parts)) return false;
  const std::string host(parts.lpszHostName, parts.dwHostNameLength);
  const std::string object = r.Url.substr(static_cast<size_t>(parts.lpszUrlPath - r.Url.c_str()));
  Handle inet(InternetOpenA("Korvane Client", INTERNET_OPEN_TYPE_PRECONFIG_WITH_NO_AUTOPROXY, nullptr, nullptr, 0));
  Handle conn(InternetConnectA(inet.h, host.c_str(), parts.nPort, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0));
  Handle req(HttpOpenRequestA(conn.h, "GET", object.c_str(), "HTTP/1.1", nullptr, nullptr,
                              INTERNET_FLAG_RELOAD | INTERNET_FLAG_RAW_DATA | INTERNET_FLAG_NO_COOKIES |
                                  INTERNET_FLAG_NO_AUTO_REDIRECT | INTERNET_FLAG_NO_AUTH, 0));
  for (const std::string& h : r.Headers)
    HttpAddRequestHeadersA(req.h, h.c_str(), static_cast<DWORD>(h.size()), HTTP_ADDREQ_FLAG_ADD);
  // The request client adds this line to every request (it keeps no connection for a later one).
  const char close[] = "Connection: close";
  HttpAddRequestHeadersA(req.h, close, sizeof close - 1, HTTP_ADDREQ_FLAG_ADD);
  if (!HttpSendRequestA(req.h, nullptr, 0, nullptr, 0)) return false;
  DWORD status = 0, size = sizeof status;
  HttpQueryInfoA(req.h, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr);
  char buf[4096];
  DWORD got = 0;
  std::string body;
  while (InternetReadFile(req.h, buf, sizeof buf, &got) && got > 0) body.append(buf, got);
  return status == 200 && body == "100";  // smstrade's "accepted"
}

std::string Get(const std::string& url) {
  Handle inet(InternetOpenA("bench", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0));
  Handle req(InternetOpenUrlA(inet.h, url.c_str(), nullptr, 0, INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE, 0));
  std::string body;
  char buf[65536];
  DWORD got = 0;
  while (req.h && InternetReadFile(req.h, buf, sizeof buf, &got) && got > 0) body.append(buf, got);
  return body;
}

void Post(const std::string& url) {
  URL_COMPONENTSA parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = 1;
  parts.dwUrlPathLength = 1;
  InternetCrackUrlA(url.c_str(), 0, 0, &parts);
  const std::string host(parts.lpszHostName, parts.dwHostNameLength);
  Handle inet(InternetOpenA("bench", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0));
  Handle conn(InternetConnectA(inet.h, host.c_str(), parts.nPort, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0));
  Handle req(HttpOpenRequestA(conn.h, "POST", parts.lpszUrlPath, nullptr, nullptr, nullptr, INTERNET_FLAG_RELOAD, 0));
  HttpSendRequestA(req.h, nullptr, 0, nullptr, 0);
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(f);
}

std::string ReadFileBytes(const std::string& path) {
  // The ended program's handle on the file may still be closing: share it.
  HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                         nullptr);
  std::string bytes;
  char buf[65536];
  DWORD got = 0;
  while (f != INVALID_HANDLE_VALUE && ReadFile(f, buf, sizeof buf, &got, nullptr) && got > 0) bytes.append(buf, got);
  if (f != INVALID_HANDLE_VALUE) CloseHandle(f);
  return bytes;
}

void RemoveTree(const std::string& folder) {
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA((folder + "\\*").c_str(), &fd);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      const std::string name = fd.cFileName;
      if (name == "." || name == "..") continue;
      const std::string path = folder + "\\" + name;
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) RemoveTree(path);
      else DeleteFileA(path.c_str());
    } while (FindNextFileA(h, &fd));
    FindClose(h);
  }
  RemoveDirectoryA(folder.c_str());
}

// smssend with the arguments, its output into outFile; the exit code, or -1.
int RunSmsSend(const std::string& args, const std::string& outFile) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE out = CreateFileA(outFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, 0, nullptr);
  std::string cmd(1, '"');
  cmd += process_windows::BuildRoot(2) + "\\src\\smssend\\smssend.exe\" " + args;
  STARTUPINFOA si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = INVALID_HANDLE_VALUE;
  si.hStdOutput = out;
  si.hStdError = out;
  PROCESS_INFORMATION pi{};
  const BOOL started = CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                                      &si, &pi);
  CloseHandle(out);
  if (!started) return -1;
  CloseHandle(pi.hThread);
  DWORD code = 0;
  if (WaitForSingleObject(pi.hProcess, kRunBoundMs) == WAIT_OBJECT_0) {
    GetExitCodeProcess(pi.hProcess, &code);
  } else {
    TerminateProcess(pi.hProcess, 0xDEAD);
    code = static_cast<DWORD>(-1);
  }
  CloseHandle(pi.hProcess);
  return static_cast<int>(code);
}

// The requests of a dry run's output: after each "Zeile ..." line the request line and its header lines.
std::vector<Request> ParseDryRun(const std::string& text) {
  std::vector<Request> requests;
  size_t pos = 0;
  Request* current = nullptr;
  while (pos < text.size()) {
    size_t end = text.find("\r\n", pos);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(pos, end - pos);
    pos = end + 2;
    if (line.rfind("GET ", 0) == 0) {
      requests.push_back({line.substr(4), {}});
      current = &requests.back();
    } else if (line.empty()) {
      current = nullptr;
    } else if (current && line.find(": ") != std::string::npos) {
      if (line.size() > line.find(": ") + 2) current->Headers.push_back(line);  // an empty header is not sent
    }
  }
  return requests;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  const int rows = argc > 2 ? std::atoi(argv[2]) : 1000;
  const char* portText = std::getenv("SMS_GATEWAY_HTTP_PORT");
  if (!portText || rounds < 1 || rows < 1) {
    std::printf("usage: bench_batch [rounds] [rows], with SMS_GATEWAY_HTTP_PORT set to the gateway simulator\n");
    return 1;
  }
  const std::string sim = std::string("http://127.0.0.1:") + portText;
  const std::string prefix = "/~bench_batch_" + std::to_string(GetCurrentProcessId());

  char tmp[MAX_PATH];
  GetTempPathA(MAX_PATH, tmp);
  const std::string dir = std::string(tmp) + "bench_batch_" + std::to_string(GetCurrentProcessId());
  const std::string data = dir + "\\data";
  CreateDirectoryA(dir.c_str(), nullptr);
  CreateDirectoryA(data.c_str(), nullptr);
  CreateDirectoryA((data + "\\SMS Setup").c_str(), nullptr);
  // smstrade, whose key is the password: none is stored, so the dry run shows the URLs unmasked.
  WriteFileBytes(data + "\\SMS Setup\\sms.txt", "AccountName=smstrade API\r\nsmstrade-API@UserName=praxis\r\n"
                                                 "smstrade-API@AccountHttpName=basic\r\nFrom=Praxis\r\n"
                                                 "smstrade-API@Host=127.0.0.1:" + std::string(portText) + prefix + "\r\n");
  std::string list = "Nummer;Name;Datum;Uhrzeit;AdressID\r\n";
  for (int i = 0; i < rows; ++i) {
    char row[128];
    std::snprintf(row, sizeof row, "0171 %07d;Frau Patientin %d;%02d.06.;%02d:%02d", i + 1, i, 1 + i % 28,
                  8 + i % 10, (i * 5) % 60);
    list += row;
    list.append(1, ';').append(std::to_string(1000 + i));
    list += "\r\n";
  }
  const std::string listFile = dir + "\\termine.csv";
  WriteFileBytes(listFile, list);
  const std::string text = "Guten Tag {Name}, Ihr Termin ist am {Datum} um {Uhrzeit} Uhr. Ihre Praxis";
  const std::string common = "--batch \"" + listFile + "\" --data \"" + data + "\" --text \"" + text + "\"";
  const std::string out = dir + "\\out.txt";

  if (RunSmsSend(common + " --dry-run", out) != 0) {
    std::printf("the dry run failed:\n%s\n", ReadFileBytes(out).c_str());
    return 1;
  }
  const std::vector<Request> requests = ParseDryRun(ReadFileBytes(out));
  if (static_cast<int>(requests.size()) != rows) {
    std::printf("the dry run showed %u requests, not %d:\n%.2000s\n", static_cast<unsigned>(requests.size()), rows,
                ReadFileBytes(out).c_str());
    return 1;
  }
  std::printf("rows: %d, rounds: %d, first request: GET %s\n", rows, rounds, requests[0].Url.c_str());
  for (int i = 0; i < 20; ++i) BareSend(requests[static_cast<size_t>(i) % requests.size()]);  // warm-up

  // The engine loop's rows and account: the list as the batch reads it, the settings as it loads them.
  TStringList settingsLines;
  LoadSettingsFile(data + "\\SMS Setup\\sms.txt", &settingsLines);
  SetGatewayHostEntries(settingsLines);
  TCsvTable table;
  std::vector<TBatchRow> batchRows;
  std::string error;
  if (!ReadCsv(list, table, error) ||
      !PrepareBatchRows(table, std::u16string(text.begin(), text.end()), Settings.CountryCode, batchRows, error)) {
    std::printf("the list does not read: %s\n", error.c_str());
    return 1;
  }
  auto engineLoop = [&] {
    for (const TBatchRow& row : batchRows) {
      const TRowSendResult result = SendBatchRow(data + "\\", row);
      if (result.Outcome != TRowOutcome::Sent || !result.FileError.empty()) {
        std::printf("an engine send failed: %s %s\n", result.Message.c_str(), result.FileError.c_str());
        return false;
      }
    }
    return true;
  };

  auto received = [&] { return Count(Get(sim + "/__sim/requests?prefix=" + prefix), "\"seq\""); };
  const char* names[3] = {"bare WinInet loop", "engine loop", "smssend --batch"};
  std::vector<double> rates[3], overBare, overEngine, batchSeconds;
  for (int r = 0; r < rounds; ++r) {
    double rate[3] = {0, 0, 0};
    unsigned failedBare = 0;
    for (int k = 0; k < 3; ++k) {
      const int path = (r + k) % 3;
      Post(sim + "/__sim/reset?prefix=" + prefix);
      DeleteFileA((listFile + ".journal.txt").c_str());
      RemoveTree(data + "\\SMS Gesendete Objekte");
      const auto start = Clock::now();
      if (path == 0) {
        for (const Request& q : requests)
          if (!BareSend(q)) {
            // Now and then Wine's WinInet reports a connection that the simulator closed after its answer
            // as aborted (12030). The floor sends that request again; the engine would report it.
            ++failedBare;
            if (!BareSend(q)) {
              std::printf("a bare request failed twice (error %lu): %s\n", GetLastError(), q.Url.c_str());
              return 1;
            }
          }
      } else if (path == 1) {
        if (!engineLoop()) return 1;
      } else if (const int code = RunSmsSend(common, out); code != 0) {
        std::printf("smssend --batch ended with %d:\n%s\n", code, ReadFileBytes(out).c_str());
        return 1;
      }
      const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      // A request that failed may or may not have reached the simulator.
      const size_t got = received();
      if (got < requests.size() || got > requests.size() + (path == 0 ? failedBare : 0)) {
        std::printf("%s: the simulator received %u requests, not %u\n", names[path], static_cast<unsigned>(got),
                    static_cast<unsigned>(requests.size()));
        return 1;
      }
      rate[path] = rows / seconds;
      if (path == 2) batchSeconds.push_back(seconds);
    }
    if (failedBare > 0) std::printf("(bare requests sent again after a failure: %u)\n", failedBare);
    std::printf("round %d: %s %6.1f rows/s   %s %6.1f rows/s   %s %6.1f rows/s   ratios %.2f, %.2f\n", r + 1,
                names[0], rate[0], names[1], rate[1], names[2], rate[2], rate[2] / rate[0], rate[2] / rate[1]);
    for (int p = 0; p < 3; ++p) rates[p].push_back(rate[p]);
    overBare.push_back(rate[2] / rate[0]);
    overEngine.push_back(rate[2] / rate[1]);
  }
  RemoveTree(dir);
  std::printf("median: bare %.1f rows/s, engine loop %.1f rows/s, batch %.1f rows/s (%.1f s for %d rows)\n",
              Median(rates[0]), Median(rates[1]), Median(rates[2]), Median(batchSeconds), rows);
  std::printf("median ratio batch / bare %.2f (goal: at least 0.80), batch / engine loop %.2f\n", Median(overBare),
              Median(overEngine));
  std::printf("BENCH|batch send, %d reminders, rows/s (floor: bare WinInet loop)|%.1f|%.1f|rows/s|ratio>=0.80\n",
              rows, Median(rates[2]), Median(rates[0]));
  std::printf("BENCH|batch send, %d reminders, rows/s (floor: send engine loop)|%.1f|%.1f|rows/s|ratio>=0.90\n",
              rows, Median(rates[2]), Median(rates[1]));
  return 0;
}
