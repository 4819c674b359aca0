#include "ipc/UIPC.h"

#include <process.h>
#include <sddl.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "ipc/UWorkerThreadPool.h"
#include "util/Exceptions.h"

namespace {

constexpr int64_t kEndMarker = -1;
// The end marker is a courtesy to the server; a server that does not take it is not waited for long.
constexpr DWORD kEndMarkerWaitMs = 1000;
constexpr DWORD kServerStartWaitMs = 3000;
constexpr DWORD kServerStopWaitMs = 3000;
constexpr DWORD kAnswerTakeOnStopMs = 1500;  // within the stop wait above; a live client needs milliseconds
constexpr DWORD kConnectWaitSliceMs = 10000;
constexpr DWORD kPipeDefaultTimeoutMs = 10000;
constexpr DWORD kMaxInstances = PIPE_UNLIMITED_INSTANCES;
constexpr DWORD kErrorHandlesClosed = 676;  // ERROR_HANDLES_CLOSED, missing from the mingw headers

// Overlapped reads and writes on one pipe handle, all bounded by one deadline and, on the server, also
// ended by the stop event. A failed call yields the platform error; running out of time yields
// WAIT_TIMEOUT and a stop ERROR_OPERATION_ABORTED. I/O that is abandoned is cancelled and its completion
// awaited before the OVERLAPPED goes out of scope.
class TPipeIo {
 public:
  // event: a manual-reset event for the I/O completions, owned by the caller so that it can serve many
  // exchanges (every kernel call counts on a round trip this short).
  TPipeIo(HANDLE pipe, HANDLE event, DWORD timeoutMs, HANDLE abortEvent = nullptr)
      : FPipe(pipe), FDeadline(::GetTickCount64() + timeoutMs), FAbort(abortEvent), FEvent(event) {}

  bool Write(const void* data, size_t count, DWORD& error) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (count > 0) {
      const DWORD piece = static_cast<DWORD>(std::min<size_t>(count, 0x40000000));
      DWORD done = 0;
      if (!Transfer(false, const_cast<uint8_t*>(p), piece, done, error)) return false;
      p += done;
      count -= done;
    }
    return true;
  }

  // Up to count bytes; at least one unless it fails. ERROR_MORE_DATA counts as success.
  bool ReadSome(void* data, size_t count, DWORD& got, DWORD& error) {
    return Transfer(true, data, static_cast<DWORD>(std::min<size_t>(count, kIPCChunkSize)), got, error);
  }

 private:
  bool Transfer(bool read, void* data, DWORD count, DWORD& done, DWORD& error) {
    done = 0;
    if (!FEvent) {
      error = ERROR_INVALID_HANDLE;
      return false;
    }
    OVERLAPPED ov{};
    ov.hEvent = FEvent;
    const BOOL ok = read ? ::ReadFile(FPipe, data, count, nullptr, &ov) : ::WriteFile(FPipe, data, count, nullptr, &ov);
    DWORD e = ok ? ERROR_SUCCESS : ::GetLastError();
    if (!ok && e != ERROR_IO_PENDING && e != ERROR_MORE_DATA) {
      error = e;
      return false;
    }
    if (!ok && e == ERROR_IO_PENDING) {
      const ULONGLONG now = ::GetTickCount64();
      const DWORD wait = now >= FDeadline ? 0 : static_cast<DWORD>(std::min<ULONGLONG>(FDeadline - now, INFINITE - 1));
      HANDLE handles[2] = {FEvent, FAbort};
      const DWORD r = ::WaitForMultipleObjects(FAbort ? 2 : 1, handles, FALSE, wait);
      if (r != WAIT_OBJECT_0) {
        ::CancelIoEx(FPipe, &ov);
        DWORD ignored;
        ::GetOverlappedResult(FPipe, &ov, &ignored, TRUE);
        error = r == WAIT_TIMEOUT ? WAIT_TIMEOUT : r == WAIT_OBJECT_0 + 1 ? ERROR_OPERATION_ABORTED : ::GetLastError();
        return false;
      }
    }
    if (!::GetOverlappedResult(FPipe, &ov, &done, FALSE)) {
      e = ::GetLastError();
      if (e != ERROR_MORE_DATA) {
        error = e;
        return false;
      }
    }
    if (done == 0 && count > 0) {
      // A pipe that delivers nothing is closed on the other side.
      error = ERROR_BROKEN_PIPE;
      return false;
    }
    return true;
  }

