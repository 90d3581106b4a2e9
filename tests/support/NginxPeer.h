#pragma once
// A real static-file server on 127.0.0.1 with ranges and validators (ETag, Last-Modified,
// 304, 206), as update sites are: nginx (Debian package nginx-light) in the foreground, with
// its own configuration, logs and temporary folders in a private folder. Lives exactly as long
// as the object; the constructor throws std::runtime_error when nginx cannot be started.
#include "tests/support/Peers.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ft::test {

class NginxPeer {
public:
    struct Tls {
        std::string certificate; // PEM chain the server presents
        std::string key;         // its private key, PEM
    };
    struct Options {
        std::optional<Tls> tls; // HTTPS on the port instead of HTTP
        bool ranges = true;     // false: the server ignores Range and always sends the whole file
        // Extra lines inside the server block, e.g. "location /busy/ { return 503; }".
        std::string serverLines;
    };

    explicit NginxPeer(const std::string& root);
    NginxPeer(const std::string& root, const Options& options);

    int Port() const { return m_port; }
    // "http://127.0.0.1:PORT/" or "https://127.0.0.1:PORT/".
    std::string BaseUrl() const;

    // One entry per request served so far, in the order they ended.
    struct Request {
        std::string method;
        std::string uri;
        int status = 0;
        std::uint64_t bytesSent = 0; // headers and body
        std::uint64_t bodyBytes = 0;
        std::string userAgent;
        std::string range; // the Range header, empty when none
        std::string ifNoneMatch;
        std::string ifModifiedSince;
        std::string ifRange;
    };
    std::vector<Request> Requests() const;
    std::string ErrorOutput() const;

private:
    detail::PeerFolder m_folder;
    std::unique_ptr<detail::ChildProcess> m_child;
    int m_port = 0;
    bool m_tls = false;
};

} // namespace ft::test
