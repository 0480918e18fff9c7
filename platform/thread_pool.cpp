#include "platform/thread_pool.h"

#include <cstdlib>
#include <utility>

#include "platform/cpu_count.h"
#include "platform/memory.h"
#include "platform/plain_decimal.h"
#include "platform/thread_setup.h"

namespace {

constexpr char kScanThreadsName[] = "KELVANE_SCAN_THREADS";

std::atomic<CThreadPool*> g_pShared{nullptr};

int DefaultThreadCount() {
    if (const int count = ParseScanThreadSetting(std::getenv(kScanThreadsName)); count > 0) {
        return count;
    }
    const int cpus = GetUsableCpuCount();
    return cpus < kMaxScanThreads ? cpus : kMaxScanThreads;
}

}  // namespace

int ParseScanThreadSetting(const char* text) {
    if (text == nullptr || *text == '\0') {
        return 0;
    }
    unsigned long long count = 0;
    return ParsePlainDecimal(text, kMaxScanThreads, &count) && count >= 1 ? int(count) : -1;
}

bool CheckScanThreadSetting(CString* why) {
    const char* text = std::getenv(kScanThreadsName);
    if (ParseScanThreadSetting(text) >= 0) {
        return true;
    }
    why->Format("%s must be a whole number of threads from 1 to %d, not '%s'", kScanThreadsName,
                kMaxScanThreads, text);
    return false;
}

CThreadPool& CThreadPool::Shared() {
    static const bool registered = [] {
        // The child of a fork has none of the parent's threads, and the pool's lock may have
        // been held by one of them: the child starts a pool of its own (the old one is left).
        OnForkInChild([] { g_pShared.store(nullptr); });
        return true;
    }();
    (void)registered;
    CThreadPool* pool = g_pShared.load(std::memory_order_acquire);
    if (pool == nullptr) {
        auto* fresh = new CThreadPool();
        if (g_pShared.compare_exchange_strong(pool, fresh, std::memory_order_acq_rel)) {
            pool = fresh;
        } else {
            delete fresh;  // another thread was first; no threads were started yet
        }
    }
    return *pool;
}

CThreadPool::CThreadPool() : m_nThreadCount(DefaultThreadCount()) {}

CThreadPool::~CThreadPool() {
    StopWorkers();
}

void CThreadPool::SetThreadCount(int count) {
    StopWorkers();
    m_nThreadCount.store(count >= 1 ? (count < kMaxScanThreads ? count : kMaxScanThreads)
                                    : DefaultThreadCount());
}

void CThreadPool::StartWorkers() {
    // Each helper gets a heap of its own: keep what they free from lingering there.
    LimitRetainedFreeMemory();
    // Signals are for the program's own threads: helpers made with everything blocked never
    // take one.
    StartThreadsWithoutSignals([this] {
        try {
            for (int i = int(m_workers.size()); i < GetThreadCount() - 1; ++i) {
                m_workers.emplace_back([this] { WorkerLoop(); });
            }
        } catch (...) {
            // Fewer threads than asked for still do the work; the waiting callers help.
        }
    });
}

void CThreadPool::StartThreads() {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_workers.empty() && GetThreadCount() > 1) {
        StartWorkers();
    }
}

void CThreadPool::StopWorkers() {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_bStopping = true;
    }
    m_work.notify_all();
    for (std::thread& worker : m_workers) {
        worker.join();
    }
    m_workers.clear();
    std::lock_guard<std::mutex> hold(m_lock);
    m_bStopping = false;
}

void CThreadPool::Submit(CTaskGroup* group, std::function<void()> task) {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_workers.empty()) {
            StartWorkers();
        }
        m_queue.push_back(CTask{group, std::move(task)});
        ++group->m_nPending;
        m_nQueued.fetch_add(1, std::memory_order_relaxed);
        m_nEverQueued.fetch_add(1, std::memory_order_relaxed);
    }
    m_work.notify_one();
}

void CThreadPool::RunFront(std::unique_lock<std::mutex>& lock) {
    CTask task = std::move(m_queue.front());
    m_queue.pop_front();
    m_nQueued.fetch_sub(1, std::memory_order_relaxed);
    lock.unlock();
    std::exception_ptr error;
    try {
        task.run();
    } catch (...) {
        error = std::current_exception();
    }
    task.run = nullptr;  // whatever it captured goes before the group can be gone
    lock.lock();
    if (error && !task.group->m_error) {
        task.group->m_error = error;
    }
    if (--task.group->m_nPending == 0) {
        m_work.notify_all();  // the group's caller waits there too
    }
}

void CThreadPool::WorkerLoop() {
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        if (m_bStopping) {
            return;
        }
        if (m_queue.empty()) {
            m_nIdle.fetch_add(1, std::memory_order_relaxed);
            m_work.wait(lock, [this] { return m_bStopping || !m_queue.empty(); });
            m_nIdle.fetch_sub(1, std::memory_order_relaxed);
            continue;
        }
        RunFront(lock);
    }
}

void CThreadPool::WaitFor(CTaskGroup* group) {
    std::unique_lock<std::mutex> lock(m_lock);
    while (group->m_nPending > 0) {
        if (!m_queue.empty()) {
            RunFront(lock);
            continue;
        }
        // A waiting caller is a free hand like an idle worker: work handed out reaches it.
        m_nIdle.fetch_add(1, std::memory_order_relaxed);
        m_work.wait(lock, [&] { return group->m_nPending == 0 || !m_queue.empty(); });
        m_nIdle.fetch_sub(1, std::memory_order_relaxed);
    }
    if (group->m_error) {
        std::exception_ptr error = std::exchange(group->m_error, nullptr);
        lock.unlock();
        std::rethrow_exception(error);
    }
}

void CThreadPool::ForEach(int count, const std::function<void(int)>& fn) {
    CTaskGroup group(*this);
    for (int i = 1; i < count; ++i) {
        group.Run([&fn, i] { fn(i); });
    }
    if (count > 0) {
        try {
            fn(0);
        } catch (...) {
            try {
                group.Wait();
            } catch (...) {
            }
            throw;
        }
    }
    group.Wait();
}

CTaskGroup::~CTaskGroup() {
    try {
        Wait();
    } catch (...) {
        // The owner is going away without asking; nothing is left to hand the error to.
    }
}

void CTaskGroup::Run(std::function<void()> task) {
    if (m_pool.GetThreadCount() <= 1) {
        task();
        return;
    }
    m_pool.Submit(this, std::move(task));
}

void CTaskGroup::Wait() {
    m_pool.WaitFor(this);
}
