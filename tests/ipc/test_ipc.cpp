#include <gtest/gtest.h>

#include <aclapi.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ipc/UIPC.h"
#include "support/TestSupport.h"
#include "util/Exceptions.h"

using testing_support::Hex;

namespace {

std::string UniquePipeName() {
  static std::atomic<int> counter{0};
  return "smsipctest_" + std::to_string(::GetCurrentProcessId()) + "_" + std::to_string(counter++);
}

std::string I64(int64_t v) { return std::string(reinterpret_cast<const char*>(&v), 8); }

std::string Frame(const std::string& id, const std::string& data) {
  return I64(static_cast<int64_t>(id.size())) + id + I64(static_cast<int64_t>(data.size())) + data;
}

std::string Bytes(IMessageData* m) {
  TStreamStorage& d = m->GetData();
  return std::string(reinterpret_cast<const char*>(d.Memory()), static_cast<size_t>(d.Size()));
}

// One hand-driven pipe instance on a thread of its own, to play a peer that misbehaves. In message mode
// every write of the client arrives as one message, so the pieces a client writes can be seen.
class RawServer {
 public:
  using Script = std::function<void(HANDLE pipe)>;
  RawServer(const std::string& name, bool messageMode, DWORD bufferSize, Script script)
      : FPipe(::CreateNamedPipeA(("\\\\.\\pipe\\" + name).c_str(), PIPE_ACCESS_DUPLEX,
                                 messageMode ? PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE : PIPE_TYPE_BYTE, 1,
                                 bufferSize, bufferSize, 0, nullptr)) {
    EXPECT_TRUE(FPipe.valid());
    FThread = std::thread([this, script] {
      if (::ConnectNamedPipe(FPipe.get(), nullptr) || ::GetLastError() == ERROR_PIPE_CONNECTED) script(FPipe.get());
      ::FlushFileBuffers(FPipe.get());  // the client takes what was written before the pipe is cut
      ::DisconnectNamedPipe(FPipe.get());
    });
  }
  ~RawServer() {
    Release.reset();  // a script waiting for the test to finish may go on
    if (FThread.joinable()) FThread.join();
  }
  // Set by the destructor; scripts that must keep the connection open wait on it.
  struct Gate {
    win::ScopedKernelObject Event{::CreateEventA(nullptr, TRUE, FALSE, nullptr)};
    void reset() { ::SetEvent(Event.get()); }
    void wait() { ::WaitForSingleObject(Event.get(), 20000); }
  } Release;