  HANDLE FPipe;
  ULONGLONG FDeadline;
  HANDLE FAbort;
  HANDLE FEvent;
};

HANDLE NewIoEvent() { return ::CreateEventA(nullptr, TRUE, FALSE, nullptr); }

// Reads through a buffer of one piece: a small frame arrives in one read instead of four. Reading ahead is
// safe because a peer sends nothing after its frame but the end marker, which nobody reads as data.
class TFrameReader {
 public:
  explicit TFrameReader(TPipeIo& io) : FIo(io) {}

  bool ReadExact(void* data, size_t count, DWORD& error) {
    uint8_t* p = static_cast<uint8_t*>(data);
    while (count > 0) {
      if (FPos == FLength && !Fill(error)) return false;
      const size_t take = std::min(count, FLength - FPos);
      std::memcpy(p, FBuffer.data() + FPos, take);
      FPos += take;
      p += take;
      count -= take;
    }
    return true;
  }

  // Appends exactly count bytes to the storage, a piece at a time; what arrived before a failure stays.
  bool Append(TStreamStorage& data, int64_t count, DWORD& error) {
    while (count > 0) {
      if (FPos == FLength && !Fill(error)) return false;
      const size_t take = static_cast<size_t>(std::min<int64_t>(count, static_cast<int64_t>(FLength - FPos)));
      data.Write(FBuffer.data() + FPos, take);
      FPos += take;
      count -= static_cast<int64_t>(take);
    }
    return true;
  }

  // Reads and drops everything until the peer closes, the bound passes or the read fails otherwise.
  void DrainUntilClosed() {
    DWORD error = 0;
    while (Fill(error)) {
    }
  }

 private:
  bool Fill(DWORD& error) {
    if (FBuffer.empty()) FBuffer.resize(kIPCChunkSize);
    DWORD got = 0;
    if (!FIo.ReadSome(FBuffer.data(), FBuffer.size(), got, error)) return false;
    FPos = 0;
    FLength = got;
    return true;
  }

  TPipeIo& FIo;
  std::vector<uint8_t> FBuffer;
  size_t FPos = 0;
  size_t FLength = 0;
};

// Writes one frame: L and the ID in one write, D in one write, then the data in pieces of at most
// 65,536 bytes straight from the message buffer. With singleWrite a frame whose data fits one piece goes
// out in a single write instead; on a byte pipe the reader cannot tell the difference, and it saves two
// round trips through the system. Returns the text of the failing step, or nullptr.
const char* WriteFrame(TPipeIo& io, IMessageData* message, DWORD& error, bool singleWrite = false) {
  const std::string id = message ? message->GetID() : std::string();
  TStreamStorage* data = message ? &message->GetData() : nullptr;
  const int64_t size = data ? data->Size() : 0;
  if (data) data->SetPosition(0);

  const int64_t idLength = static_cast<int64_t>(id.size());
  if (singleWrite && size <= static_cast<int64_t>(kIPCChunkSize)) {
    std::vector<uint8_t> frame(2 * sizeof(int64_t) + id.size() + static_cast<size_t>(size));
    uint8_t* p = frame.data();
    std::memcpy(p, &idLength, sizeof idLength);
    if (!id.empty()) std::memcpy(p + sizeof idLength, id.data(), id.size());
    std::memcpy(p + sizeof idLength + id.size(), &size, sizeof size);
    if (size) std::memcpy(p + 2 * sizeof(int64_t) + id.size(), data->Memory(), static_cast<size_t>(size));
    if (!io.Write(frame.data(), frame.size(), error)) return "WriteFile failed while writing message ID";
    if (data) data->SetPosition(size);
    return nullptr;
  }

  std::vector<uint8_t> head(sizeof(int64_t) + id.size());
  std::memcpy(head.data(), &idLength, sizeof idLength);
  if (!id.empty()) std::memcpy(head.data() + sizeof idLength, id.data(), id.size());
  if (!io.Write(head.data(), head.size(), error)) return "WriteFile failed while writing message ID";
  if (!io.Write(&size, sizeof size, error)) return "WriteFile failed while writing message data size";
  for (int64_t offset = 0; offset < size;) {
    const size_t piece = static_cast<size_t>(std::min<int64_t>(size - offset, kIPCChunkSize));
    if (!io.Write(data->Memory() + offset, piece, error)) return "WriteFile failed while writing message chunk";
    offset += static_cast<int64_t>(piece);
  }
  if (data) data->SetPosition(size);
  return nullptr;
}

