// Messages between processes over named pipes: one request and one answer per connection.
//
// Frame (requests and answers alike, little-endian):
//   L (int64)  length of the message ID      | the ID, 8-bit, no terminator
//   D (int64)  length of the data part       | the data part: the message buffer exactly as it is
// Data travels in pieces of at most 65,536 bytes. A client that disconnects writes the end marker, 8 bytes
// of 0xFF, and closes its end.
//
// TIPCClient runs on the caller's thread (often the user-interface thread) and never raises: failures land
// in ErrorDesc and LastError, and AnswerValid says whether a complete answer arrived. Every read and write
// is overlapped and the whole exchange after the connect is bounded by ExchangeTimeoutMs, so a server that
// accepts and never answers, or never reads, cannot hang the caller; the step that ran out reports its own
// text with code 258 (WAIT_TIMEOUT).
//
// TIPCServer accepts connections on a listening thread and runs each one as a TTask on a pool of 20
// workers. Pipe instances admit only the current user and SYSTEM and refuse remote clients, because the
// handlers behind them perform HTTP requests and write files. Frames from a client are untrusted: a
// negative length, an ID above kIPCMaxMessageIdLength, a data part above kIPCMaxMessageDataSize, a
// client that stops half way, or an exchange that outlasts ExchangeTimeoutMs ends that connection without
// an answer; nothing is allocated for a length before its bytes have arrived, and other clients are
// served on. Stop ends the listening thread without TerminateThread: the thread waits on its stop event
// together with the pending connect, and tasks abandon their I/O when it is signalled.
#pragma once

#include <windows.h>
#include <objbase.h>  // ScopedWin.h uses the COM init calls, which the lean Windows header leaves out

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ipc/UMessageData.h"
#include "util/ScopedWin.h"

// Bounds on what a peer may announce in a frame.
constexpr int64_t kIPCMaxMessageIdLength = 64 * 1024;
constexpr int64_t kIPCMaxMessageDataSize = 64 * 1024 * 1024;
// Whole exchange after the connect (client) or after accepting (server), in milliseconds.
constexpr DWORD kIPCExchangeTimeoutMs = 30000;
// Largest piece of a data part in one read or write.
constexpr size_t kIPCChunkSize = 65536;
// Buffer sizes of the server's pipe instances.
constexpr DWORD kIPCPipeBufferSize = 16384;

// The request handler: fills the (empty) answer from the request. Called on worker threads.
using TIPCRequestHandler = std::function<void(IMessageData* request, IMessageData* response)>;

class TIPCClient {
 public:
  TIPCClient();
  ~TIPCClient();
  TIPCClient(const TIPCClient&) = delete;
  TIPCClient& operator=(const TIPCClient&) = delete;

  const std::string& ServerName() const { return FServerName; }
  void SetServerName(const std::string& name);  // the path becomes \\<ComputerName>\pipe\<name>
  const std::string& ComputerName() const { return FComputerName; }
  const std::string& PipePath() const { return FPipePath; }

  const std::string& ErrorDesc() const { return FErrorDesc; }
  int32_t LastError() const { return FLastError; }
  bool IsConnected() const { return FIsConnected; }
  bool AnswerValid() const { return FAnswerValid; }

  // Bound of the exchange after the connect; tests shorten it.
  DWORD ExchangeTimeoutMs = kIPCExchangeTimeoutMs;

  void ConnectClient(DWORD timeoutMs);
  // The answer, or none when the request could not be sent. An answer that arrived only in part is
  // handed out too, with AnswerValid false.
  IMessageDataPtr ExecuteClientRequest(IMessageData* request);
  void DisconnectClient();
  // Connect, exchange and disconnect, the disconnect in every case.
  IMessageDataPtr ExecuteConnectedRequest(IMessageData* request, DWORD timeoutMs);

 private:
  void Fail(const char* text, DWORD error);

  std::string FPipePath;
  std::string FErrorDesc;
  int32_t FLastError = 0;
  std::string FServerName;
  win::ScopedFile FPipe;
  win::ScopedKernelObject FIoEvent;  // completions of the overlapped reads and writes
  bool FIsConnected = false;
  bool FAnswerValid = false;
  std::string FComputerName = ".";
};

struct TListeningContext;

class TIPCServer {
 public:
  TIPCServer();
  // Stops the server. If a handler is still running after Stop's wait, waits for it to finish, because
  // the handler may use objects that are destroyed right after the server.
  ~TIPCServer();
  TIPCServer(const TIPCServer&) = delete;
  TIPCServer& operator=(const TIPCServer&) = delete;

  const std::string& ServerName() const { return FServerName; }
  void SetServerName(const std::string& name);  // the path becomes \\.\pipe\<name>
  const std::string& PipePath() const { return FPipePath; }
  bool Listening() const { return FListening; }

  // Must be set before Start.
  TIPCRequestHandler OnExecuteRequest;
  // Bound of one connection from accepting to closing; tests shorten it.
  DWORD ExchangeTimeoutMs = kIPCExchangeTimeoutMs;

  // Raises Exception "OnExecuteRequest not assigned" without a handler. Returns once the first pipe
  // instance exists (at most 3000 ms).
  void Start();
  // Ends the listening thread: waits up to 3000 ms for it. Does nothing when not listening.
  void Stop();

  // "Could not create new pipe instance." once the listening thread has ended for that reason; else empty.
  std::string ListenError() const;
  // Connections accepted and handed to a task since Start (for monitoring and tests).
  int AcceptedCount() const;

 private:
  std::string FPipePath;
  bool FListening = false;
  std::string FServerName;
  int FWorkerMinimum = 20;
  std::shared_ptr<TListeningContext> FContext;  // shared with the listening thread
  win::ScopedKernelObject FThread;
};

// The DACL of the server's pipe instances as SDDL: full access for SYSTEM and for the user of this process.
// Empty when the user's identity cannot be read.
std::string IPCPipeSecurityDescriptorText();
