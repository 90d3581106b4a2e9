// The agent and its window's process keep one back-off and one set of servers' waits: what one
// records reaches the other as messages, is adopted there, and is not told back.
#include "app/SharedTransferRecords.h"
#include "transfer/TransferRegistry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ft::ChannelMessage;
using ft::TransferRegistry;
using ft::WindowMessage;
// The two message kinds that carry records between the processes.
constexpr WindowMessage kBackoff = WindowMessage::Backoff;
constexpr WindowMessage kServerWait = WindowMessage::ServerWait;

TEST(SharedTransferRecords, WhatOneProcessRecordsTheOtherKeepsWithoutTellingItBack)
{
    TransferRegistry window, agent;
    std::vector<ChannelMessage> fromWindow, fromAgent;
    // Each sender only collects what it would send, so the test delivers messages by hand and sees
    // every one.
    ft::ShareTransferRecords(window, [&](const ChannelMessage& m) { fromWindow.push_back(m); });
    ft::ShareTransferRecords(agent, [&](const ChannelMessage& m) { fromAgent.push_back(m); });

    window.RecordConnectFailure(100);
    window.RecordServerWait("https://updates.example.test:443", 1000, 5000);
    ASSERT_EQ(
        fromWindow,
        (std::vector<ChannelMessage>{{kBackoff, "100"}, {kServerWait, "1000 5000 https://updates.example.test:443"}}));
    for (const auto& [command, argument] : fromWindow)
        EXPECT_TRUE(ft::AdoptTransferRecord(agent, command, argument)) << ft::WindowMessageWord(command);
    // If adopting also sent, each record would go back and forth between the processes.
    EXPECT_TRUE(fromAgent.empty()) << "an adopted record went back";
    std::uint32_t tick = 0;
    ASSERT_TRUE(agent.LastConnectFailure(tick));
    EXPECT_EQ(tick, 100u);
    // At 3000 the wait has 6000 - 3000 = 3000 left; another server has none.
    EXPECT_EQ(agent.ServerWait("https://updates.example.test:443", 3000), 3000u);
    EXPECT_EQ(agent.ServerWait("https://other.example.test:443", 3000), 0u);

    // An older failure does not replace a newer one, a newer one does, across the wrap too.
    ft::AdoptTransferRecord(agent, kBackoff, "50");
    agent.LastConnectFailure(tick);
    EXPECT_EQ(tick, 100u);
    ft::AdoptTransferRecord(agent, kBackoff, "160");
    agent.LastConnectFailure(tick);
    EXPECT_EQ(tick, 160u);
    TransferRegistry wrapped;
    wrapped.AdoptConnectFailure(0xFFFFFFF0u);
    ft::AdoptTransferRecord(wrapped, kBackoff, "16");
    wrapped.LastConnectFailure(tick);
    EXPECT_EQ(tick, 16u);
    ft::AdoptTransferRecord(wrapped, kBackoff, "4294967295");
    wrapped.LastConnectFailure(tick);
    EXPECT_EQ(tick, 16u);

    // A window that starts is greeted with what is still in force.
    EXPECT_EQ(
        ft::TransferRecordMessages(agent, 5999),
        (std::vector<ChannelMessage>{{kBackoff, "160"}, {kServerWait, "1000 5000 https://updates.example.test:443"}}));
    // At 6000 the server's wait is over and only the back-off is sent.
    EXPECT_EQ(ft::TransferRecordMessages(agent, 6000), (std::vector<ChannelMessage>{{kBackoff, "160"}}));
    // An empty registry greets with nothing.
    EXPECT_TRUE(ft::TransferRecordMessages(TransferRegistry(), 6000).empty());
}

TEST(SharedTransferRecords, AMessageThatIsNotARecordChangesNothing)
{
    // Empty or negative ticks, one past the 32-bit range, extra or missing words, a non-number,
    // and a kind that is no record.
    const std::vector<ChannelMessage> bad = {
        {kBackoff, ""},
        {kBackoff, "-1"},
        {kBackoff, "4294967296"},
        {kBackoff, "1 2"},
        {kServerWait, "1 2"},
        {kServerWait, "a 2 https://h:1"},
        {kServerWait, ""},
        {kServerWait, "1 2 https://h:1 more"},
        {WindowMessage::Count, "3"},
    };
    TransferRegistry registry;
    for (const auto& [command, argument] : bad)
        EXPECT_FALSE(ft::AdoptTransferRecord(registry, command, argument))
            << ft::WindowMessageWord(command) << " " << argument;
    std::uint32_t tick = 0;
    // None of them left a back-off behind.
    EXPECT_FALSE(registry.LastConnectFailure(tick));
    EXPECT_TRUE(ft::TransferRecordMessages(registry, 0).empty());
}

} // namespace
