// Prints the round-trip time of one small request through ExecuteConnectedRequest against a raw pipe echo
// of the same bytes (one connection per exchange, as ours), and requests per second with 20 clients at
// once. Run: bench_ipc [round trips] [requests per client]
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ipc/UIPC.h"

namespace {

using Clock = std::chrono::steady_clock;

// Elapsed microseconds since start, read from the steady clock so that changes to the wall clock
// cannot stretch or shrink a sample.
double UsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// Every exchange sends this message, ID "1" with one string "text" set to "hello"; main counts an
// answer as good only if its "text" reads back as "hello".
IMessageDataPtr SmallRequest() {
  IMessageDataPtr m = CreateMessageData();
  m->SetID("1");
  m->GetData().WriteString(u"text", u"hello");
  return m;
}

// Layout of the frame: an 8-byte ID length, the ID bytes, an 8-byte data size, then the data
// buffer, both lengths in native byte order. With ID "1" and a data buffer of s bytes the frame is
// 8 + 1 + 8 + s bytes.
std::string FrameOf(IMessageData* m) {
  TStreamStorage& d = m->GetData();
  const int64_t l = static_cast<int64_t>(m->GetID().size()), s = d.Size();
  std::string f(reinterpret_cast<const char*>(&l), 8);
  f += m->GetID();
  f.append(reinterpret_cast<const char*>(&s), 8);
  f.append(reinterpret_cast<const char*>(d.Memory()), static_cast<size_t>(s));
  return f;
}

// A pipe read may return fewer bytes than asked, so it loops until n bytes arrive; a failed read
// or a zero-byte read (the other end closed) returns false early.
bool ReadExact(HANDLE h, char* p, DWORD n) {
  while (n > 0) {
    DWORD got = 0;
    if (!::ReadFile(h, p, n, &got, nullptr) || got == 0) return false;
    p += got;
    n -= got;
  }
  return true;
}

// The floor: a server that echoes a fixed number of bytes per connection, the next instance made ready
// before the current one is served, with no framing, no messages and no worker hand-over.
class RawEcho {
 public:
  // The first instance exists before the thread starts, so a client can open the pipe as soon as
  // the constructor returns.
  RawEcho(const std::string& path, DWORD bytes) : FPath(path), FBytes(bytes) {
    FNext = Create();
    FThread = std::thread([this] { Run(); });
  }
  // The thread may be blocked in ConnectNamedPipe, so the destructor connects once itself; the
  // thread wakes, sees FStop, skips serving and leaves the loop. Joining before that connect would
  // wait forever. FNext, made during that last pass, is closed here.
  ~RawEcho() {
    FStop = true;
    HANDLE h = ::CreateFileA(FPath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    FThread.join();
    ::CloseHandle(FNext);
  }

 private:
  // Blocking byte-mode duplex instance with 16 KiB buffers in each direction.
  HANDLE Create() {
    return ::CreateNamedPipeA(FPath.c_str(), PIPE_ACCESS_DUPLEX, 0, PIPE_UNLIMITED_INSTANCES, 16384, 16384, 0,
                              nullptr);
  }
  void Run() {
    std::vector<char> buffer(FBytes);
    while (!FStop) {
      HANDLE inst = FNext;
      // ERROR_PIPE_CONNECTED means the client connected between CreateNamedPipe and
      // ConnectNamedPipe; that still counts as a connection.
      const BOOL ok = ::ConnectNamedPipe(inst, nullptr) || ::GetLastError() == ERROR_PIPE_CONNECTED;
      FNext = Create();
      if (ok && !FStop && ReadExact(inst, buffer.data(), FBytes)) {
        DWORD written = 0;
        ::WriteFile(inst, buffer.data(), FBytes, &written, nullptr);
        // After the echo, reads until the client closes its handle, so the instance is
        // disconnected only once the client has read its answer.
        char sink[64];
        DWORD got = 0;
        while (::ReadFile(inst, sink, sizeof sink, &got, nullptr) && got > 0) {
        }
      }
      ::DisconnectNamedPipe(inst);
      ::CloseHandle(inst);
    }
  }

  std::string FPath;
  DWORD FBytes;
  HANDLE FNext;
  // Atomic because the destructor sets it on another thread while Run reads it.
  std::atomic<bool> FStop{false};
  std::thread FThread;
};

// Opens a fresh connection per exchange; on ERROR_PIPE_BUSY it waits up to 5 s for a free instance
// and retries, any other error fails. The caller must size answer to the frame length, since
// exactly answer.size() bytes are read.
bool RawRoundTrip(const std::string& path, const std::string& frame, std::string& answer) {
  HANDLE h;
  for (;;) {
    h = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) break;
    if (::GetLastError() != ERROR_PIPE_BUSY || !::WaitNamedPipeA(path.c_str(), 5000)) return false;
  }
  DWORD written = 0;
  bool ok = ::WriteFile(h, frame.data(), static_cast<DWORD>(frame.size()), &written, nullptr) &&
            ReadExact(h, answer.data(), static_cast<DWORD>(answer.size()));
  ::CloseHandle(h);
  return ok;
}

struct Stats {
  double mean, median, p90;
};
// Sorts a copy. With 2000 samples the median is v[1000] and p90 is v[1800].
Stats Summarise(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  double sum = 0;
  for (double x : v) sum += x;
  return {sum / v.size(), v[v.size() / 2], v[v.size() * 9 / 10]};
}

}  // namespace

