/*
 * Checks how TransferRegistry tracks TransferControl records across Begin, End and RequestCancel,
 * as read through State, and that a progress hook set with SetCallback reaches only transfers
 * begun on the thread that set it. In these steps State is 0 with nothing running and 1 while
 * something runs. It is 2 when every running transfer has been asked to cancel.
 */
#include "transfer/TransferRegistry.h"

#include <gtest/gtest.h>

#include <thread>

using namespace ft;

namespace {

// Does nothing; only its address matters, compared with the progress pointer that Begin copies
// into a control.
void Hook(void*, std::uint32_t) {}

TEST(TransferRegistry, StateStaysSetWhileAnyTransferRuns)
{
    TransferRegistry registry;
    TransferControl a, b, c;
    registry.RequestCancel();
    EXPECT_EQ(registry.State(), 0) << "a cancel while nothing runs is ignored";
    registry.Begin(a);
    registry.Begin(b);
    EXPECT_EQ(registry.State(), 1);
    registry.End(a);
    EXPECT_EQ(registry.State(), 1) << "b still runs";
    registry.Begin(a);
    registry.RequestCancel();
    EXPECT_EQ(registry.State(), 2);
    EXPECT_TRUE(a.cancel);
    EXPECT_TRUE(b.cancel);
    // A transfer that begins after the request is not cancelled, but can be by the next one.
    registry.Begin(c);
    EXPECT_FALSE(c.cancel);
    // c runs without a pending cancel, so State drops back to 1 even though a and b still carry
    // theirs.
    EXPECT_EQ(registry.State(), 1);
    registry.RequestCancel();
    EXPECT_TRUE(c.cancel);
    registry.End(a);
    registry.End(b);
    // Only c still runs and the second request cancelled it, so the state is 2 again; ending it
    // leaves nothing running and gives 0.
    EXPECT_EQ(registry.State(), 2);
    registry.End(c);
    EXPECT_EQ(registry.State(), 0);
}

TEST(TransferRegistry, ProgressHooksBelongToTheThreadThatSetThem)
{
    TransferRegistry registry;
    int context = 0;
    TransferControl mine, theirs;
    registry.SetCallback(&context, &Hook);
    // The other thread begins and is joined before the main thread's Begin, so theirs is filled
    // without the hook the main thread set.
    std::thread([&] { registry.Begin(theirs); }).join();
    registry.Begin(mine);
    EXPECT_EQ(mine.progress, &Hook);
    EXPECT_EQ(mine.context, &context);
    EXPECT_EQ(theirs.progress, nullptr);
    EXPECT_EQ(theirs.context, nullptr);
    registry.SetCallback(nullptr, nullptr);
    TransferControl later;
    registry.Begin(later);
    EXPECT_EQ(later.progress, nullptr);
}

} // namespace