 private:
  win::ScopedFile FPipe;
  std::thread FThread;
};

// Blocking reads of one message or piece; empty when the other side has gone.
std::string ReadPiece(HANDLE pipe) {
  std::string buffer(1 << 17, '\0');
  DWORD got = 0;
  if (!::ReadFile(pipe, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) &&
      ::GetLastError() != ERROR_MORE_DATA)
    return std::string();
  return buffer.substr(0, got);
}

void WriteRaw(HANDLE pipe, const std::string& bytes) {
  DWORD written = 0;
  EXPECT_TRUE(::WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
}

// A raw client: connects, sends bytes, and reads whatever comes back until the server closes or the
// bound passes. closedBy tells whether the server closed the connection.
struct RawClientResult {
  std::string received;
  bool closedByServer = false;
};
RawClientResult RawExchange(const std::string& name, const std::string& bytes, bool hangUpAfterSending,
                            DWORD boundMs = 10000) {
  RawClientResult result;
  const std::string path = "\\\\.\\pipe\\" + name;
  EXPECT_TRUE(::WaitNamedPipeA(path.c_str(), 5000));
  win::ScopedFile pipe(::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_OVERLAPPED, nullptr));
  EXPECT_TRUE(pipe.valid());
  if (!pipe) return result;
  win::ScopedKernelObject event(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
  OVERLAPPED ov{};
  ov.hEvent = event.get();
  DWORD n = 0;
  if (!::WriteFile(pipe.get(), bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, &ov) &&
      ::GetLastError() == ERROR_IO_PENDING)
    ::GetOverlappedResult(pipe.get(), &ov, &n, TRUE);
  if (hangUpAfterSending) return result;
  const ULONGLONG deadline = ::GetTickCount64() + boundMs;
  for (;;) {
    char buffer[4096];
    ov = OVERLAPPED{};
    ov.hEvent = event.get();
    ::ResetEvent(event.get());
    BOOL ok = ::ReadFile(pipe.get(), buffer, sizeof buffer, nullptr, &ov);
    if (!ok && ::GetLastError() == ERROR_IO_PENDING) {
      const ULONGLONG now = ::GetTickCount64();
      if (::WaitForSingleObject(event.get(), now >= deadline ? 0 : static_cast<DWORD>(deadline - now)) != WAIT_OBJECT_0) {
        ::CancelIoEx(pipe.get(), &ov);
        ::GetOverlappedResult(pipe.get(), &ov, &n, TRUE);
        return result;  // the server kept the connection open
      }
      ok = TRUE;
    }
    if (!ok || !::GetOverlappedResult(pipe.get(), &ov, &n, FALSE) || n == 0) {
      result.closedByServer = true;
      return result;
    }
    result.received.append(buffer, n);
  }
}

// An echo server: the answer carries the request's ID and its "text" reversed as "reply".
struct EchoServer {
  TIPCServer server;
  std::atomic<int> calls{0};
  std::atomic<bool> fail{false};
  explicit EchoServer(DWORD exchangeTimeoutMs = kIPCExchangeTimeoutMs) {
    server.SetServerName(UniquePipeName());
    server.ExchangeTimeoutMs = exchangeTimeoutMs;
    server.OnExecuteRequest = [this](IMessageData* request, IMessageData* response) {
      ++calls;
      if (fail) throw Exception("handler failed");
      std::u16string text = request->GetData().ReadString(u"text");
      std::u16string reversed(text.rbegin(), text.rend());
      response->SetID(request->GetID());
      response->GetData().WriteString(u"reply", reversed);
      response->GetData().WriteInteger(u"size", static_cast<int32_t>(request->GetData().Size()));
    };
    server.Start();
  }
};

IMessageDataPtr TextRequest(const std::string& id, const std::u16string& text) {
  IMessageDataPtr m = CreateMessageData();
  m->SetID(id);
  m->GetData().WriteString(u"text", text);
  return m;
}

}  // namespace

// The client's frames, piece by piece as they cross the pipe, and the end marker on disconnect.
TEST(IPCClient, WritesFramesInPiecesAndTheEndMarker) {
  struct Case {
    const char* what;
    std::string id;
    size_t dataBytes;
    std::vector<size_t> dataPieces;
  } cases[] = {
      {"empty request", "", 0, {}},
      {"70,000-byte data part", "42", 70000, {65536, 4464}},
  };
  for (const auto& c : cases) {
    const std::string name = UniquePipeName();
    IMessageDataPtr request = CreateMessageData();
    request->SetID(c.id);
    if (c.dataBytes) request->GetData().WriteString(u"d", std::u16string((c.dataBytes - 14) / 2, u'\u00E9'));
    ASSERT_EQ(request->GetData().Size(), static_cast<int64_t>(c.dataBytes));
    const std::string answerData(100000, 'a');

    std::vector<std::string> pieces;
    {
      RawServer server(name, true, 1 << 20, [&](HANDLE pipe) {
        pieces.push_back(ReadPiece(pipe));
        pieces.push_back(ReadPiece(pipe));
        for (size_t p : c.dataPieces) {
          (void)p;
          pieces.push_back(ReadPiece(pipe));
        }
        WriteRaw(pipe, Frame("7", answerData));
        for (std::string piece; !(piece = ReadPiece(pipe)).empty();) pieces.push_back(piece);
      });
      TIPCClient client;
      client.SetServerName(name);
      IMessageDataPtr answer = client.ExecuteConnectedRequest(request.get(), 5000);
      ASSERT_TRUE(answer) << c.what;
      EXPECT_TRUE(client.AnswerValid()) << c.what << client.ErrorDesc();
      EXPECT_EQ(answer->GetID(), "7");
      EXPECT_EQ(Bytes(answer.get()), answerData);
      EXPECT_EQ(answer->GetData().Position(), 0);
      EXPECT_FALSE(client.IsConnected());
    }
    const std::string requestBytes = Bytes(request.get());
    std::vector<std::string> expected = {I64(static_cast<int64_t>(c.id.size())) + c.id,
                                         I64(static_cast<int64_t>(c.dataBytes))};
    size_t offset = 0;
    for (size_t p : c.dataPieces) {
      expected.push_back(requestBytes.substr(offset, p));
      offset += p;
    }
    expected.push_back(std::string(8, '\xFF'));
    ASSERT_EQ(pieces.size(), expected.size()) << c.what;
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_TRUE(pieces[i] == expected[i]) << c.what << " piece " << i;
  }
  // The empty request in full: 16 zero bytes.
  EXPECT_EQ(Hex(Frame("", "")), "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
}

TEST(IPCClient, MissingServerFailsAtOnce) {
  TIPCClient client;
  client.SetServerName(UniquePipeName());
  EXPECT_EQ(client.PipePath(), "\\\\.\\pipe\\" + client.ServerName());
  const ULONGLONG start = ::GetTickCount64();
  client.ConnectClient(5000);
  EXPECT_LT(::GetTickCount64() - start, 2000u);
  EXPECT_FALSE(client.IsConnected());
  EXPECT_EQ(client.ErrorDesc(), "WaitNamedPipe failed while wating for the pipe");
  EXPECT_EQ(client.LastError(), 2);

  IMessageDataPtr request = TextRequest("1", u"hello");
  IMessageDataPtr answer = client.ExecuteConnectedRequest(request.get(), 5000);
  EXPECT_FALSE(answer);
  EXPECT_FALSE(client.AnswerValid());
  EXPECT_EQ(client.ErrorDesc(), "WriteFile failed while writing message ID");
  EXPECT_EQ(client.LastError(), ERROR_INVALID_HANDLE);

  client.ConnectClient(0);
  EXPECT_EQ(client.ErrorDesc(), "IPC client failed with WAIT timeout");
  EXPECT_EQ(client.LastError(), 258);
}

TEST(IPCServer, AnswersRequestsAndAFailingHandlerClosesWithoutAnswer) {
  EchoServer echo;
  ASSERT_TRUE(echo.server.Listening());
  TIPCClient client;
  client.SetServerName(echo.server.ServerName());

  IMessageDataPtr answer = client.ExecuteConnectedRequest(TextRequest("12", u"abc\u00FC").get(), 5000);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(client.AnswerValid());
  EXPECT_EQ(client.ErrorDesc(), "");
  EXPECT_EQ(answer->GetID(), "12");
  EXPECT_EQ(answer->GetData().ReadString(u"reply"), u"\u00FCcba");

  // The empty request is answered like any other.
  IMessageDataPtr empty = CreateMessageData();
  answer = client.ExecuteConnectedRequest(empty.get(), 5000);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(client.AnswerValid());
  EXPECT_EQ(answer->GetID(), "");
  EXPECT_EQ(answer->GetData().ReadInteger(u"size"), 0);

  echo.fail = true;
  answer = client.ExecuteConnectedRequest(TextRequest("13", u"x").get(), 5000);
  EXPECT_TRUE(answer);  // created before the read failed
  EXPECT_FALSE(client.AnswerValid());
  EXPECT_EQ(client.ErrorDesc(), "ReadFile failed while reading message ID length");
  EXPECT_NE(client.LastError(), 0);

  echo.fail = false;
  answer = client.ExecuteConnectedRequest(TextRequest("14", u"xy").get(), 5000);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->GetData().ReadString(u"reply"), u"yx");
}

TEST(IPCServer, TwentyFiveConcurrentClientsAreAllAnswered) {
  EchoServer echo;
  constexpr int kClients = 25;
  std::vector<std::u16string> replies(kClients);
  std::vector<std::string> ids(kClients), errors(kClients);
  std::vector<std::thread> threads;
  for (int i = 0; i < kClients; ++i)
    threads.emplace_back([&, i] {
      TIPCClient client;
      client.SetServerName(echo.server.ServerName());
      std::u16string text = u"client ";
      for (char ch : std::to_string(i)) text += static_cast<char16_t>(ch);
      text += std::u16string(static_cast<size_t>(i) * 3000, u'#');  // some need several pieces
      IMessageDataPtr answer = client.ExecuteConnectedRequest(TextRequest(std::to_string(i), text).get(), 20000);
      errors[i] = client.ErrorDesc();
      if (answer && client.AnswerValid()) {
        ids[i] = answer->GetID();
        replies[i] = answer->GetData().ReadString(u"reply");
      }
    });
  for (auto& t : threads) t.join();
  for (int i = 0; i < kClients; ++i) {
    std::u16string text = u"client ";
    for (char ch : std::to_string(i)) text += static_cast<char16_t>(ch);
    text += std::u16string(static_cast<size_t>(i) * 3000, u'#');
    EXPECT_EQ(ids[i], std::to_string(i)) << errors[i];
    EXPECT_TRUE(replies[i] == std::u16string(text.rbegin(), text.rend())) << "client " << i;
  }
  EXPECT_EQ(echo.calls.load(), kClients);
}

TEST(IPCServer, StartNeedsAHandlerAndStopIsIdempotent) {
  TIPCServer bare;
  bare.SetServerName(UniquePipeName());
  EXPECT_EQ(bare.PipePath(), "\\\\.\\pipe\\" + bare.ServerName());
  try {
    bare.Start();
    FAIL() << "no error";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "OnExecuteRequest not assigned");
  }
  EXPECT_FALSE(bare.Listening());
  bare.Stop();

