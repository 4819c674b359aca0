// Worker pool: reuse and trimming of workers, the order in which queued jobs start, jobs that raise,
// and the shutdown that destroys queued jobs unrun while running ones finish and window messages of
// the destroying thread keep being dispatched.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <vector>

#include "ipc/UWorkerThreadPool.h"
#include "support/TestSupport.h"
#include "util/ScopedWin.h"

using testing_support::WaitFor;

namespace {

win::ScopedKernelObject ManualEvent() { return win::ScopedKernelObject(CreateEventA(nullptr, TRUE, FALSE, nullptr)); }

bool Signalled(HANDLE h) { return WaitForSingleObject(h, 0) == WAIT_OBJECT_0; }

// What the test learns about one job: whether and on which thread it ran, and whether it was destroyed.
// A job blocks in Execute until its gate opens, so the test decides when each worker becomes free.
struct Probe {
  win::ScopedKernelObject started = ManualEvent();
  win::ScopedKernelObject gate = ManualEvent();
  win::ScopedKernelObject finished = ManualEvent();
  std::atomic<DWORD> thread{0};
  std::atomic<bool> executed{false};
  std::atomic<bool> destroyed{false};
  bool raise = false;

  void Open() { SetEvent(gate.get()); }
  bool WaitStarted(DWORD ms = 10000) { return WaitForSingleObject(started.get(), ms) == WAIT_OBJECT_0; }
};

class ProbeJob : public TWorkerThreadJob {
 public:
  explicit ProbeJob(Probe& p) : p_(p) {}
  ~ProbeJob() override { p_.destroyed = true; }
  void Execute() override {
    p_.thread = GetCurrentThreadId();
    p_.executed = true;
    SetEvent(p_.started.get());
    WaitForSingleObject(p_.gate.get(), 30000);
    SetEvent(p_.finished.get());
    if (p_.raise) throw std::runtime_error("job failed");
  }

 private:
  Probe& p_;
};

std::unique_ptr<TWorkerThreadJob> Job(Probe& p) { return std::make_unique<ProbeJob>(p); }

}  // namespace

TEST(WorkerPool, ConstructionTakesOnlyCountsFrom2To64) {
  struct Case {
    int min, max, wantMin, wantMax;
  } cases[] = {
      {0, 0, 1, 5}, {1, 1, 1, 5}, {65, 65, 1, 5}, {2, 64, 2, 64}, {64, 2, 64, 2}, {20, 5, 20, 5}, {-3, 7, 1, 7},
  };
  for (const auto& c : cases) {
    TWorkerThreadPool pool(c.min, c.max);
    EXPECT_EQ(pool.MinWorkers(), c.wantMin) << c.min << "," << c.max;
    EXPECT_EQ(pool.MaxWorkers(), c.wantMax) << c.min << "," << c.max;
    EXPECT_EQ(pool.WorkerCount(), 0);  // no worker before the first submission
  }
}

TEST(WorkerPool, GrowsOnDemandReusesFirstIdleWorkerAndTrimsSurplus) {
  Probe a, b, c;
  TWorkerThreadPool pool(1, 5);
  std::atomic<int32_t> pending{0};

  pool.Submit(Job(a), pending);
  EXPECT_EQ(pending.load(), 1);  // counted before the job runs; the caller counts it down later
  ASSERT_TRUE(a.WaitStarted());
  EXPECT_EQ(pool.WorkerCount(), 1);

  pool.Submit(Job(b));  // the first worker is busy: a second one is created
  ASSERT_TRUE(b.WaitStarted());
  EXPECT_EQ(pool.WorkerCount(), 2);
  EXPECT_NE(a.thread.load(), b.thread.load());

  a.Open();
  b.Open();
  ASSERT_TRUE(WaitFor([&] { return a.destroyed && b.destroyed && pool.BusyCount() == 0; }));
  EXPECT_EQ(pool.WorkerCount(), 2);  // idle workers stay until the next submission

  c.Open();
  pool.Submit(Job(c));
  ASSERT_TRUE(c.WaitStarted());
  EXPECT_EQ(c.thread.load(), a.thread.load());  // first idle worker in creation order
  EXPECT_EQ(pool.WorkerCount(), 1);             // the idle second worker was dropped
  ASSERT_TRUE(WaitFor([&] { return c.destroyed.load(); }));
  EXPECT_EQ(pool.WorkerCount(), 1);  // the minimum stays after the job
  EXPECT_EQ(pending.load(), 1);
}

