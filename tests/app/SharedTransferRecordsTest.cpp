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

TEST(SharedTransferRecords, WhatOneProcessRecordsTheOtherKeepsWithoutTellingItBack)
{
    TransferRegistry window, agent;
    std::vector<ChannelMessage> fromWindow, fromAgent;
    ft::ShareTransferRecords(window, [&](const ChannelMessage& m) { fromWindow.push_back(m); });
    ft::ShareTransferRecords(agent, [&](const ChannelMessage& m) { fromAgent.push_back(m); });

    window.RecordConnectFailure(100);
    window.RecordServerWait("https://updates.example.test:443", 1000, 5000);
    ASSERT_EQ(fromWindow, (std::vector<ChannelMessage>{{"backoff", "100"},
                                                       {"server-wait", "1000 5000 https://updates.example.test:443"}}));
    for (const auto& [command, argument] : fromWindow)
        EXPECT_TRUE(ft::AdoptTransferRecord(agent, command, argument)) << command;
    EXPECT_TRUE(fromAgent.empty()) << "an adopted record went back";
    std::uint32_t tick = 0;
    ASSERT_TRUE(agent.LastConnectFailure(tick));
    EXPECT_EQ(tick, 100u);
    EXPECT_EQ(agent.ServerWait("https://updates.example.test:443", 3000), 3000u);
    EXPECT_EQ(agent.ServerWait("https://other.example.test:443", 3000), 0u);

    // An older failure does not replace a newer one, a newer one does, across the wrap too.
    ft::AdoptTransferRecord(agent, "backoff", "50");
    agent.LastConnectFailure(tick);
    EXPECT_EQ(tick, 100u);
    ft::AdoptTransferRecord(agent, "backoff", "160");
    agent.LastConnectFailure(tick);
    EXPECT_EQ(tick, 160u);
    TransferRegistry wrapped;
    wrapped.AdoptConnectFailure(0xFFFFFFF0u);
    ft::AdoptTransferRecord(wrapped, "backoff", "16");
    wrapped.LastConnectFailure(tick);
    EXPECT_EQ(tick, 16u);
    ft::AdoptTransferRecord(wrapped, "backoff", "4294967295");
    wrapped.LastConnectFailure(tick);
    EXPECT_EQ(tick, 16u);

    // A window that starts is greeted with what is still in force.
    EXPECT_EQ(ft::TransferRecordMessages(agent, 5999),
              (std::vector<ChannelMessage>{{"backoff", "160"}, {"server-wait", "1000 5000 https://updates.example.test:443"}}));
    EXPECT_EQ(ft::TransferRecordMessages(agent, 6000), (std::vector<ChannelMessage>{{"backoff", "160"}}));
    EXPECT_TRUE(ft::TransferRecordMessages(TransferRegistry(), 6000).empty());
}

TEST(SharedTransferRecords, AMessageThatIsNotARecordChangesNothing)
{
    const std::vector<ChannelMessage> bad = {
        {"backoff", ""},           {"backoff", "-1"},           {"backoff", "4294967296"},
        {"backoff", "1 2"},        {"server-wait", "1 2"},      {"server-wait", "a 2 https://h:1"},
        {"server-wait", ""},       {"server-wait", "1 2 https://h:1 more"}, {"count", "3"},
    };
    TransferRegistry registry;
    for (const auto& [command, argument] : bad)
        EXPECT_FALSE(ft::AdoptTransferRecord(registry, command, argument)) << command << " " << argument;
    std::uint32_t tick = 0;
    EXPECT_FALSE(registry.LastConnectFailure(tick));
    EXPECT_TRUE(ft::TransferRecordMessages(registry, 0).empty());
}

} // namespace
