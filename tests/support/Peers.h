#pragma once
// Real network peers on 127.0.0.1 for transfer tests: an HTTP server that can misbehave, an FTP
// server and an authenticating HTTP proxy. Each runs as a child process that lives exactly as
// long as the object; constructors throw std::runtime_error when the peer cannot be started.
//
// The Python peers are found in $FT_TEST_PEERS if set, else in FT_SOURCE_DIR/tests/peers.
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace ft::test {

namespace detail {

// A private temporary folder, removed with everything in it.
class PeerFolder {
public:
    PeerFolder();
    ~PeerFolder();
    PeerFolder(const PeerFolder&) = delete;
    PeerFolder& operator=(const PeerFolder&) = delete;

    // Without trailing '/'.
    const std::string& Path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// A child started with posix_spawn (never through a shell), killed and reaped in the destructor.
// Its stderr (and stdout, unless captured) goes to a file; with a watch pipe on stdin it can
// notice that this process is gone even when no destructor ran.
class ChildProcess {
public:
    struct Options {
        bool captureStdout = false;    // read it with ReadLine()
        bool watchPipeOnStdin = false; // stdin is a pipe whose write end this process holds
    };

    ChildProcess(const std::vector<std::string>& argv, const std::string& outputLog, Options options);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t Pid() const { return m_pid; }
    // Reads one line of the captured stdout; throws on time-out or when the child exits first.
    std::string ReadLine(int timeoutMs);
    // True while the child runs; reaps it when it has exited.
    bool Running();
    // How the child ended, for messages ("exit status 1", "signal 9"); empty while it runs.
    std::string ExitDescription() const;
    void Kill();

private:
    pid_t m_pid = -1;
    int m_status = 0;
    bool m_reaped = false;
    int m_stdoutFd = -1;
    int m_stdinFd = -1;
    std::string m_pending;
};

// Shared by the peers' own files.
int PickFreePort();
bool PortAcceptsConnections(int port);
std::string ReadPeerFile(const std::string& path);
std::vector<std::string> ReadPeerLines(const std::string& path);
// "<peer> could not be started: <what>", with the end of its error log.
std::string DescribePeerFailure(const std::string& peer, const std::string& what, const std::string& errorLog);

} // namespace detail

class HttpPeer {
public:
    // Serves files under root (see tests/peers/http_peer.py for the misbehaving paths).
    explicit HttpPeer(const std::string& root);

    int Port() const { return m_port; }
    pid_t Pid() const { return m_child.Pid(); }
    // "http://127.0.0.1:PORT/"
    std::string BaseUrl() const;
    // One line per request received so far: "METHOD\tPATH\tUSER_AGENT".
    std::vector<std::string> LogLines() const;
    // The peer's own error output, for failure messages.
    std::string ErrorOutput() const;

private:
    detail::PeerFolder m_folder;
    detail::ChildProcess m_child;
    int m_port = 0;
};

class FtpPeer {
public:
    // Anonymous users may read root; user/password (when given) may read and write it.
    explicit FtpPeer(const std::string& root, const std::string& user = {}, const std::string& password = {});

    int Port() const { return m_port; }
    pid_t Pid() const { return m_child.Pid(); }
    // "ftp://127.0.0.1:PORT/"
    std::string BaseUrl() const;
    std::string ErrorOutput() const;

private:
    detail::PeerFolder m_folder;
    detail::ChildProcess m_child;
    int m_port = 0;
};

// tinyproxy. Beware: version 1.11 answers wrong credentials with 401 and WWW-Authenticate, not
// with 407; only missing credentials get 407 and Proxy-Authenticate.
class ProxyPeer {
public:
    // Open proxy, no authentication.
    ProxyPeer();
    // Proxy that answers 407 unless given these Basic credentials.
    ProxyPeer(const std::string& user, const std::string& password);

    int Port() const { return m_port; }
    pid_t Pid() const { return m_child->Pid(); }
    // "127.0.0.1"
    std::string Address() const;
    // The proxy's whole log, one entry per line.
    std::vector<std::string> LogLines() const;
    // Request lines the proxy received, in order, e.g. "GET http://127.0.0.1:8080/a HTTP/1.1" or
    // "CONNECT 127.0.0.1:2121 HTTP/1.1" (requests refused for lack of credentials included).
    std::vector<std::string> Requests() const;
    std::string ErrorOutput() const;

private:
    void Start(const std::string& user, const std::string& password);

    detail::PeerFolder m_folder;
    std::unique_ptr<detail::ChildProcess> m_child; // replaced when a start attempt fails
    int m_port = 0;
};

} // namespace ft::test
