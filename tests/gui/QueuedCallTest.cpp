// Calls handed from worker threads to the user-interface thread.
#include "gui/QueuedCall.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace ft;

namespace {

void PumpUntil(const std::function<bool()>& done)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Two workers queue numbered calls, each call reading what its worker wrote just before (a
// plain string, no lock of its own): every call runs on the receiver's thread, each worker's
// calls in their order, and each sees its worker's text.
TEST(QueuedCall, RunsOnTheReceiversThreadInOrderAfterWhatWasDoneBefore)
{
    QObject receiver;
    constexpr int kCalls = 200;
    struct Seen {
        int worker, index;
        bool onReceiverThread;
        std::string text;
    };
    std::vector<Seen> seen;
    auto work = [&](int worker) {
        for (int i = 0; i < kCalls; ++i) {
            auto text =
                std::make_shared<std::string>("worker " + std::to_string(worker) + " call " + std::to_string(i));
            QueueCall(&receiver, [&, worker, i, text] {
                seen.push_back({worker, i, QThread::currentThread() == receiver.thread(), *text});
            });
        }
    };
    std::thread a(work, 0), b(work, 1);
    PumpUntil([&] { return seen.size() == 2u * kCalls; });
    a.join();
    b.join();

    ASSERT_EQ(seen.size(), 2u * kCalls);
    int next[2] = {0, 0};
    for (const Seen& s : seen) {
        EXPECT_TRUE(s.onReceiverThread);
        EXPECT_EQ(s.index, next[s.worker]++) << "worker " << s.worker;
        EXPECT_EQ(s.text, "worker " + std::to_string(s.worker) + " call " + std::to_string(s.index));
    }
}

TEST(QueuedCall, DroppedWhenTheReceiverIsGoneFirst)
{
    std::atomic<int> ran{0};
    auto receiver = std::make_unique<QObject>();
    std::thread worker([&] { QueueCall(receiver.get(), [&] { ++ran; }); });
    worker.join();
    receiver.reset();
    QObject later;
    bool laterRan = false;
    std::thread second([&] { QueueCall(&later, [&] { laterRan = true; }); });
    second.join();
    PumpUntil([&] { return laterRan; });
    EXPECT_TRUE(laterRan);
    EXPECT_EQ(ran, 0);
}

} // namespace