// Reads one frame into message. Lengths outside the bounds fail with ERROR_INVALID_DATA before anything
// is allocated for them; the data part grows only by the bytes that really arrived.
const char* ReadFrame(TFrameReader& reader, IMessageData* message, DWORD& error) {
  int64_t idLength = 0;
  if (!reader.ReadExact(&idLength, sizeof idLength, error)) return "ReadFile failed while reading message ID length";
  if (idLength < 0 || idLength > kIPCMaxMessageIdLength) {
    error = ERROR_INVALID_DATA;
    return "ReadFile failed while reading message ID length";
  }
  if (idLength > 0) {
    std::string id(static_cast<size_t>(idLength), '\0');
    if (!reader.ReadExact(id.data(), id.size(), error)) return "ReadFile failed while reading message ID";
    message->SetID(id);
  }
  int64_t size = 0;
  if (!reader.ReadExact(&size, sizeof size, error)) return "ReadFile failed while reading message data size";
  if (size < 0 || size > kIPCMaxMessageDataSize) {
    error = ERROR_INVALID_DATA;
    return "ReadFile failed while reading message data size";
  }
  if (size > 0) {
    if (!reader.Append(message->GetData(), size, error)) return "ReadFile failed while reading message data";
    message->GetData().SetPosition(0);
  }
  return nullptr;
}

std::string CurrentUserSidText() {
  HANDLE rawToken = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &rawToken)) return std::string();
  win::ScopedKernelObject token(rawToken);
  DWORD needed = 0;
  ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &needed);
  if (needed == 0) return std::string();
  std::vector<uint8_t> buffer(needed);
  if (!::GetTokenInformation(token.get(), TokenUser, buffer.data(), needed, &needed)) return std::string();
  char* text = nullptr;
  if (!::ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) return std::string();
  std::string result(text);
  ::LocalFree(text);
  return result;
}

struct LocalFreeDeleter {
  void operator()(void* p) const { ::LocalFree(p); }
};

}  // namespace

std::string IPCPipeSecurityDescriptorText() {
  const std::string user = CurrentUserSidText();
  if (user.empty()) return std::string();
  // Protected DACL: nothing inherited, so only these two may open the pipe.
  return "D:P(A;;GA;;;SY)(A;;GA;;;" + user + ")";
}

// ---- TIPCClient ----

TIPCClient::TIPCClient() = default;

TIPCClient::~TIPCClient() { DisconnectClient(); }

void TIPCClient::SetServerName(const std::string& name) {
  FServerName = name;
  FPipePath = "\\\\" + FComputerName + "\\pipe\\" + name;
}

void TIPCClient::Fail(const char* text, DWORD error) {
  FErrorDesc = text;
  FLastError = static_cast<int32_t>(error);
}

