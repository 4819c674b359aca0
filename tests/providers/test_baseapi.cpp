// Provider job framework: the common answer judgement, results of finished, raising and dropped calls
// arriving on the creating thread in posting order, and who frees the job record on each path.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <stdexcept>
#include <vector>

#include "providers/UBase_API.h"
#include "support/TestSupport.h"

using testing_support::WaitFor;

namespace {

win::ScopedKernelObject ManualEvent() { return win::ScopedKernelObject(CreateEventA(nullptr, TRUE, FALSE, nullptr)); }

// A job record that counts its destructions, so a leak or a double free shows.
struct CountedRecord : TAPIJobRecord {
  explicit CountedRecord(std::atomic<int>& freed) : freed_(freed) {}
  ~CountedRecord() override { ++freed_; }
  THttpError Error;
  std::atomic<int>& freed_;
};

// Stands in for a gateway provider: its Send either fills the record's Error or raises. It may wait for a
// gate first and signals when it is destroyed (which happens right after its result was posted).
class FakeProvider : public TBase_API {
 public:
  struct Script {
    bool raise = false;
    THttpError outcome{200, "OK", true};
    HANDLE gate = nullptr;
    HANDLE started = nullptr;
    HANDLE destroyed = nullptr;
  };
  explicit FakeProvider(Script s) : s_(s) {}
  ~FakeProvider() override {
    if (s_.destroyed) SetEvent(s_.destroyed);
  }
  void CallPooled(TBase_API* call, TExecuteResult& result) override {
    auto* job = static_cast<CountedRecord*>(call->JobRecord());
    Send(*job);
    result.Error = job->Error;
    result.Job = job;
  }
  // What Queue stores before it submits, for running a worker job without an access component.
  void BindWithoutQueue(TAPIJobRecord* job) {
    FJob = job;
    FOwnsJob = true;
    FPooledCall = this;
  }

 private:
  void Send(CountedRecord& job) {
    if (s_.started) SetEvent(s_.started);
    if (s_.gate) WaitForSingleObject(s_.gate, 10000);
    if (s_.raise) throw std::runtime_error("Zugriff verweigert");
    job.Error = s_.outcome;
  }
  Script s_;
};

void QueueFake(TAPIAccess& access, int32_t tag, FakeProvider::Script s, CountedRecord* rec) {
  (new FakeProvider(s))->Queue(access, tag, rec);
}

struct Delivery {
  DWORD thread = 0;
  int32_t tag = 0;
  bool hasJob = false;
  THttpError error;
};

}  // namespace

TEST(BaseApi, EvaluateResponseJudgesTheCodeAndPicksTheMessage) {
  struct Case {
    int32_t code;
    std::vector<int32_t> expected;
    const char* data;
    const char* errorMessage;
    const char* wantMessage;
    bool wantSuccess;
  } cases[] = {
      {200, {200}, "", "", "", true},
      {200, {201}, "", "", "", false},
      {-1, {200}, "", "x", "x", false},
      {500, {200}, "Fehler im Gateway", "HTTP 500", "Fehler im Gateway", false},
      {100, {100, 200}, "", "continue", "continue", true},
      {200, {100, 200}, "ok", "", "ok", true},
      {201, {201}, "{\"id\":1}", "", "{\"id\":1}", true},
  };
  FakeProvider p({});
  for (const auto& c : cases) {
    THttpError e{77, "stale", true};
    p.EvaluateResponse(c.code, c.expected, c.data, c.errorMessage, e);
    EXPECT_EQ(e.Code, c.code);
    EXPECT_EQ(e.Message, c.wantMessage) << c.code;
    EXPECT_EQ(e.Success, c.wantSuccess) << c.code;
  }
  THttpError e{1, "a", true};
  TBase_API::ClearError(e);
  EXPECT_EQ(e.Code, 0);
  EXPECT_EQ(e.Message, "");
  EXPECT_FALSE(e.Success);
  TBase_API::ExceptionError(e, "kaputt");
  EXPECT_EQ(e.Code, 501);
  EXPECT_EQ(e.Message, "kaputt");
  EXPECT_FALSE(e.Success);
}

// Each outcome path: what the handler sees, and that the record is freed exactly once and only when it
// should be.
TEST(BaseApi, ResultReachesHandlerAndJobRecordIsFreedExactlyOnce) {
  struct Case {
    const char* name;
    bool raise;
    bool handlerSet;
    bool keepRecord;  // the handler clears FreeJob
    bool wantJob;
    int32_t wantCode;
    const char* wantMessage;
    int wantFreedAfterHandling;
  } cases[] = {
      {"success", false, true, false, true, 200, "OK", 1},
      {"handler keeps record", false, true, true, true, 200, "OK", 0},
      {"no handler", false, false, false, true, 200, "OK", 1},
      // A raising call delivers no record; the provider frees it when its worker job ends.
      {"send raises", true, true, false, false, 501, "Zugriff verweigert", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> freed{0};
    auto* rec = new CountedRecord(freed);
    std::vector<Delivery> got;
    TAPIAccess access;
    if (c.handlerSet)
      access.OnResult = [&](TExecuteResult& r, int32_t tag) {
        EXPECT_TRUE(r.FreeJob);
        got.push_back({GetCurrentThreadId(), tag, r.Job != nullptr, r.Error});
        if (c.keepRecord) r.FreeJob = false;
      };
    FakeProvider::Script s;
    s.raise = c.raise;
    QueueFake(access, 42, s, rec);
    EXPECT_EQ(access.PendingCount.load(), 1);
    ASSERT_TRUE(WaitFor([&] { return access.PendingCount.load() == 0; }));
    ASSERT_TRUE(WaitFor([&] { return freed.load() == c.wantFreedAfterHandling; }, 2000));
    if (c.handlerSet) {
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0].thread, GetCurrentThreadId());
      EXPECT_EQ(got[0].tag, 42);
      EXPECT_EQ(got[0].hasJob, c.wantJob);
      EXPECT_EQ(got[0].error.Code, c.wantCode);
      EXPECT_EQ(got[0].error.Message, c.wantMessage);
      EXPECT_EQ(got[0].error.Success, !c.raise);
    }
    if (c.keepRecord) {
      EXPECT_EQ(freed.load(), 0);
      delete rec;
    }
    EXPECT_EQ(freed.load(), 1);
  }
}

