/*
 * Turns a TransferRegistry's connection-failure and server-wait records into channel messages and
 * back. ShareTransferRecords installs a listener that sends each new record as it is made.
 * TransferRecordMessages lists the records in force for a process that starts later, and
 * AdoptTransferRecord parses a received message into the registry.
 */
#include "app/SharedTransferRecords.h"

#include "transfer/TransferRegistry.h"

#include <cstdint>
#include <cstdlib>
#include <sstream>

namespace ft {

namespace {

ChannelMessage ServerWaitMessage(const std::string& server, std::uint32_t atTick, std::uint32_t waitMs)
{
    // The server goes last, as in "1000 30000 host" for atTick 1000 and waitMs 30000.
    return {WindowMessage::ServerWait, std::to_string(atTick) + " " + std::to_string(waitMs) + " " + server};
}

bool ReadTick(const std::string& text, std::uint32_t& value)
{
    // Accepts up to ten decimal digits with no sign or space: 4294967295 is read, while 4294967296
    // fails the range check below.
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
    if (v > UINT32_MAX)
        return false;
    value = static_cast<std::uint32_t>(v);
    return true;
}

} // namespace

void ShareTransferRecords(TransferRegistry& registry, std::function<void(const ChannelMessage&)> send)
{
    if (!send) {
        // An empty send clears the listener, so records stop being shared.
        registry.SetListener({});
        return;
    }
    TransferRegistry::Listener listener;
    listener.connectFailure = [send](std::uint32_t tick) { send({WindowMessage::Backoff, std::to_string(tick)}); };
    listener.serverWait = [send](const std::string& server, std::uint32_t atTick, std::uint32_t waitMs) {
        send(ServerWaitMessage(server, atTick, waitMs));
    };
    registry.SetListener(std::move(listener));
}

std::vector<ChannelMessage> TransferRecordMessages(const TransferRegistry& registry, std::uint32_t nowTick)
{
    std::vector<ChannelMessage> messages;
    if (std::uint32_t tick = 0; registry.LastConnectFailure(tick))
        messages.push_back({WindowMessage::Backoff, std::to_string(tick)});
    for (const auto& wait : registry.RunningServerWaits(nowTick))
        messages.push_back(ServerWaitMessage(wait.server, wait.atTick, wait.waitMs));
    return messages;
}

bool AdoptTransferRecord(TransferRegistry& registry, WindowMessage message, const std::string& argument)
{
    if (message == WindowMessage::Backoff) {
        std::uint32_t tick = 0;
        if (!ReadTick(argument, tick))
            return false;
        registry.AdoptConnectFailure(tick);
        return true;
    }
    if (message == WindowMessage::ServerWait) {
        std::istringstream in(argument);
        std::string at, wait, server, more;
        std::uint32_t atTick = 0, waitMs = 0;
        // Exactly three words are required: a fourth, as from a server name that contains a space,
        // rejects the message.
        if (!(in >> at >> wait >> server) || (in >> more) || !ReadTick(at, atTick) || !ReadTick(wait, waitMs))
            return false;
        registry.AdoptServerWait(server, atTick, waitMs);
        return true;
    }
    return false;
}

} // namespace ft
