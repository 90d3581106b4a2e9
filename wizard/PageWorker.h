#pragma once
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

namespace ft {

// The worker thread of a page: at most one run at a time, and a stop that waits for it.
class PageWorker {
public:
    PageWorker() = default;
    ~PageWorker() { Stop({}); }
    PageWorker(const PageWorker&) = delete;
    PageWorker& operator=(const PageWorker&) = delete;

    bool Running() const { return m_running; }

    // Starts `work` on a new thread; the work calls Finished() as its last step. A run in
    // progress is never started twice: false then.
    bool Start(std::function<void()> work)
    {
        std::lock_guard lock(m_mutex);
        if (m_running)
            return false;
        if (m_thread.joinable())
            m_thread.join();
        m_running = true;
        m_thread = std::thread(std::move(work));
        return true;
    }

    // Asks a run in progress to end (through `requestStop`) and waits for it without limit.
    void Stop(const std::function<void()>& requestStop)
    {
        std::lock_guard lock(m_mutex);
        if (!m_thread.joinable())
            return;
        if (m_running && requestStop)
            requestStop();
        m_thread.join();
    }

    void Finished() { m_running = false; }

private:
    std::mutex m_mutex;
    std::atomic<bool> m_running{false};
    std::thread m_thread;
};

} // namespace ft
