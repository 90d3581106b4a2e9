#pragma once
// nginx writes its access log after the answer has gone out, so a client can have its answer
// before the request is logged: readers of the log wait for the lines they expect.
#include "tests/support/NginxPeer.h"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace ft::test {

// The requests logged once at least `count` are there, or whatever is logged after 10 s.
inline std::vector<NginxPeer::Request> WaitForRequests(const NginxPeer& peer, std::size_t count)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        auto requests = peer.Requests();
        if (requests.size() >= count || std::chrono::steady_clock::now() > deadline)
            return requests;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// The requests logged up to and with the first one for `uri` (a later request of the test that
// marks the point), or everything logged when none comes within 10 s. One nginx worker logs in
// the order requests end, so any request made before that one is in the list.
inline std::vector<NginxPeer::Request> RequestsUntil(const NginxPeer& peer, const std::string& uri)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        auto requests = peer.Requests();
        for (std::size_t i = 0; i < requests.size(); ++i)
            if (requests[i].uri == uri) {
                requests.resize(i + 1);
                return requests;
            }
        if (std::chrono::steady_clock::now() > deadline)
            return requests;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace ft::test