// Six jobs at once on a (1, 5) pool: five run, the sixth waits. The first worker to finish does not
// take it; the second worker to finish hands it to the first, which is idle by then. A job submitted
// meanwhile goes straight to the idle worker, past the queued one.
TEST(WorkerPool, QueuedJobStartsWhenTheNextWorkerFinishes) {
  Probe p[7];
  TWorkerThreadPool pool(1, 5);
  for (int i = 0; i < 6; ++i) pool.Submit(Job(p[i]));
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(p[i].WaitStarted()) << i;
  EXPECT_EQ(pool.WorkerCount(), 5);
  EXPECT_EQ(pool.QueueCount(), 1);
  EXPECT_FALSE(p[5].executed.load());

  p[0].Open();
  ASSERT_TRUE(WaitFor([&] { return pool.FirstIdleIndex() == 0; }));
  EXPECT_EQ(pool.QueueCount(), 1);  // the finishing worker left the job queued
  EXPECT_FALSE(p[5].executed.load());

  pool.Submit(Job(p[6]));  // the idle worker takes the new job; the queued one keeps waiting
  ASSERT_TRUE(p[6].WaitStarted());
  EXPECT_EQ(p[6].thread.load(), p[0].thread.load());
  EXPECT_EQ(pool.QueueCount(), 1);
  EXPECT_FALSE(p[5].executed.load());
  EXPECT_EQ(pool.WorkerCount(), 5);

  p[6].Open();
  ASSERT_TRUE(WaitFor([&] { return pool.FirstIdleIndex() == 0; }));
  EXPECT_FALSE(p[5].executed.load());

  p[1].Open();  // its queue step hands the queued job to the first worker
  ASSERT_TRUE(p[5].WaitStarted());
  EXPECT_EQ(p[5].thread.load(), p[0].thread.load());
  EXPECT_EQ(pool.QueueCount(), 0);

  for (auto& x : p) x.Open();
  ASSERT_TRUE(WaitFor([&] { return pool.BusyCount() == 0; }));
  for (int i = 0; i < 7; ++i) EXPECT_TRUE(p[i].executed && p[i].destroyed) << i;
}

// A pipe server's pool: the minimum of 20 is kept although the maximum is 5, and the maximum still
// stops growth, so a 21st concurrent job waits for a free worker.
TEST(WorkerPool, MinimumAboveMaximumKeepsTwentyWorkers) {
  Probe p[21];
  TWorkerThreadPool pool(20, 5);
  pool.Submit(Job(p[0]));
  EXPECT_EQ(pool.WorkerCount(), 20);
  for (int i = 1; i < 21; ++i) pool.Submit(Job(p[i]));
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(p[i].WaitStarted()) << i;
  EXPECT_EQ(pool.WorkerCount(), 20);
  EXPECT_EQ(pool.QueueCount(), 1);
  EXPECT_FALSE(p[20].executed.load());
  for (auto& x : p) x.Open();
  ASSERT_TRUE(p[20].WaitStarted());
  ASSERT_TRUE(WaitFor([&] { return pool.BusyCount() == 0; }));
  EXPECT_EQ(pool.WorkerCount(), 20);
}

TEST(WorkerPool, RaisingJobIsDestroyedAndItsWorkerTakesFurtherJobs) {
  Probe bad, next;
  bad.raise = true;
  bad.Open();
  next.Open();
  TWorkerThreadPool pool(1, 5);
  pool.Submit(Job(bad));
  ASSERT_TRUE(WaitFor([&] { return bad.destroyed && pool.BusyCount() == 0; }));
  EXPECT_TRUE(Signalled(bad.finished.get()));
  EXPECT_EQ(pool.WorkerCount(), 1);

  pool.Submit(Job(next));
  ASSERT_TRUE(next.WaitStarted());
  EXPECT_EQ(next.thread.load(), bad.thread.load());
  ASSERT_TRUE(WaitFor([&] { return next.destroyed.load(); }));
}

namespace {

// A window on the destroying thread that running jobs post to; each handled message releases the job
// that posted it.
struct ResultSink {
  static LRESULT CALLBACK Proc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_APP) {
      SetEvent(reinterpret_cast<HANDLE>(wp));
      ++handled;
      return 0;
    }
    return DefWindowProcA(w, msg, wp, lp);
  }
  static inline int handled = 0;
};

class PostingJob : public TWorkerThreadJob {
 public:
  PostingJob(Probe& p, HWND wnd) : p_(p), wnd_(wnd) {}
  ~PostingJob() override { p_.destroyed = true; }
  void Execute() override {
    p_.executed = true;
    SetEvent(p_.started.get());
    PostMessageA(wnd_, WM_APP, reinterpret_cast<WPARAM>(p_.gate.get()), 0);
    if (WaitForSingleObject(p_.gate.get(), 10000) == WAIT_OBJECT_0) SetEvent(p_.finished.get());
  }

 private:
  Probe& p_;
  HWND wnd_;
};

}  // namespace

TEST(WorkerPool, ShutdownDropsQueuedJobsAndDispatchesMessagesWhileRunningJobsFinish) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = &ResultSink::Proc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = "PoolTestSink";
  RegisterClassA(&wc);
  win::ScopedWindow sink(CreateWindowExA(0, wc.lpszClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                         wc.hInstance, nullptr));
  ASSERT_TRUE(sink);
  ResultSink::handled = 0;

  Probe running[2], queued[3];
  auto pool = std::make_unique<TWorkerThreadPool>(2, 2);
  for (auto& r : running) pool->Submit(std::make_unique<PostingJob>(r, sink.get()));
  for (auto& q : queued) pool->Submit(std::make_unique<PostingJob>(q, sink.get()));
  // Plain waits: this thread must not dispatch anything before the pool is destroyed.
  for (auto& r : running) ASSERT_TRUE(r.WaitStarted());
  EXPECT_EQ(pool->QueueCount(), 3);
  EXPECT_EQ(ResultSink::handled, 0);

  PostQuitMessage(7);  // the program's own loop must still see a quit request made meanwhile
  pool.reset();  // returns only after the running jobs got their answers through this thread's window

  EXPECT_EQ(ResultSink::handled, 2);
  for (auto& r : running) {
    EXPECT_TRUE(Signalled(r.finished.get()));
    EXPECT_TRUE(r.destroyed.load());
  }
  for (auto& q : queued) {
    EXPECT_FALSE(q.executed.load());
    EXPECT_TRUE(q.destroyed.load());
  }
  MSG msg;
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 7u);
}
