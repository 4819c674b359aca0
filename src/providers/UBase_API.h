// The provider job framework: a gateway call runs on a worker thread, and its outcome comes back to the
// thread that owns the access component as one plain record.
//
// Design: a provider object (derived from TBase_API) is queued together with its job record on a
// TAPIAccess. The access component wraps the provider in a TAPIWorkerThreadJob and submits it to its own
// worker pool. On the worker, the job runs the provider (Run -> CallPooled), copies the outcome to the heap
// and posts it as message 6025 to the access component's hidden window. That window lives on the thread
// that created the component, so the result handler (OnResult) runs there, one result at a time, in
// posting order, and no lock is needed: between submission and posting only the worker touches the
// provider and its job record, after posting only the owning thread does.
//
// Ownership: the worker job owns the provider object. The job record travels with the result and is freed
// after the result handler unless the handler cleared FreeJob. A call that raised delivers no job record;
// the provider object then still holds it and frees it when the worker job ends. So every job record is
// freed exactly once, whatever path the call took.
#pragma once

#include <windows.h>
#include <objbase.h>  // ScopedWin.h uses the COM init calls, which the lean Windows header leaves out

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ipc/UWorkerThreadPool.h"
#include "providers/USendPolicy.h"
#include "util/ScopedWin.h"

// Window message that carries a finished call's result to the access component's hidden window.
constexpr UINT WM_API_RESULT = 6025;

// TSendOutcome: what became of a message (see USendPolicy.h).

// The outcome of one provider call.
struct THttpError {
  int32_t Code = 0;     // the request's result code (HTTP status or a negative code), 501 when the call raised
  std::string Message;  // text for the user: the gateway's answer or the failure text
  bool Success = false;
  TSendOutcome Outcome = TSendOutcome::NoConnection;  // Sent exactly when Success is set
};

// Base of the job records that providers work on (the provider layer's TMapDataObj derives from it).
// Records are freed through this base, on whichever path the call ends.
class TAPIJobRecord {
 public:
  virtual ~TAPIJobRecord() = default;
};

// What a finished call delivers to the result handler.
struct TExecuteResult {
  TAPIJobRecord* Job = nullptr;  // the record the call worked on; empty when the call raised
  THttpError Error;
  bool FreeJob = false;  // true when the handler is called; a handler that clears it takes over the record
};

class TAPIAccess;

// Base class of every provider. One object serves exactly one call.
class TBase_API {
 public:
  TBase_API() = default;
  // Frees the job record if it was never handed on in a result (the call raised, or never ran).
  virtual ~TBase_API();
  TBase_API(const TBase_API&) = delete;
  TBase_API& operator=(const TBase_API&) = delete;

  // Slot 0: the common judgement of an HTTP answer. Message is the data, or the error message when the
  // data is empty; Success when the code is one of the expected codes.
  virtual void EvaluateResponse(int32_t code, const std::vector<int32_t>& expectedCodes, const std::string& data,
                                const std::string& errorMessage, THttpError& result);
  // Slot 1: runs the bound CallPooled; an error it raises becomes Code 501 with the error's text and no
  // job record. Never raises.
  virtual void Run(TExecuteResult& result);
  // Slot 2: the work of the call. `call` is the provider object the call was bound to when it was
  // queued; the job record is reached through it.
  virtual void CallPooled(TBase_API* call, TExecuteResult& result) = 0;

  // Stores the job record, binds CallPooled to this object and submits it to the access component, which
  // takes ownership of this object (created with new; the caller must not touch it afterwards) and of
  // the record. Returns at once.
  void Queue(TAPIAccess& access, int32_t tag, TAPIJobRecord* job);
  // Stores the job record (taking ownership of it) and binds CallPooled to this object, without queueing:
  // for a front end that runs the call itself, on its own thread, with Run. Run hands the record on in
  // the result as a queued call does; whoever receives it there frees it.
  void Bind(TAPIJobRecord* job);

  static void ClearError(THttpError& error);
  static void ExceptionError(THttpError& error, const std::string& message);

  TAPIJobRecord* JobRecord() const noexcept { return FJob; }

  // The outcome of the current attempt.
  THttpError Error;

 protected:
  TBase_API* FPooledCall = nullptr;  // the object CallPooled is bound to; set by Queue
  TAPIJobRecord* FJob = nullptr;
  bool FOwnsJob = false;  // true while no result has taken the record over
};

// The worker job that runs one provider call and posts its result.
class TAPIWorkerThreadJob : public TWorkerThreadJob {
 public:
  TAPIWorkerThreadJob(HWND resultWindow, int32_t tag, std::unique_ptr<TBase_API> provider);
  void Execute() override;
  // Posts a heap copy of the result to the result window, up to 3 attempts. If none succeeds the result
  // is dropped: the copy and the job record it refers to are freed.
  void PostResult(const TExecuteResult& result, int32_t tag);

 private:
  HWND FResultWindow;
  int32_t FTag;
  std::unique_ptr<TBase_API> FProvider;
};

// Runs provider calls on its own pool (minimum 1, maximum 5 workers) and delivers their results on the
// thread that created it, through its message loop.
class TAPIAccess {
 public:
  // Called with the result and the tag on the creating thread. A handler that raises does not stop the
  // result's clean-up.
  using TResultEvent = std::function<void(TExecuteResult& result, int32_t tag)>;

  // Creates the hidden window on the calling thread, then the pool.
  TAPIAccess();
  // Destroys the pool first (queued calls are dropped unrun; running calls finish while this thread keeps
  // dispatching, so their results are still delivered), then the hidden window.
  ~TAPIAccess();
  TAPIAccess(const TAPIAccess&) = delete;
  TAPIAccess& operator=(const TAPIAccess&) = delete;

  // Wraps the provider in a worker job and submits it, counting it in PendingCount.
  void Submit(std::unique_ptr<TBase_API> provider, int32_t tag);

  HWND ResultWindow() const noexcept { return FResultWindow.get(); }

  TResultEvent OnResult;
  // Submitted calls whose result has not been handled yet.
  std::atomic<int32_t> PendingCount{0};

 private:
  static LRESULT CALLBACK WindowProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam);
  LRESULT HandleMessage(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam);
  void DeliverResult(TExecuteResult* copy, int32_t tag) noexcept;
  void DeliverLeftoverResults() noexcept;

  std::unique_ptr<TWorkerThreadPool> FPool;
  win::ScopedWindow FResultWindow;
};