void TIPCClient::ConnectClient(DWORD timeoutMs) {
  FPipe.reset();
  FIsConnected = false;
  FErrorDesc.clear();
  FLastError = 0;
  const ULONGLONG start = ::GetTickCount64();
  for (ULONGLONG elapsed = 0; elapsed < timeoutMs; elapsed = ::GetTickCount64() - start) {
    // Overlapped, so that the exchange can be bounded.
    HANDLE h = ::CreateFileA(FPipePath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OVERLAPPED, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      FPipe.reset(h);
      FIsConnected = true;
      return;
    }
    const DWORD error = ::GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PIPE_BUSY) {
      Fail("CreateFile failed while creating new pipe handle", error);
      return;
    }
    elapsed = ::GetTickCount64() - start;
    const DWORD remaining = elapsed >= timeoutMs ? 0 : static_cast<DWORD>(timeoutMs - elapsed);
    // A wait of 0 would mean the pipe's default time-out; 1 ms is the closest to "no time left".
    if (!::WaitNamedPipeA(FPipePath.c_str(), std::max<DWORD>(remaining, 1))) {
      const DWORD waitError = ::GetLastError();
      // The open has just found the server there, only busy. A wait that then reports the pipe missing, or
      // cut short (Wine does both when many clients wait at once), says nothing new about the server: the
      // next open decides, and a server that has really gone still fails at once with error 2.
      if (error == ERROR_PIPE_BUSY && (waitError == ERROR_FILE_NOT_FOUND || waitError == kErrorHandlesClosed))
        continue;
      Fail("WaitNamedPipe failed while wating for the pipe", waitError);
      return;
    }
  }
  Fail("IPC client failed with WAIT timeout", WAIT_TIMEOUT);
}

IMessageDataPtr TIPCClient::ExecuteClientRequest(IMessageData* request) {
  FAnswerValid = false;
  FLastError = 0;
  if (!FIoEvent) FIoEvent.reset(NewIoEvent());
  TPipeIo io(FPipe.get(), FIoEvent.get(), ExchangeTimeoutMs);
  DWORD error = 0;
  if (const char* failed = WriteFrame(io, request, error)) {
    Fail(failed, error);
    return IMessageDataPtr();
  }
  IMessageDataPtr answer = CreateMessageData();
  TFrameReader reader(io);
  if (const char* failed = ReadFrame(reader, answer.get(), error)) {
    Fail(failed, error);
    return answer;
  }
  answer->GetData().SetPosition(0);
  FAnswerValid = true;
  return answer;
}

void TIPCClient::DisconnectClient() {
  if (!FPipe.valid()) return;
  {
    if (!FIoEvent) FIoEvent.reset(NewIoEvent());
    TPipeIo io(FPipe.get(), FIoEvent.get(), kEndMarkerWaitMs);
    DWORD ignored;
    io.Write(&kEndMarker, sizeof kEndMarker, ignored);
  }
  FPipe.reset();
  FIsConnected = false;
}

IMessageDataPtr TIPCClient::ExecuteConnectedRequest(IMessageData* request, DWORD timeoutMs) {
  ConnectClient(timeoutMs);
  IMessageDataPtr answer = ExecuteClientRequest(request);
  DisconnectClient();
  return answer;
}

// ---- TIPCServer ----

// What the listening thread and its tasks share with the server. The thread holds its own reference, so
// it can finish after the server has let go.
struct TListeningContext {
  std::string PipePath;
  TIPCRequestHandler Handler;
  DWORD ExchangeTimeoutMs = kIPCExchangeTimeoutMs;
  int WorkerMinimum = 20;
  win::ScopedKernelObject StopEvent;     // manual-reset: seen by the thread and by every task
  win::ScopedKernelObject StartedEvent;  // set once the first instance exists, or the thread gave up
  std::atomic<int> Accepted{0};
  std::mutex ErrorLock;
  std::string ListenError;
};

namespace {

// One accepted connection: read the request, run the handler, write the answer, close.
class TTask : public TWorkerThreadJob {
 public:
  TTask(win::ScopedFile pipe, std::shared_ptr<TListeningContext> context)
      : FPipe(std::move(pipe)), FContext(std::move(context)) {}

  void Execute() override {
    try {
      Serve();
    } catch (...) {
      // A failing handler ends this connection without an answer; the client sees a read failure.
    }
    Close();
  }

