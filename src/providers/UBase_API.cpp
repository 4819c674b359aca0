#include "providers/UBase_API.h"

#include <exception>

#include "util/Exceptions.h"

namespace {

constexpr char kResultWindowClass[] = "TAPIAccessResultWindow";

// Text of an error that is not one of ours or the library's.
constexpr char kUnknownError[] = "Unbekannter Fehler";

void FreeJobRecord(TAPIJobRecord* job) noexcept {
  try {
    delete job;
  } catch (...) {
  }
}

ATOM RegisterResultWindowClass(WNDPROC proc) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = proc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = kResultWindowClass;
  return RegisterClassA(&wc);
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// TBase_API

TBase_API::~TBase_API() {
  if (FOwnsJob) FreeJobRecord(FJob);
}

void TBase_API::ClearError(THttpError& error) {
  error.Code = 0;
  error.Message.clear();
  error.Success = false;
  error.Outcome = TSendOutcome::NoConnection;
}

void TBase_API::ExceptionError(THttpError& error, const std::string& message) {
  error.Code = 501;
  error.Message = message;
  error.Success = false;
  // The error may have come after the request went out; repeating the message could send it twice.
  error.Outcome = TSendOutcome::Unknown;
}

void TBase_API::EvaluateResponse(int32_t code, const std::vector<int32_t>& expectedCodes, const std::string& data,
                                 const std::string& errorMessage, THttpError& result) {
  ClearError(result);
  result.Code = code;
  result.Message = data.empty() ? errorMessage : data;
  for (int32_t expected : expectedCodes)
    if (code == expected) result.Success = true;
}

void TBase_API::Run(TExecuteResult& result) {
  auto fail = [&](const std::string& text) {
    result.Job = nullptr;
    ExceptionError(result.Error, text);
  };
  try {
    if (!FPooledCall) throw Exception("Kein Anbieteraufruf zugeordnet");
    FPooledCall->CallPooled(FPooledCall, result);
  } catch (const std::exception& e) {
    fail(e.what());
  } catch (...) {
    fail(kUnknownError);
  }
  // A record handed on in the result is freed by whoever receives it; otherwise it stays ours.
  if (FOwnsJob && result.Job != nullptr && result.Job == FJob) FOwnsJob = false;
}

void TBase_API::Queue(TAPIAccess& access, int32_t tag, TAPIJobRecord* job) {
  std::unique_ptr<TBase_API> self(this);  // the access component owns this object from here on
  Bind(job);
  access.Submit(std::move(self), tag);
}

void TBase_API::Bind(TAPIJobRecord* job) {
  if (FOwnsJob && FJob != job) FreeJobRecord(FJob);
  FJob = job;
  FOwnsJob = job != nullptr;
  FPooledCall = this;
}

// ---------------------------------------------------------------------------------------------------
// TAPIWorkerThreadJob

TAPIWorkerThreadJob::TAPIWorkerThreadJob(HWND resultWindow, int32_t tag, std::unique_ptr<TBase_API> provider)
    : FResultWindow(resultWindow), FTag(tag), FProvider(std::move(provider)) {}

void TAPIWorkerThreadJob::Execute() {
  TExecuteResult result;
  FProvider->Run(result);
  PostResult(result, FTag);
}

void TAPIWorkerThreadJob::PostResult(const TExecuteResult& result, int32_t tag) {
  auto copy = std::make_unique<TExecuteResult>(result);
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (PostMessageA(FResultWindow, WM_API_RESULT, reinterpret_cast<WPARAM>(copy.get()),
                     static_cast<LPARAM>(tag))) {
      copy.release();  // the result window's thread owns it now
      return;
    }
  }
  FreeJobRecord(copy->Job);  // nobody will receive it
}

// ---------------------------------------------------------------------------------------------------
// TAPIAccess

TAPIAccess::TAPIAccess() {
  static const ATOM windowClass = RegisterResultWindowClass(&TAPIAccess::WindowProc);
  (void)windowClass;
  // A message-only window: it only has to receive posted results on this thread.
  FResultWindow.reset(CreateWindowExA(0, kResultWindowClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                      GetModuleHandleA(nullptr), this));
  if (!FResultWindow) throw EOSError("Could not create the result window", GetLastError());
  FPool = std::make_unique<TWorkerThreadPool>(1, 5);
}

TAPIAccess::~TAPIAccess() {
  FPool.reset();
  // A call that posted its result just as its worker ended can leave the message behind the pool's last
  // look at the queue; deliver it rather than lose the result and its job record with the window.
  DeliverLeftoverResults();
  FResultWindow.reset();
}

void TAPIAccess::Submit(std::unique_ptr<TBase_API> provider, int32_t tag) {
  FPool->Submit(std::make_unique<TAPIWorkerThreadJob>(FResultWindow.get(), tag, std::move(provider)), PendingCount);
}

LRESULT CALLBACK TAPIAccess::WindowProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_NCCREATE) {
    const auto* cs = reinterpret_cast<const CREATESTRUCTA*>(lParam);
    SetWindowLongPtrA(wnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
  }
  auto* self = reinterpret_cast<TAPIAccess*>(GetWindowLongPtrA(wnd, GWLP_USERDATA));
  if (!self) return DefWindowProcA(wnd, msg, wParam, lParam);
  return self->HandleMessage(wnd, msg, wParam, lParam);
}

LRESULT TAPIAccess::HandleMessage(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_QUERYENDSESSION:
      return 1;
    case WM_API_RESULT:
      DeliverResult(reinterpret_cast<TExecuteResult*>(wParam), static_cast<int32_t>(lParam));
      return 0;
    default:
      return DefWindowProcA(wnd, msg, wParam, lParam);
  }
}

void TAPIAccess::DeliverResult(TExecuteResult* copy, int32_t tag) noexcept {
  if (copy) {
    copy->FreeJob = true;
    if (OnResult) {
      try {
        OnResult(*copy, tag);
      } catch (...) {
        // The handler's failure must not cross the window procedure nor skip the clean-up below.
      }
    }
    if (copy->Job != nullptr && copy->FreeJob) FreeJobRecord(copy->Job);
    delete copy;
  }
  PendingCount.fetch_sub(1);
}

void TAPIAccess::DeliverLeftoverResults() noexcept {
  if (!FResultWindow) return;
  MSG msg;
  while (PeekMessageA(&msg, FResultWindow.get(), WM_API_RESULT, WM_API_RESULT, PM_REMOVE))
    DeliverResult(reinterpret_cast<TExecuteResult*>(msg.wParam), static_cast<int32_t>(msg.lParam));
}
