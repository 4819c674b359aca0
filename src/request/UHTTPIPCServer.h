// The embedded local server: turns a request message (verb, URL, headers, body, media types, flags) into
// one HTTP exchange through the REST client and writes "data", "result" and "errormessage" back.
//
// The dispatcher part below needs no module object: ExecuteLocalRequest is the in-process handler every
// gateway provider hands to its request client, and the verb workers are shared with the module's own
// pipe-service handler. Each call builds its own REST client and WinInet handles, so calls on different
// threads share nothing. No failure of an HTTP verb leaves ExecuteLocalRequest: failures come back as
// result -1 (or the HTTP status) with their text in "errormessage".
//
// A module object is the embedded server as a running service (a host creates one): it serves request
// messages on its named-pipe server "ZUZIRAVEV001" and those its plug-in scheduler produces, with its own
// handler ExecuteRequest, which adds "terminate", "running" and "plugin" and can write a GET's body into a
// file. Its members live in UHTTPIPCModule.cpp (library sms_module), so programs that only dispatch do not
// carry the pipe server and the scheduler.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ipc/UMessageData.h"
#include "request/RestClient.h"
#include "request/UTransportOutcome.h"

class TIPCServer;
class TRACron;

class TIPCDataModule {
 public:
  // The module's pipe service name.
  static constexpr const char* kServerName = "ZUZIRAVEV001";

  // A module object does nothing until Create (its creation event) has run; destruction runs its
  // destruction event. ownerWindow receives WM_CLOSE on "terminate".
  explicit TIPCDataModule(HWND ownerWindow = nullptr);
  virtual ~TIPCDataModule();
  TIPCDataModule(const TIPCDataModule&) = delete;
  TIPCDataModule& operator=(const TIPCDataModule&) = delete;

  // IPCDataModuleCreate: the scheduler (with the plug-in interface), then the pipe server, started.
  void Create();

  virtual std::string GetServerName() const { return kServerName; }
  virtual bool PlugInAPIEnabled() const { return true; }

  // The module's request handler, called by the pipe server's workers and by the scheduler.
  void ExecuteRequest(IMessageData* request, IMessageData* response);

  // Writes a GET's whole body into fileName, replacing it; any failure is swallowed (no file, no message).
  // A write that fails midway deletes what was written: a partial answer must not pass for a whole one.
  // write puts one chunk into the open file; empty means WriteFile (tests make it fail midway).
  using TChunkWriter = std::function<bool(HANDLE file, const char* data, DWORD size, DWORD& written)>;
  static void WriteResponseToFile(const std::string& fileName, const TBodyStream& body,
                                  const TChunkWriter& write = TChunkWriter());

  HWND OwnerWindow = nullptr;
  TRACron* Cron() const { return FCron.get(); }
  TIPCServer* Server() const { return FServer.get(); }

  // The fourteen verbs, in table order, compared exactly (case-sensitive) with "methode".
  static constexpr int kVerbCount = 14;
  static const char* const VerbTable[kVerbCount];
  static bool IsVerb(const std::string& methode);

  // The in-process request handler.
  static void ExecuteLocalRequest(IMessageData* request, IMessageData* response);

  // What one exchange did with its request, beyond status and body: written into the response as
  // "transport" and "retryafter", so that a sender can tell whether trying again could send twice.
  struct TExchangeFacts {
    TTransportOutcome Transport = TTransportOutcome::NotSent;
    int32_t RetryAfterSeconds = -1;
  };
  // What a dispatch step fills in; the frame writes it into the response.
  struct TFrameResult {
    int32_t Result = -1;
    std::string Data;
    std::string ErrorMessage;
    TExchangeFacts Facts;
  };
  using TDispatch = std::function<void(const std::string& methode, const std::string& url, TFrameResult& out)>;
  // The frame shared by the handlers: copies the request's identifier, reads "methode" and "url", runs the
  // dispatch, and writes "data", "result", "errormessage" in that order, also when the dispatch raises
  // (the exception then passes on).
  static void RunRequestFrame(IMessageData* request, IMessageData* response, const TDispatch& dispatch);
  // Runs "get", "post", "put", "patch", "merge" and "delete" (the verbs both handlers serve the same way);
  // false for any other name.
  static bool DispatchDataVerb(const std::string& methode, const std::string& url, IMessageData* request,
                               TFrameResult& out);

  // The verb workers. Each reads "accept", "contenttype", "headers", "specialflags" and "timeoutms" (the
  // exchange's whole time budget) from the request, runs one exchange, and returns the result (the
  // status, or -1 when none was obtained); data and errorMessage are set as the outcome says, and facts
  // (when given) what became of the request. They never raise.
  static int32_t GetWorker(const std::string& url, IMessageData* request, std::string& data,
                           std::string& errorMessage, const TResponseHandler* responseHandler = nullptr, TExchangeFacts* facts = nullptr);
  static int32_t PostWorker(const std::string& url, IMessageData* request, const std::string& content,
                            std::string& data, std::string& errorMessage, TExchangeFacts* facts = nullptr);
  static int32_t PutWorker(const std::string& url, IMessageData* request, const std::string& content,
                           std::string& data, std::string& errorMessage, TExchangeFacts* facts = nullptr);
  static int32_t PatchWorker(const std::string& url, IMessageData* request, const std::string& content,
                             std::string& data, std::string& errorMessage, TExchangeFacts* facts = nullptr);
  static int32_t MergeWorker(const std::string& url, IMessageData* request, const std::string& content,
                             std::string& data, std::string& errorMessage, TExchangeFacts* facts = nullptr);
  static int32_t DeleteWorker(const std::string& url, IMessageData* request, std::string& data,
                              std::string& errorMessage, TExchangeFacts* facts = nullptr);
  // PROPFIND, PROPPATCH, MKCOL, COPY, MOVE, LOCK, UNLOCK, REPORT; verb in upper case.
  static int32_t GeneralVerbWorker(const std::string& verb, const std::string& url, IMessageData* request,
                                   const std::string& content, std::string& data, std::string& errorMessage, TExchangeFacts* facts = nullptr);

  // The header values a request message gives its exchange: the media types ("application/json" where
  // the message names none) and the "headers" lines split into name and value at the first "=" (a line
  // without one has an empty name, which the connection leaves out).
  struct TRequestHeaders {
    std::string Accept;
    std::string ContentType;
    std::vector<std::pair<std::string, std::string>> Lines;
  };
  static TRequestHeaders ReadRequestHeaders(IMessageData* request);

  // Message values as the program's 8-bit text, Windows-1252 on every system: a request's UTF-8 bytes
  // pass through unchanged whatever the system's code page.
  static std::string ReadAnsi(IMessageData* message, std::u16string_view name);
  static void WriteAnsi(IMessageData* message, std::u16string_view name, const std::string& value);

 private:
  void IPCDataModuleDestroy();
  std::unique_ptr<TRACron> FCron;
  std::unique_ptr<TIPCServer> FServer;

  using TVerbCall = std::function<std::string(TResource& resource)>;
  static int32_t RunWorker(const std::string& url, IMessageData* request, const TVerbCall& call, std::string& data,
                           std::string& errorMessage, TExchangeFacts* facts);
};