 private:
  void Serve() {
    // The client's request and, separately, the answer are each bounded; the handler's own run is not,
    // because it is this program's work and not the peer's.
    DWORD error = 0;
    win::ScopedKernelObject event(NewIoEvent());
    IMessageDataPtr request = CreateMessageData();
    {
      TPipeIo io(FPipe.get(), event.get(), FContext->ExchangeTimeoutMs, FContext->StopEvent.get());
      TFrameReader reader(io);
      if (ReadFrame(reader, request.get(), error)) return;
    }
    IMessageDataPtr answer = CreateMessageData();
    FContext->Handler(request.get(), answer.get());
    answer->GetData().SetPosition(0);
    TPipeIo io(FPipe.get(), event.get(), FContext->ExchangeTimeoutMs, FContext->StopEvent.get());
    if (WriteFrame(io, answer.get(), error, /*singleWrite=*/true)) return;
    // Wait until the client has taken the answer: it then sends its end marker and closes. Disconnecting
    // earlier would throw away answer bytes still in the pipe.
    TFrameReader(io).DrainUntilClosed();
    if (::WaitForSingleObject(FContext->StopEvent.get(), 0) == WAIT_OBJECT_0) {
      // Stopped while the answer was still unread, as when the request itself ends the program ("terminate"
      // closes the module's owner): the client gets a short while to take it instead of losing it.
      TPipeIo grace(FPipe.get(), event.get(), kAnswerTakeOnStopMs);
      TFrameReader(grace).DrainUntilClosed();
    }
  }

  void Close() {
    if (FPipe.valid()) ::DisconnectNamedPipe(FPipe.get());
    FPipe.reset();
  }

  win::ScopedFile FPipe;
  std::shared_ptr<TListeningContext> FContext;
};

class TListeningThread {
 public:
  explicit TListeningThread(std::shared_ptr<TListeningContext> context) : FContext(std::move(context)) {}

  static unsigned __stdcall ThreadProc(void* arg) {
    std::unique_ptr<TListeningThread> self(static_cast<TListeningThread*>(arg));
    try {
      self->Run();
    } catch (const std::exception& e) {
      std::lock_guard<std::mutex> lock(self->FContext->ErrorLock);
      self->FContext->ListenError = e.what();
    } catch (...) {
    }
    ::SetEvent(self->FContext->StartedEvent.get());
    return 0;
  }

 private:
  void Run() {
    const std::string sddl = IPCPipeSecurityDescriptorText();
    PSECURITY_DESCRIPTOR rawSd = nullptr;
    if (sddl.empty() ||
        !::ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1, &rawSd, nullptr))
      throw Exception("Could not create new pipe instance.");
    std::unique_ptr<void, LocalFreeDeleter> sd(rawSd);
    // Not inheritable: programs this process starts must not hold connections of the server.
    SECURITY_ATTRIBUTES sa{sizeof sa, sd.get(), FALSE};
    win::ScopedKernelObject connectEvent(::CreateEventA(nullptr, FALSE, FALSE, nullptr));
    if (!connectEvent) throw Exception("Could not create new pipe instance.");