// Calls that post one after another are handled on the creating thread in that order, even when the
// results pile up before this thread dispatches any of them. A handler that raises does not stop the
// clean-up or the delivery of the next result.
TEST(BaseApi, ResultsArriveOnCreatingThreadInPostingOrder) {
  constexpr int kCalls = 8;
  std::atomic<int> freed{0};
  std::vector<win::ScopedKernelObject> destroyed;
  for (int i = 0; i < kCalls; ++i) destroyed.push_back(ManualEvent());
  std::vector<Delivery> got;
  TAPIAccess access;
  access.OnResult = [&](TExecuteResult& r, int32_t tag) {
    got.push_back({GetCurrentThreadId(), tag, r.Job != nullptr, r.Error});
    if (tag == 3) throw std::runtime_error("handler failed");
  };
  for (int i = 0; i < kCalls; ++i) {
    FakeProvider::Script s;
    s.outcome = {200, "msg" + std::to_string(i), true};
    s.gate = i == 0 ? nullptr : destroyed[static_cast<size_t>(i - 1)].get();  // post after the previous one
    s.destroyed = destroyed[static_cast<size_t>(i)].get();
    QueueFake(access, 100 + i, s, new CountedRecord(freed));
  }
  // Plain wait, no dispatching: every result is posted before the first is handled.
  ASSERT_EQ(WaitForSingleObject(destroyed.back().get(), 10000), WAIT_OBJECT_0);
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(access.PendingCount.load(), kCalls);

  ASSERT_TRUE(WaitFor([&] { return access.PendingCount.load() == 0; }));
  ASSERT_EQ(got.size(), static_cast<size_t>(kCalls));
  for (int i = 0; i < kCalls; ++i) {
    EXPECT_EQ(got[static_cast<size_t>(i)].tag, 100 + i);
    EXPECT_EQ(got[static_cast<size_t>(i)].error.Message, "msg" + std::to_string(i));
    EXPECT_EQ(got[static_cast<size_t>(i)].thread, GetCurrentThreadId());
  }
  EXPECT_EQ(freed.load(), kCalls);
}

TEST(BaseApi, HiddenWindowAllowsEndingTheSession) {
  TAPIAccess access;
  EXPECT_EQ(SendMessageA(access.ResultWindow(), WM_QUERYENDSESSION, 0, 0), 1);
}

// A result that cannot be posted is dropped, and its job record goes with it instead of leaking.
TEST(BaseApi, UndeliverableResultFreesItsJobRecord) {
  std::atomic<int> freed{0};
  auto provider = std::make_unique<FakeProvider>(FakeProvider::Script{});
  provider->BindWithoutQueue(new CountedRecord(freed));
  HWND gone = CreateWindowExA(0, "STATIC", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_NE(gone, nullptr);
  DestroyWindow(gone);  // every post to it fails
  {
    TAPIWorkerThreadJob job(gone, 0, std::move(provider));
    job.Execute();
    EXPECT_EQ(freed.load(), 1);
  }
  EXPECT_EQ(freed.load(), 1);  // the provider did not free it a second time
}

namespace {
struct GateOpener {
  static LRESULT CALLBACK Proc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_APP) {
      SetEvent(reinterpret_cast<HANDLE>(wp));
      return 0;
    }
    return DefWindowProcA(w, msg, wp, lp);
  }
};
}  // namespace

// Destroying the access component while calls run: the running calls finish only once the destroying
// thread dispatches (the gate opens from a message handled on it), and their results still reach the
// handler; calls still queued are dropped unrun and their records freed.
TEST(BaseApi, DestructionDeliversRunningResultsAndFreesQueuedRecords) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = &GateOpener::Proc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = "BaseApiGateOpener";
  RegisterClassA(&wc);
  win::ScopedWindow opener(
      CreateWindowExA(0, wc.lpszClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr));
  ASSERT_TRUE(opener);

  std::atomic<int> freed{0};
  std::vector<int32_t> tags;
  auto gate = ManualEvent();
  std::vector<win::ScopedKernelObject> started;
  for (int i = 0; i < 5; ++i) started.push_back(ManualEvent());
  {
    TAPIAccess access;
    access.OnResult = [&](TExecuteResult& r, int32_t tag) { tags.push_back(tag); };
    for (int i = 0; i < 7; ++i) {  // five run and wait at the gate, two wait in the queue
      FakeProvider::Script s;
      s.gate = gate.get();
      if (i < 5) s.started = started[static_cast<size_t>(i)].get();
      QueueFake(access, i, s, new CountedRecord(freed));
    }
    for (auto& e : started) ASSERT_EQ(WaitForSingleObject(e.get(), 10000), WAIT_OBJECT_0);
    EXPECT_EQ(freed.load(), 0);
    PostMessageA(opener.get(), WM_APP, reinterpret_cast<WPARAM>(gate.get()), 0);
  }
  std::sort(tags.begin(), tags.end());
  EXPECT_EQ(tags, (std::vector<int32_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(freed.load(), 7);
}
