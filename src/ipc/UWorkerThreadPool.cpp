#include "ipc/UWorkerThreadPool.h"

#include <process.h>

#include <mutex>

#include "util/Exceptions.h"

namespace {

using PoolLock = std::lock_guard<win::CriticalSection>;

win::ScopedKernelObject NewAutoResetEvent() {
  win::ScopedKernelObject ev(CreateEventA(nullptr, FALSE, FALSE, nullptr));
  if (!ev) throw EOSError("Could not create worker event", GetLastError());
  return ev;
}

// Waits for a thread to end while dispatching every window message that reaches the calling thread,
// so results posted to this thread's windows by the job still running are handled in the meantime.
// A quit request taken from the queue on the way is noted for the caller to post again: the thread's
// own message loop must still see it.
void WaitDispatchingMessages(HANDLE thread, bool& quitSeen, WPARAM& quitCode) noexcept {
  for (;;) {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        quitSeen = true;
        quitCode = msg.wParam;
        continue;
      }
      DispatchMessageA(&msg);
    }
    const DWORD r = MsgWaitForMultipleObjectsEx(1, &thread, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    if (r == WAIT_OBJECT_0 || r == WAIT_FAILED) return;
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Worker

TclWorkerThread::TclWorkerThread(TclThreadPool* pool)
    : FPool(pool), FJobEvent(NewAutoResetEvent()), FStopEvent(NewAutoResetEvent()) {
  const uintptr_t h = _beginthreadex(nullptr, 0, &TclWorkerThread::ThreadProc, this, 0, nullptr);
  if (h == 0) throw EOSError("Could not start worker thread", GetLastError());
  FThread.reset(reinterpret_cast<HANDLE>(h));
  pool->FWorkers.emplace_back(this);
}

TclWorkerThread::~TclWorkerThread() {
  Terminate();
  if (FThread) WaitForSingleObject(FThread.get(), INFINITE);
  delete FJob;  // handed over but never started
  FJob = nullptr;
}

void TclWorkerThread::Terminate() noexcept {
  FTerminated.store(true);
  if (FStopEvent) SetEvent(FStopEvent.get());
}

void TclWorkerThread::HandOver(TWorkerThreadJob* job) noexcept {
  FJob = job;
  FBusy.store(true);
  SetEvent(FJobEvent.get());
}

unsigned __stdcall TclWorkerThread::ThreadProc(void* arg) {
  try {
    static_cast<TclWorkerThread*>(arg)->Run();
  } catch (...) {
    // A failure outside a job (for instance in the queue step) ends this worker quietly.
  }
  return 0;
}

void TclWorkerThread::Run() {
  const HANDLE events[2] = {FStopEvent.get(), FJobEvent.get()};  // stop wins when both are signalled
  for (;;) {
    const DWORD r = WaitForMultipleObjects(2, events, FALSE, INFINITE);
    if (r != WAIT_OBJECT_0 + 1 || FTerminated.load()) return;
    TWorkerThreadJob* job = FJob;
    if (job) {
      try {
        job->Execute();
      } catch (...) {
        // The job reports its outcome through its own means; an error it raises goes no further.
      }
      FJob = nullptr;
      try {
        delete job;
      } catch (...) {
      }
    }
    if (FTerminated.load()) return;
    // Clears Busy as its last act under the lock (see QueueStep).
    FPool->QueueStep(this);
  }
}

// ---------------------------------------------------------------------------------------------------
// Pool

TclThreadPool::TclThreadPool() = default;

TclThreadPool::~TclThreadPool() { Shutdown(); }

TclWorkerThread* TclThreadPool::CreateWorker() { return new TclWorkerThread(this); }

TclWorkerThread* TclThreadPool::FindIdleWorker() noexcept {
  for (auto& w : FWorkers)
    if (!w->Busy()) return w.get();
  return nullptr;
}

void TclThreadPool::Submit(std::unique_ptr<TWorkerThreadJob> job) {
  PoolLock lock(FLock);
  TclWorkerThread* worker = FindIdleWorker();
  if (!worker && static_cast<int>(FWorkers.size()) < FMaxWorkers) worker = CreateWorker();
  if (worker)
    worker->HandOver(job.release());
  else
    FQueue.push_back(job.release());
  while (static_cast<int>(FWorkers.size()) < FMinWorkers) CreateWorker();
  // Drop surplus idle workers; the first FMinWorkers always stay. Destroying an idle worker waits for
  // its thread under the lock, which is safe because an idle worker never takes the lock.
  for (int i = static_cast<int>(FWorkers.size()) - 1; i >= FMinWorkers; --i)
    if (!FWorkers[static_cast<size_t>(i)]->Busy()) FWorkers.erase(FWorkers.begin() + i);
}

void TclThreadPool::QueueStep(TclWorkerThread* finisher) {
  PoolLock lock(FLock);
  if (!FQueue.empty()) {
    TclWorkerThread* worker = FindIdleWorker();  // never the finisher: its Busy flag is still set
    if (!worker && static_cast<int>(FWorkers.size()) < FMaxWorkers) worker = CreateWorker();
    if (worker) {
      TWorkerThreadJob* job = FQueue.front();
      FQueue.pop_front();
      worker->HandOver(job);
    }
  }
  // Becoming idle inside the same locked section: two workers finishing at once would otherwise both
  // see the other still busy, both leave the queued job behind, and it would wait for an unrelated
  // later submission or hang for good.
  finisher->FBusy.store(false);
}

void TclThreadPool::Shutdown() noexcept {
  {
    PoolLock lock(FLock);
    for (TWorkerThreadJob* job : FQueue) {
      try {
        delete job;
      } catch (...) {
      }
    }
    FQueue.clear();
    for (auto& w : FWorkers) w->Terminate();
  }
  // Without the lock: a worker that finished just before the stop request may still run its queue step.
  bool quitSeen = false;
  WPARAM quitCode = 0;
  for (auto& w : FWorkers)
    if (w->ThreadHandle()) WaitDispatchingMessages(w->ThreadHandle(), quitSeen, quitCode);
  if (quitSeen) PostQuitMessage(static_cast<int>(quitCode));
  while (!FWorkers.empty()) FWorkers.erase(FWorkers.begin());
}

int TclThreadPool::WorkerCount() {
  PoolLock lock(FLock);
  return static_cast<int>(FWorkers.size());
}

int TclThreadPool::QueueCount() {
  PoolLock lock(FLock);
  return static_cast<int>(FQueue.size());
}

int TclThreadPool::BusyCount() {
  PoolLock lock(FLock);
  int n = 0;
  for (auto& w : FWorkers) n += w->Busy() ? 1 : 0;
  return n;
}

int TclThreadPool::FirstIdleIndex() {
  PoolLock lock(FLock);
  for (size_t i = 0; i < FWorkers.size(); ++i)
    if (!FWorkers[i]->Busy()) return static_cast<int>(i);
  return -1;
}

// ---------------------------------------------------------------------------------------------------

void TWorkerThreadPool2::Submit(std::unique_ptr<TWorkerThreadJob> job, std::atomic<int32_t>& pendingCounter) {
  pendingCounter.fetch_add(1);
  try {
    TclThreadPool::Submit(std::move(job));
  } catch (...) {
    // A job that never got to a worker or the queue will never report back; do not leave it counted.
    pendingCounter.fetch_sub(1);
    throw;
  }
}

TWorkerThreadPool::TWorkerThreadPool(int minWorkers, int maxWorkers) {
  if (minWorkers >= 2 && minWorkers <= 64) FMinWorkers = minWorkers;
  if (maxWorkers >= 2 && maxWorkers <= 64) FMaxWorkers = maxWorkers;
}