    TWorkerThreadPool pool(FContext->WorkerMinimum, 5);
    HANDLE stop = FContext->StopEvent.get();
    auto createInstance = [&] {
      win::ScopedFile instance(::CreateNamedPipeA(
          FContext->PipePath.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
          PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, kMaxInstances,
          kIPCPipeBufferSize, kIPCPipeBufferSize, kPipeDefaultTimeoutMs, &sa));
      if (!instance) throw Exception("Could not create new pipe instance.");
      return instance;
    };
    win::ScopedFile instance = createInstance();
    ::SetEvent(FContext->StartedEvent.get());
    while (::WaitForSingleObject(stop, 0) != WAIT_OBJECT_0) {
      OVERLAPPED ov{};
      ov.hEvent = connectEvent.get();
      bool connected = false;
      if (::ConnectNamedPipe(instance.get(), &ov)) {
        connected = true;
      } else {
        const DWORD error = ::GetLastError();
        if (error == ERROR_PIPE_CONNECTED) {
          connected = true;
        } else if (error == ERROR_IO_PENDING) {
          HANDLE handles[2] = {connectEvent.get(), stop};
          DWORD r;
          do {
            r = ::WaitForMultipleObjects(2, handles, FALSE, kConnectWaitSliceMs);
          } while (r == WAIT_TIMEOUT);
          DWORD ignored;
          if (r == WAIT_OBJECT_0) {
            connected = ::GetOverlappedResult(instance.get(), &ov, &ignored, FALSE) != FALSE;
          } else {
            ::CancelIoEx(instance.get(), &ov);
            ::GetOverlappedResult(instance.get(), &ov, &ignored, TRUE);
            ::DisconnectNamedPipe(instance.get());
            break;  // stopped, or the wait failed
          }
        }
      }
      if (!connected) {
        ::DisconnectNamedPipe(instance.get());
        instance = createInstance();
        continue;
      }
      // The next instance exists before this one is handed on. Were it created afterwards, a quick task
      // could close the only instance first; the pipe name would vanish for that moment, and clients
      // waiting for an instance would fail instead of getting the next one.
      win::ScopedFile next = createInstance();
      FContext->Accepted.fetch_add(1);
      try {
        pool.Submit(std::make_unique<TTask>(std::move(instance), FContext));
      } catch (...) {
        // No worker could be started: this connection goes unanswered, the next one may fare better.
      }
      instance = std::move(next);
    }
    // Destroying the pool waits for running tasks; they abandon their I/O because the stop event is set.
  }

  std::shared_ptr<TListeningContext> FContext;
};

}  // namespace

TIPCServer::TIPCServer() = default;

TIPCServer::~TIPCServer() {
  Stop();
  // A handler that outlasted Stop's wait may use what our owner destroys next: let it finish first.
  if (FThread) ::WaitForSingleObject(FThread.get(), INFINITE);
}

void TIPCServer::SetServerName(const std::string& name) {
  FServerName = name;
  FPipePath = "\\\\.\\pipe\\" + name;
}

void TIPCServer::Start() {
  if (!OnExecuteRequest) throw Exception("OnExecuteRequest not assigned");
  if (FListening) return;
  if (FThread) {  // an earlier listening thread that outlasted Stop's wait
    ::WaitForSingleObject(FThread.get(), INFINITE);
    FThread.reset();
  }
  auto context = std::make_shared<TListeningContext>();
  context->PipePath = FPipePath;
  context->Handler = OnExecuteRequest;
  context->ExchangeTimeoutMs = ExchangeTimeoutMs;
  context->WorkerMinimum = FWorkerMinimum;
  context->StopEvent.reset(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
  context->StartedEvent.reset(::CreateEventA(nullptr, FALSE, FALSE, nullptr));
  if (!context->StopEvent || !context->StartedEvent) throw EOSError("CreateEvent failed", ::GetLastError());

  auto* thread = new TListeningThread(context);
  const uintptr_t handle = _beginthreadex(nullptr, 0, &TListeningThread::ThreadProc, thread, 0, nullptr);
  if (handle == 0) {
    delete thread;
    throw EOSError("Could not start the listening thread", ::GetLastError());
  }
  FThread.reset(reinterpret_cast<HANDLE>(handle));
  FContext = context;
  FListening = true;
  HANDLE handles[2] = {context->StartedEvent.get(), FThread.get()};
  ::WaitForMultipleObjects(2, handles, FALSE, kServerStartWaitMs);
}

void TIPCServer::Stop() {
  if (!FListening) return;
  FListening = false;
  ::SetEvent(FContext->StopEvent.get());
  if (::WaitForSingleObject(FThread.get(), kServerStopWaitMs) == WAIT_OBJECT_0) FThread.reset();
  // Otherwise a handler is still running; the thread ends by itself once it returns, and holds its own
  // reference to everything it uses. The destructor waits for it.
}

std::string TIPCServer::ListenError() const {
  if (!FContext) return std::string();
  std::lock_guard<std::mutex> lock(FContext->ErrorLock);
  return FContext->ListenError;
}

int TIPCServer::AcceptedCount() const { return FContext ? FContext->Accepted.load() : 0; }
