// The request client: the one way a gateway provider runs an HTTP request. The provider fills the request
// message (url, accept, contenttype, specialflags) and the header lines, then calls Execute once with
// the verb and the body, and reads LastResult.
//
// Two routes. With a request handler (every provider passes the embedded server's ExecuteLocalRequest)
// the handler runs right here in the calling thread. Without one, the request message goes over a named
// pipe to the local server program and the answer message comes back the same way; when nothing answers,
// the result is -2 with a fixed explanation.
//
// A client is built for one request: Execute writes "methode" into the request message, and the message
// refuses a second value of the same name, so a second Execute on the same client raises.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ipc/UIPC.h"
#include "ipc/UMessageData.h"
#include "request/UTransportOutcome.h"
#include "util/Ustrutils.h"

// The pipe the named-pipe route addresses when nothing else is set: the local server's service name,
// which the embedded server module listens under as well.
constexpr const char* kLocalServerPipeName = "ZUZIRAVEV001";

struct TRAClientResult {
  int32_t ResultCode = 0;
  std::string ErrorMessage;
  std::string Data;
  // What became of the request (read from "transport"): never sent, sent without a whole answer, or
  // answered. A local server out of reach on the pipe route counts as sent without an answer, since the
  // pipe cannot tell how far the request came.
  TTransportOutcome Transport = TTransportOutcome::NotSent;
  // The answer's Retry-After in seconds ("retryafter"), -1 without one.
  int32_t RetryAfterSeconds = -1;
};

// A request handler: fills the (empty) response from the request, in the calling thread.
using TRAExecuteRequest = std::function<void(IMessageData* request, IMessageData* response)>;

class TRAClient {
 public:
  explicit TRAClient(TRAExecuteRequest onExecuteRequest = nullptr);
  ~TRAClient();
  TRAClient(const TRAClient&) = delete;
  TRAClient& operator=(const TRAClient&) = delete;

  // Extra request headers, one "name=value" line each; the value may itself contain "=".
  TStringList& Headers() { return *FHeaders; }
  // The request message: a new reference to the same object on every call.
  IMessageDataPtr Request() const { return FRequest; }

  // Runs the request once. On the in-process route response receives the response message; on the pipe
  // route the answer message, or nothing when none came back.
  void Execute(const std::string& methode, const std::string& content, IMessageDataPtr& response);

  const TRAClientResult& LastResult() const { return FLastResult; }

  // Only chooses the wording of the pipe route's "nobody answered" result.
  bool Embedded = false;

  // The pipe client of the named-pipe route, e.g. to choose another server name.
  TIPCClient& IPCClient() { return *FIPCClient; }

  // How long the pipe route waits for the server's pipe to become available.
  static constexpr DWORD kConnectTimeoutMs = 5000;

 private:
  void ReadResult(IMessageData* response);

  std::unique_ptr<TStringList> FHeaders;
  std::unique_ptr<TIPCClient> FIPCClient;
  IMessageDataPtr FRequest;
  TRAClientResult FLastResult;
  TRAExecuteRequest FOnExecuteRequest;
};
