#pragma once
#include "app/WindowProtocol.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace ft {

class TransferRegistry;

// The agent and its window's process keep one connection back-off and one set of servers' waits
// (Retry-After), as they did when they were one process: each tells the other what it records,
// over their channel, as messages Backoff "TICK" and ServerWait "AT WAIT SERVER".
using ChannelMessage = std::pair<WindowMessage, std::string>;

// Tells `send` every record `registry` makes from now on (on the recording thread).
void ShareTransferRecords(TransferRegistry& registry, std::function<void(const ChannelMessage&)> send);
// The records still in force at `nowTick`, for a window's process that starts.
std::vector<ChannelMessage> TransferRecordMessages(const TransferRegistry& registry, std::uint32_t nowTick);
// Takes a record the other process made; false when the message is not one (or not readable).
bool AdoptTransferRecord(TransferRegistry& registry, WindowMessage message, const std::string& argument);

} // namespace ft
