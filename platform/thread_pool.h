// A pool of worker threads that lives as long as the process, for work that splits into many
// independent pieces: a scan's sub-folders, a comparison's slices. Callers wait for their own
// pieces and run queued ones meanwhile, so a caller is one of the pool's hands.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/cstring.h"

class CTaskGroup;

// The most threads one job uses, whatever the CPUs or KELVANE_SCAN_THREADS say.
inline constexpr int kMaxScanThreads = 256;

// KELVANE_SCAN_THREADS as text: 0 when it is null or empty (no setting: as many threads as the
// process may use CPUs), the number when it is a plain decimal one from 1 to kMaxScanThreads, -1
// for anything else.
int ParseScanThreadSetting(const char* text);

// FALSE, with the line to print in *why, when KELVANE_SCAN_THREADS holds something the pool
// cannot use. The programs refuse to start on it rather than quietly use another number; the
// pool itself then falls back to the CPUs.
bool CheckScanThreadSetting(CString* why);

class CThreadPool {
public:
    // The process's pool. In a child made by fork, a fresh one (the parent's threads are gone).
    static CThreadPool& Shared();

    // How many threads work on one job, the waiting caller included: KELVANE_SCAN_THREADS when it
    // holds a usable number, else the CPUs this process may run on (at most kMaxScanThreads). 1
    // means no pool threads.
    int GetThreadCount() const noexcept { return m_nThreadCount.load(std::memory_order_relaxed); }

    // Changes the count (0: back to the default), for tests and benchmarks. Only while no job
    // runs: the pool's threads are ended and made again when next needed.
    void SetThreadCount(int count);

    // Makes the pool's threads unless they are running: before a job asks HasIdleThread.
    void StartThreads();

    // Whether a pool thread, or a caller waiting for its tasks, waits for work that nothing
    // queued will give it: handing a piece to the pool pays only then.
    bool HasIdleThread() const noexcept {
        return m_nIdle.load(std::memory_order_relaxed) > m_nQueued.load(std::memory_order_relaxed);
    }

    // How many tasks were ever queued on the pool: whether a job handed work out is a fact a
    // test can read, unlike which thread happened to run it.
    unsigned long long GetQueuedCount() const noexcept {
        return m_nEverQueued.load(std::memory_order_relaxed);
    }

    // Runs fn(0) to fn(count - 1), spread over the pool; returns when all have run and rethrows
    // the first exception one threw.
    void ForEach(int count, const std::function<void(int)>& fn);

    CThreadPool(const CThreadPool&) = delete;
    CThreadPool& operator=(const CThreadPool&) = delete;

private:
    friend class CTaskGroup;
    struct CTask {
        CTaskGroup* group;
        std::function<void()> run;
    };

    CThreadPool();
    ~CThreadPool();

    void Submit(CTaskGroup* group, std::function<void()> task);
    void WaitFor(CTaskGroup* group);
    // Runs the first queued task with the lock released; the lock is held again afterwards.
    void RunFront(std::unique_lock<std::mutex>& lock);
    void StartWorkers();
    void StopWorkers();
    void WorkerLoop();

    std::mutex m_lock;
    // A task was queued, a group's last task ended, or the workers are to end.
    std::condition_variable m_work;
    std::deque<CTask> m_queue;
    std::vector<std::thread> m_workers;
    bool m_bStopping = false;
    std::atomic<int> m_nThreadCount;
    std::atomic<int> m_nIdle{0};
    std::atomic<int> m_nQueued{0};
    std::atomic<unsigned long long> m_nEverQueued{0};
};

// Tasks run on the pool for one caller, who waits for them all.
class CTaskGroup {
public:
    explicit CTaskGroup(CThreadPool& pool = CThreadPool::Shared()) : m_pool(pool) {}
    // Waits for what is still running; an exception from it is dropped.
    ~CTaskGroup();
    CTaskGroup(const CTaskGroup&) = delete;
    CTaskGroup& operator=(const CTaskGroup&) = delete;

    // Queues task; with no pool threads it runs at once.
    void Run(std::function<void()> task);
    // Returns once every task has run, running queued tasks meanwhile; rethrows the first
    // exception a task threw.
    void Wait();

private:
    friend class CThreadPool;
    CThreadPool& m_pool;
    int m_nPending = 0;          // guarded by the pool's lock
    std::exception_ptr m_error;  // the same
};
