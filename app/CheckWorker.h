#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace ft {

// A worker thread for the window's checks, which fetch over the network and must not hold up
// its thread: jobs run one at a time in the order asked, and what each found is handed back to
// the window's thread in the same order.
class CheckWorker {
public:
    // Runs a call on the window's thread; calls made one after another arrive in that order.
    using Post = std::function<void(std::function<void()>)>;
    // Runs on the worker, watching `stop` where it can; returns what to do with its result on
    // the window's thread (nothing: empty).
    using Job = std::function<std::function<void()>(const std::atomic<bool>& stop)>;

    // `requestCancel` asks the running transfers to stop (a job may be waiting on the network).
    CheckWorker(Post post, std::function<void()> requestCancel);
    // Stops the running job and waits for it; results not handed back yet are dropped.
    ~CheckWorker();
    CheckWorker(const CheckWorker&) = delete;
    CheckWorker& operator=(const CheckWorker&) = delete;

    // Queues `job` as a request of `kind`. A request of the same kind still waiting is replaced
    // by this one (one run answers both); a running one goes on.
    void Run(int kind, Job job);
    // Requests not answered yet on the window's thread: of one kind, or of any.
    bool Pending(int kind) const;
    bool Pending() const;
    // A job runs or waits on the worker (perhaps one whose result will be dropped).
    bool Running() const;
    // Drops the waiting jobs and every result not handed back yet, and asks the running job to
    // stop. Does not wait for it.
    void Stop();

private:
    struct Waiting {
        int kind;
        Job job;
    };

    void Loop();
    void Deliver(int kind, std::uint64_t generation, const std::function<void()>& result);

    Post m_post;
    std::function<void()> m_requestCancel;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Waiting> m_waiting;
    std::map<int, int> m_pending;
    bool m_running = false;
    bool m_quit = false;
    std::uint64_t m_generation = 0; // Stop raises it: results of earlier jobs are dropped
    std::atomic<bool> m_stop{false};
    // Results queued for the window's thread check it: they may arrive after this is gone.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
    std::thread m_thread; // last: started once everything above exists
};

} // namespace ft