  EchoServer echo;
  echo.server.Stop();
  EXPECT_FALSE(echo.server.Listening());
  echo.server.Stop();
  TIPCClient client;
  client.SetServerName(echo.server.ServerName());
  client.ConnectClient(1000);
  EXPECT_FALSE(client.IsConnected());  // no instance is left behind
  EXPECT_EQ(client.LastError(), 2);
}

// Frames from a client are untrusted: each of these ends that connection without an answer, and the
// server goes on serving.
TEST(IPCServer, HostileFramesCloseTheConnectionWithoutAnswer) {
  EchoServer echo(/*exchangeTimeoutMs=*/1500);
  const std::string name = echo.server.ServerName();
  struct Case {
    const char* what;
    std::string bytes;
    bool hangUp;
  } cases[] = {
      {"negative ID length", I64(-1) + I64(0), false},
      {"ID longer than 64 KiB", I64(kIPCMaxMessageIdLength + 1) + std::string(100, 'x'), false},
      {"negative data length", I64(0) + I64(-5), false},
      {"data length beyond the bound", I64(0) + I64(int64_t(1) << 40) + std::string(100, 'x'), false},
      {"half a frame, then hang up", I64(2) + "ab" + I64(100) + std::string(50, 'x'), true},
      {"half a frame, then silence", I64(2) + "ab" + I64(100) + std::string(50, 'x'), false},
      {"only part of L", std::string(5, '\0'), false},
  };
  for (const auto& c : cases) {
    const ULONGLONG start = ::GetTickCount64();
    RawClientResult r = RawExchange(name, c.bytes, c.hangUp);
    if (!c.hangUp) {
      EXPECT_TRUE(r.closedByServer) << c.what;
      EXPECT_EQ(r.received, "") << c.what;
      EXPECT_LT(::GetTickCount64() - start, 8000u) << c.what;
    }
    // The server is still there for a well-behaved client, and never ran the handler for the bad one.
    TIPCClient client;
    client.SetServerName(name);
    IMessageDataPtr answer = client.ExecuteConnectedRequest(TextRequest("1", u"ok").get(), 5000);
    ASSERT_TRUE(answer) << c.what;
    EXPECT_TRUE(client.AnswerValid()) << c.what << ": " << client.ErrorDesc();
    EXPECT_EQ(answer->GetData().ReadString(u"reply"), u"ko") << c.what;
  }
  EXPECT_EQ(echo.calls.load(), static_cast<int>(std::size(cases)));
}

