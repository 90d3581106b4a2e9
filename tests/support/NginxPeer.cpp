/*
 * Runs nginx as a single foreground child serving a folder on a loopback port, then reads back
 * what it served. The constructor writes a configuration into the private folder, starts nginx and
 * polls until the port accepts connections. If nginx exits first, it retries on a new port, up to
 * kAttempts times. Requests parses the tab-separated access log that the constructor's log_format
 * defines, so the field order there and in Requests must stay the same.
 */
#include "tests/support/NginxPeer.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace ft::test {

namespace {

constexpr const char* kNginx = "/usr/sbin/nginx";
constexpr int kReadyTimeoutMs = 10000;
constexpr int kAttempts = 5;

// Splits at every tab and keeps empty fields: "a\t\tb" gives "a", "", "b", and a line with no tab
// gives one field.
std::vector<std::string> SplitTabs(const std::string& line)
{
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const auto tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos)
            return fields;
        start = tab + 1;
    }
}

// nginx logs a missing header as "-".
std::string Header(const std::string& value)
{
    return value == "-" ? std::string() : value;
}

} // namespace

NginxPeer::NginxPeer(const std::string& root) : NginxPeer(root, Options{}) {}

// m_tls only records whether TLS was asked for, so that BaseUrl can pick the scheme.
NginxPeer::NginxPeer(const std::string& root, const Options& options) : m_tls(options.tls.has_value())
{
    if (::access(kNginx, X_OK) != 0)
        throw std::runtime_error(std::string("nginx peer could not be started: ") + kNginx
                                 + " is missing (Debian package nginx-light)");
    std::error_code ec;
    if (!std::filesystem::is_directory(root, ec))
        throw std::runtime_error("nginx peer could not be started: root folder does not exist: " + root);
    // The root is made absolute because nginx, started with -p, takes relative paths in its
    // configuration against the private folder.
    const std::string absoluteRoot = std::filesystem::absolute(root).string();
    const std::string config = m_folder / "nginx.conf";
    const std::string errorLog = m_folder / "error.log";
    std::filesystem::create_directories(m_folder / "temp");
    std::string lastFailure;
    // A port picked as free can be taken before nginx binds it, so a fresh port is chosen on each
    // attempt.
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const int port = detail::PickFreePort();
        {
            // Every path in the private folder: nothing under /var is touched, so any user can
            // run it. One process, in the foreground, ended with the object.
            std::ofstream out(config, std::ios::trunc);
            const std::string temp = m_folder / "temp";
            out << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
                << "pid " << (m_folder / "nginx.pid") << ";\n"
                << "error_log " << errorLog << " info;\n"
                << "events { worker_connections 256; }\n"
                << "http {\n"
                << "  log_format peer escape=none '$request_method\\t$uri\\t$status\\t$bytes_sent\\t$body_bytes_sent\\t"
                   "$http_user_agent\\t$http_range\\t$http_if_none_match\\t$http_if_modified_since\\t$http_if_range';\n"
                << "  access_log " << (m_folder / "access.log") << " peer;\n"
                << "  client_body_temp_path " << temp << ";\n"
                << "  proxy_temp_path " << temp << ";\n"
                << "  fastcgi_temp_path " << temp << ";\n"
                << "  uwsgi_temp_path " << temp << ";\n"
                << "  scgi_temp_path " << temp << ";\n"
                << "  default_type application/octet-stream;\n"
                << "  sendfile on;\n"
                << "  server {\n"
                << "    listen 127.0.0.1:" << port << (options.tls ? " ssl" : "") << ";\n"
                << "    server_name localhost;\n"
                << "    root " << absoluteRoot << ";\n"
                << "    etag on;\n";
            // max_ranges 0 makes nginx ignore Range and send the whole file with 200.
            if (!options.ranges)
                out << "    max_ranges 0;\n";
            if (options.tls)
                out << "    ssl_certificate " << options.tls->certificate << ";\n"
                    << "    ssl_certificate_key " << options.tls->key << ";\n";
            // serverLines go last in the server block, so they can add locations to the settings
            // above.
            out << options.serverLines << "\n  }\n}\n";
            if (!out.flush())
                throw std::runtime_error("nginx peer could not be started: cannot write " + config);
        }
        // -e points nginx at the private error log even before it reads the configuration.
        m_child = std::make_unique<detail::ChildProcess>(
            std::vector<std::string>{kNginx, "-p", m_folder.Path(), "-e", errorLog, "-c", config},
            m_folder / "nginx.stderr", detail::ChildProcess::Options{});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReadyTimeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            // nginx has ended, for example because the port was taken, so this attempt stops and a
            // retry follows.
            if (!m_child->Running())
                break;
            // Running is checked again after connecting, so a connection is not counted as ready
            // when the child has just ended.
            if (detail::PortAcceptsConnections(port) && m_child->Running()) {
                m_port = port;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // If nginx is alive but never accepted a connection, a new port would not help, so it
        // throws at once without retrying.
        if (m_child->Running()) {
            m_child.reset();
            throw std::runtime_error(detail::DescribePeerFailure(
                "nginx peer", "nginx did not accept connections on port " + std::to_string(port), errorLog));
        }
        // Most likely the port was taken meanwhile: try another one.
        lastFailure = "nginx ended (" + m_child->ExitDescription() + ") on port " + std::to_string(port);
        m_child.reset();
    }
    // Reached only when nginx ended on every one of the kAttempts ports.
    throw std::runtime_error(detail::DescribePeerFailure(
        "nginx peer", lastFailure + ", after " + std::to_string(kAttempts) + " attempts", errorLog));
}

std::string NginxPeer::BaseUrl() const
{
    // m_port is set only once nginx accepts connections, so a constructed object always has a real
    // port here.
    return std::string(m_tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port) + "/";
}

std::vector<NginxPeer::Request> NginxPeer::Requests() const
{
    std::vector<Request> requests;
    for (const std::string& line : detail::ReadPeerLines(m_folder / "access.log")) {
        const auto f = SplitTabs(line);
        // Lines with fewer than the ten logged fields are skipped rather than parsed.
        if (f.size() < 10)
            continue;
        Request r;
        r.method = f[0];
        r.uri = f[1];
        // stoi and stoull throw when a numeric field is not a number.
        r.status = std::stoi(f[2]);
        r.bytesSent = std::stoull(f[3]);
        r.bodyBytes = std::stoull(f[4]);
        r.userAgent = Header(f[5]);
        r.range = Header(f[6]);
        r.ifNoneMatch = Header(f[7]);
        r.ifModifiedSince = Header(f[8]);
        r.ifRange = Header(f[9]);
        requests.push_back(std::move(r));
    }
    return requests;
}

std::string NginxPeer::ErrorOutput() const
{
    return detail::ReadPeerFile(m_folder / "error.log") + detail::ReadPeerFile(m_folder / "nginx.stderr");
}

} // namespace ft::test
