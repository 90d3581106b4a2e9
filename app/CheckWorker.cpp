/*
 * Runs check jobs one at a time on a single thread it owns, taking them from a queue shared with
 * the window's thread under one mutex. Run queues or replaces a job and counts it in m_pending.
 * Loop runs the job and posts its result back through m_post. Deliver, on the window's thread,
 * lowers the count and applies the result unless Stop or the destructor has raised the generation
 * since the job started.
 */
#include "app/CheckWorker.h"

#include <chrono>

namespace ft {

CheckWorker::CheckWorker(Post post, std::function<void()> requestCancel)
    : m_post(std::move(post)), m_requestCancel(std::move(requestCancel)), m_thread([this] { Loop(); })
{
}

CheckWorker::~CheckWorker()
{
    std::unique_lock lock(m_mutex);
    m_quit = true;
    m_waiting.clear();
    // Raising the generation makes Deliver drop any result already posted but not yet run.
    ++m_generation;
    m_stop = true;
    m_changed.notify_all();
    // A fetch that begins just after a cancel request is not reached by it: ask again until the
    // job has ended.
    while (m_running) {
        lock.unlock();
        m_requestCancel();
        lock.lock();
        // The 20 ms wait bounds how long a cancel request can miss a fetch that starts late.
        m_changed.wait_for(lock, std::chrono::milliseconds(20), [this] { return !m_running; });
    }
    lock.unlock();
    m_thread.join();
}

void CheckWorker::Run(int kind, Job job)
{
    std::lock_guard lock(m_mutex);
    for (Waiting& waiting : m_waiting) {
        if (waiting.kind == kind) {
            waiting.job = std::move(job);
            return;
        }
    }
    m_waiting.push_back({kind, std::move(job)});
    // Only a new queue entry is counted: a replaced job's single result answers both requests, so
    // Deliver's one decrement clears the kind.
    ++m_pending[kind];
    m_changed.notify_all();
}

bool CheckWorker::Pending(int kind) const
{
    std::lock_guard lock(m_mutex);
    return m_pending.contains(kind);
}

bool CheckWorker::Pending() const
{
    std::lock_guard lock(m_mutex);
    return !m_pending.empty();
}

bool CheckWorker::Running() const
{
    std::lock_guard lock(m_mutex);
    return m_running || !m_waiting.empty();
}

void CheckWorker::Stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_waiting.clear();
        m_pending.clear();
        ++m_generation;
        if (!m_running)
            return;
        m_stop = true;
    }
    m_requestCancel();
}

void CheckWorker::Loop()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_quit || !m_waiting.empty(); });
        if (m_quit)
            return;
        Waiting job = std::move(m_waiting.front());
        m_waiting.pop_front();
        const std::uint64_t generation = m_generation;
        m_stop = false;
        m_running = true;
        lock.unlock();

        // Runs outside the lock so Run, Stop and Pending stay responsive; the job watches m_stop,
        // which Stop sets.
        std::function<void()> result = job.job(m_stop);
        // The weak pointer lets a result posted after destruction see that m_alive is gone and
        // skip Deliver.
        std::weak_ptr<int> alive = m_alive;
        m_post([this, alive, kind = job.kind, generation, result = std::move(result)] {
            if (!alive.expired())
                Deliver(kind, generation, result);
        });

        lock.lock();
        m_running = false;
        m_changed.notify_all();
    }
}

void CheckWorker::Deliver(int kind, std::uint64_t generation, const std::function<void()>& result)
{
    {
        std::lock_guard lock(m_mutex);
        // Stopped since: the request was dropped with its count.
        if (generation != m_generation)
            return;
        auto it = m_pending.find(kind);
        if (it != m_pending.end() && --it->second == 0)
            m_pending.erase(it);
    }
    if (result)
        result();
}

} // namespace ft