// Answers from a server are untrusted as well, and a server that stops talking does not hang the client.
TEST(IPCClient, BadOrMissingAnswersFailTheStepThatMetThem) {
  constexpr int32_t kClosed = -1;
  struct Case {
    const char* what;
    std::string answer;  // written after the request has been read
    bool neverRead;      // the server does not even read the request
    std::string request;
    const char* error;
    int32_t code;
    size_t dataArrived;
  } cases[] = {
      {"negative ID length", I64(-1) + I64(0), false, "", "ReadFile failed while reading message ID length",
       ERROR_INVALID_DATA, 0},
      {"ID longer than 64 KiB", I64(kIPCMaxMessageIdLength + 1), false, "",
       "ReadFile failed while reading message ID length", ERROR_INVALID_DATA, 0},
      {"ID cut short", I64(4) + "ab", false, "", "ReadFile failed while reading message ID", kClosed, 0},
      {"negative data length", I64(0) + I64(-1), false, "", "ReadFile failed while reading message data size",
       ERROR_INVALID_DATA, 0},
      {"data length beyond the bound", I64(0) + I64(kIPCMaxMessageDataSize + 1), false, "",
       "ReadFile failed while reading message data size", ERROR_INVALID_DATA, 0},
      {"data cut short", I64(0) + I64(100) + std::string(40, 'd'), false, "",
       "ReadFile failed while reading message data", kClosed, 40},
      {"no answer at all", "", false, "", "ReadFile failed while reading message ID length", WAIT_TIMEOUT, 0},
      {"request never read", "", true, std::string(300000, 'r'), "WriteFile failed while writing message chunk",
       WAIT_TIMEOUT, 0},
  };
  for (const auto& c : cases) {
    const std::string name = UniquePipeName();
    const bool hangs = c.answer.empty();
    RawServer* serverPtr = nullptr;
    RawServer server(name, false, 4096, [&](HANDLE pipe) {
      if (!c.neverRead) {
        int64_t head[2];
        DWORD got = 0;
        ::ReadFile(pipe, head, sizeof head, &got, nullptr);
      }
      if (!hangs) {
        WriteRaw(pipe, c.answer);
        return;  // the connection closes: the rest never comes
      }
      while (!serverPtr) std::this_thread::yield();
      serverPtr->Release.wait();
    });
    serverPtr = &server;
    TIPCClient client;
    client.SetServerName(name);
    client.ExchangeTimeoutMs = 500;
    IMessageDataPtr request = CreateMessageData();
    if (!c.request.empty()) request->GetData().LoadFromBytes(c.request.data(), c.request.size());
    const ULONGLONG start = ::GetTickCount64();
    IMessageDataPtr answer = client.ExecuteConnectedRequest(request.get(), 5000);
    EXPECT_LT(::GetTickCount64() - start, 5000u) << c.what;
    EXPECT_FALSE(client.AnswerValid()) << c.what;
    EXPECT_EQ(client.ErrorDesc(), c.error) << c.what;
    if (c.code == kClosed) {
      // The platform's word for a peer that went away: broken pipe, or not connected after a disconnect.
      EXPECT_TRUE(client.LastError() == ERROR_BROKEN_PIPE || client.LastError() == ERROR_PIPE_NOT_CONNECTED)
          << c.what << ": " << client.LastError();
    } else {
      EXPECT_EQ(client.LastError(), c.code) << c.what;
    }
    EXPECT_EQ(answer ? answer->GetData().Size() : 0, static_cast<int64_t>(c.dataArrived)) << c.what;
  }
}