int main(int argc, char** argv) {
  const int trips = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int perClient = argc > 2 ? std::atoi(argv[2]) : 200;
  // The process id in the pipe name keeps concurrent runs apart.
  const std::string name = "smsbench_" + std::to_string(::GetCurrentProcessId());

  TIPCServer server;
  server.SetServerName(name);
  // Echoes the ID and the "text" field, which the check in the timed loop depends on.
  server.OnExecuteRequest = [](IMessageData* request, IMessageData* response) {
    response->SetID(request->GetID());
    response->GetData().WriteString(u"text", request->GetData().ReadString(u"text"));
  };
  server.Start();

  IMessageDataPtr request = SmallRequest();
  const std::string frame = FrameOf(request.get());
  const std::string rawPath = "\\\\.\\pipe\\" + name + "_raw";
  // The echo reads exactly the frame length, so it must match the frame RawRoundTrip sends.
  RawEcho raw(rawPath, static_cast<DWORD>(frame.size()));

  // Warm both up, then alternate so that both see the same machine load.
  TIPCClient client;
  client.SetServerName(name);
  std::string answer(frame.size(), '\0');
  // 50 unmeasured exchanges per path; their results are ignored.
  for (int i = 0; i < 50; ++i) {
    client.ExecuteConnectedRequest(request.get(), 5000);
    RawRoundTrip(rawPath, frame, answer);
  }
  std::vector<double> ours, floor;
  int failures = 0;
  for (int i = 0; i < trips; ++i) {
    auto t = Clock::now();
    IMessageDataPtr a = client.ExecuteConnectedRequest(request.get(), 5000);
    ours.push_back(UsSince(t));
    if (!a || !client.AnswerValid() || a->GetData().ReadString(u"text") != u"hello") ++failures;
    t = Clock::now();
    // The raw path passes only if the bytes come back unchanged.
    if (!RawRoundTrip(rawPath, frame, answer) || answer != frame) ++failures;
    floor.push_back(UsSince(t));
  }
  const Stats o = Summarise(ours), f = Summarise(floor);
  std::printf("request frame: %zu bytes, round trips: %d, failures: %d\n", frame.size(), trips, failures);
  std::printf("ExecuteConnectedRequest: mean %7.1f us, median %7.1f us, p90 %7.1f us\n", o.mean, o.median, o.p90);
  std::printf("raw pipe echo (floor):   mean %7.1f us, median %7.1f us, p90 %7.1f us\n", f.mean, f.median, f.p90);
  std::printf("ratio to floor: mean %.2fx, median %.2fx\n", o.mean / f.mean, o.median / f.median);
  std::printf("BENCH|pipe round trip, median|%.1f|%.1f|us|ratio<=2\n", o.median, f.median);

  constexpr int kClients = 20;
  std::atomic<int> done{0}, failed{0};
  std::vector<std::thread> threads;
  const auto start = Clock::now();
  for (int c = 0; c < kClients; ++c)
    threads.emplace_back([&] {
      TIPCClient cl;
      cl.SetServerName(name);
      IMessageDataPtr r = SmallRequest();
      for (int i = 0; i < perClient; ++i) {
        IMessageDataPtr a = cl.ExecuteConnectedRequest(r.get(), 10000);
        if (a && cl.AnswerValid()) ++done; else ++failed;
      }
    });
  for (auto& t : threads) t.join();
  // Throughput counts only successful requests, over wall time that includes starting the threads.
  const double seconds = UsSince(start) / 1e6;
  std::printf("%d concurrent clients: %d requests in %.2f s = %.0f requests/s, failures: %d\n", kClients,
              done.load(), seconds, done.load() / seconds, failed.load());
  server.Stop();
  // Exit code 1 if any exchange failed in either phase.
  return failures || failed ? 1 : 0;
}
