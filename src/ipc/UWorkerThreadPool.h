// A small pool of worker threads for work that must not block the user-interface thread or a pipe
// listener: provider calls, shell launches and pipe connections each run as a job on a worker.
//
// Design: the pool owns a job from submission on and destroys it after it ran (or unrun at shutdown).
// Workers are created on demand up to the maximum, the first `minimum` workers are always kept, idle
// workers beyond the minimum are dropped after each submission, and jobs that find no worker wait in a
// first-in-first-out queue. A worker that finishes a job hands the oldest queued job to another idle
// worker (never to itself), so a queued job starts when the next worker becomes free after it.
//
// One critical section per pool guards the worker list, the queue and every hand-over. A job's Execute
// never runs under it. Destroying the pool waits for running jobs while it keeps dispatching the
// destroying thread's window messages, so results that jobs post to that thread's windows still arrive.
#pragma once

#include <windows.h>
#include <objbase.h>  // ScopedWin.h uses the COM init calls, which the lean Windows header leaves out

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "util/ScopedWin.h"

// A unit of work for the pool. Execute runs on a worker thread; whatever it raises is discarded.
class TWorkerThreadJob {
 public:
  virtual ~TWorkerThreadJob() = default;
  virtual void Execute() = 0;
};

class TclThreadPool;

// One worker thread; it starts running as soon as it is created and waits for jobs.
class TclWorkerThread {
 public:
  // Starts the thread and appends the worker to the pool's list (the list then owns it). Raises
  // EOSError when the thread cannot be started; the pool's list is unchanged then.
  explicit TclWorkerThread(TclThreadPool* pool);
  // Tells the thread to stop, waits for it to end, destroys a job it was handed but did not start.
  ~TclWorkerThread();
  TclWorkerThread(const TclWorkerThread&) = delete;
  TclWorkerThread& operator=(const TclWorkerThread&) = delete;

  bool Busy() const noexcept { return FBusy.load(); }
  // Sets the stop request and wakes the thread; a job handed over but not yet started is not run.
  void Terminate() noexcept;
  HANDLE ThreadHandle() const noexcept { return FThread.get(); }

 private:
  friend class TclThreadPool;
  static unsigned __stdcall ThreadProc(void* arg);
  void Run();
  // Under the pool's lock: set the job, mark busy, wake the thread.
  void HandOver(TWorkerThreadJob* job) noexcept;

  TclThreadPool* FPool;
  std::atomic<bool> FBusy{false};
  TWorkerThreadJob* FJob = nullptr;
  win::ScopedKernelObject FJobEvent;
  win::ScopedKernelObject FStopEvent;
  std::atomic<bool> FTerminated{false};
  win::ScopedKernelObject FThread;
};

class TclThreadPool {
 public:
  TclThreadPool();
  // Shuts the pool down: queued jobs are destroyed unrun, running jobs complete first while the calling
  // thread's window messages are dispatched, then every worker is destroyed. A quit request met while
  // dispatching is posted again afterwards.
  virtual ~TclThreadPool();
  TclThreadPool(const TclThreadPool&) = delete;
  TclThreadPool& operator=(const TclThreadPool&) = delete;

  // Hands the job to an idle worker (creating one when none is idle and the maximum allows) or queues
  // it, and returns at once. The pool owns the job from now on. A thread that cannot be started raises
  // EOSError; the job is then destroyed unless it was already handed over.
  void Submit(std::unique_ptr<TWorkerThreadJob> job);

  int MinWorkers() const noexcept { return FMinWorkers; }
  int MaxWorkers() const noexcept { return FMaxWorkers; }
  // Snapshots for monitoring and tests, taken under the lock.
  int WorkerCount();
  int QueueCount();
  int BusyCount();
  // Index in creation order of the first idle worker, -1 when all are busy.
  int FirstIdleIndex();

 protected:
  // Creates a worker for this pool; the worker appends itself to the list. Called under the lock.
  virtual TclWorkerThread* CreateWorker();

  int FMinWorkers = 1;
  int FMaxWorkers = 5;

 private:
  friend class TclWorkerThread;
  TclWorkerThread* FindIdleWorker() noexcept;
  // Run by a worker that has just finished a job while its own Busy flag is still set.
  void QueueStep(TclWorkerThread* finisher);
  void Shutdown() noexcept;

  std::vector<std::unique_ptr<TclWorkerThread>> FWorkers;
  std::deque<TWorkerThreadJob*> FQueue;  // oldest at the front
  win::CriticalSection FLock;
};

class TWorkerThreadPool2 : public TclThreadPool {
 public:
  // Counts the job as pending before submitting it: the counter is incremented atomically, and the
  // caller decrements it when the job's result has reached it.
  void Submit(std::unique_ptr<TWorkerThreadJob> job, std::atomic<int32_t>& pendingCounter);
  using TclThreadPool::Submit;
};

class TWorkerThreadPool : public TWorkerThreadPool2 {
 public:
  // Each number is taken only within 2..64; otherwise the default stays (minimum 1, maximum 5). The
  // minimum may exceed the maximum: the minimum is always kept, the maximum only limits growth on demand.
  TWorkerThreadPool(int minWorkers = 1, int maxWorkers = 5);
};