// Only this user and SYSTEM may open the server's pipe, and remote clients are refused.
TEST(IPCServer, PipeAdmitsOnlyThisUserAndSystem) {
  const std::string sddl = IPCPipeSecurityDescriptorText();
  ASSERT_EQ(sddl.rfind("D:P(A;;GA;;;SY)(A;;GA;;;S-1-5-", 0), 0u) << sddl;

  EchoServer echo;
  const std::string path = "\\\\.\\pipe\\" + echo.server.ServerName();
  ASSERT_TRUE(::WaitNamedPipeA(path.c_str(), 5000));
  win::ScopedFile pipe(::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE | READ_CONTROL, 0, nullptr,
                                     OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(pipe.valid()) << ::GetLastError();
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  ASSERT_EQ(::GetSecurityInfo(pipe.get(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                              nullptr, &sd),
            static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_NE(dacl, nullptr);  // a null DACL would admit everybody
  EXPECT_EQ(dacl->AceCount, 2);
  ::LocalFree(sd);
  WriteRaw(pipe.get(), Frame("", "") + I64(-1));
}

// Stop ends the listening thread by itself: a task stuck on a silent client gives up its I/O at once.
TEST(IPCServer, StopEndsPromptlyWhileAClientSaysNothing) {
  EchoServer echo;  // the default 30 s exchange bound
  const std::string path = "\\\\.\\pipe\\" + echo.server.ServerName();
  ASSERT_TRUE(::WaitNamedPipeA(path.c_str(), 5000));
  win::ScopedFile silent(::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                                       nullptr));
  ASSERT_TRUE(silent.valid());
  ASSERT_TRUE(testing_support::WaitFor([&] { return echo.server.AcceptedCount() == 1; }, 5000));
  const ULONGLONG start = ::GetTickCount64();
  echo.server.Stop();
  EXPECT_LT(::GetTickCount64() - start, 2500u);
  EXPECT_EQ(echo.calls.load(), 0);
}

// A stop that comes while an answer waits unread in the pipe, as when the request itself ends the serving
// program: the client still takes the whole answer instead of finding the pipe cut.
TEST(IPCServer, StopLetsTheClientTakeAnAnswerAlreadyWritten) {
  EchoServer echo;
  const std::string path = "\\\\.\\pipe\\" + echo.server.ServerName();
  ASSERT_TRUE(::WaitNamedPipeA(path.c_str(), 5000));
  win::ScopedFile pipe(::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                                     nullptr));
  ASSERT_TRUE(pipe.valid());
  IMessageDataPtr request = TextRequest("7", u"abc");
  WriteRaw(pipe.get(), Frame("7", Bytes(request.get())));
  DWORD waiting = 0;
  ASSERT_TRUE(testing_support::WaitFor([&] {
    return ::PeekNamedPipe(pipe.get(), nullptr, 0, nullptr, &waiting, nullptr) && waiting > 0;
  }, 5000)) << "the answer is in the pipe";
  std::thread stopper([&] { echo.server.Stop(); });
  ASSERT_TRUE(testing_support::WaitFor([&] { return !echo.server.Listening(); }, 5000));
  std::string answer;
  while (answer.size() < 16) {
    const std::string piece = ReadPiece(pipe.get());
    if (piece.empty()) break;
    answer += piece;
  }
  WriteRaw(pipe.get(), I64(-1));  // the client's end marker; then it hangs up
  pipe.reset();
  stopper.join();
  ASSERT_GE(answer.size(), 16u) << "the pipe was cut before the answer was read";
  EXPECT_EQ(answer.substr(0, 9), I64(1) + "7");
}

// A handler that outlasts Stop's wait: Stop returns after its bound, the thread finishes by itself once
// the handler returns, and the server's destruction waits for that.
TEST(IPCServer, HandlerOutlastingStopIsWaitedForOnDestruction) {
  win::ScopedKernelObject release(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
  std::atomic<bool> entered{false}, finished{false};
  auto server = std::make_unique<TIPCServer>();
  server->SetServerName(UniquePipeName());
  server->OnExecuteRequest = [&](IMessageData*, IMessageData* response) {
    entered = true;
    ::WaitForSingleObject(release.get(), 20000);
    response->GetData().WriteInteger(u"late", 1);
    finished = true;
  };
  server->Start();
  std::thread caller([&] {
    TIPCClient client;
    client.SetServerName(server->ServerName());
    client.ExecuteConnectedRequest(CreateMessageData().get(), 5000);
  });
  ASSERT_TRUE(testing_support::WaitFor([&] { return entered.load(); }, 5000));
  const ULONGLONG start = ::GetTickCount64();
  server->Stop();
  const ULONGLONG stopped = ::GetTickCount64() - start;
  EXPECT_GE(stopped, 2900u);
  EXPECT_LT(stopped, 6000u);
  EXPECT_FALSE(server->Listening());
  EXPECT_FALSE(finished.load());
  ::SetEvent(release.get());
  server.reset();
  EXPECT_TRUE(finished.load());
  caller.join();
}

TEST(IPCServer, InstanceThatCannotBeCreatedEndsTheListeningThread) {
  TIPCServer server;
  server.SetServerName(std::string(400, 'n'));  // longer than a pipe name may be
  server.OnExecuteRequest = [](IMessageData*, IMessageData*) {};
  const ULONGLONG start = ::GetTickCount64();
  server.Start();
  EXPECT_LT(::GetTickCount64() - start, 2500u);  // no need to sit out the start wait
  EXPECT_TRUE(testing_support::WaitFor([&] { return !server.ListenError().empty(); }, 5000));
  EXPECT_EQ(server.ListenError(), "Could not create new pipe instance.");
  EXPECT_TRUE(server.Listening());  // until Stop
  server.Stop();
  EXPECT_FALSE(server.Listening());
}
