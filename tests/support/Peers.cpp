/*
 * Starts real local servers for transfer tests as child processes and ties each server's life to a
 * C++ object. Each peer owns a PeerFolder declared before its ChildProcess. The folder therefore
 * exists when the child is spawned with log paths inside it, and it is removed only after the
 * child's destructor has killed and reaped the process. The Python HTTP and FTP peers must print
 * their port as the first line of stdout, which the constructor reads against a deadline.
 * tinyproxy is instead given a port from FreePort and polled with connect attempts, and a fresh
 * port is tried when it exits. Start-up failures are thrown as runtime_error carrying the end of
 * the child's stderr log.
 */
#include "tests/support/Peers.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Read by ChildProcess so that the spawned child gets a filtered copy of this process's
// environment.
extern char** environ;

namespace ft::test {

namespace {

// Debian's interpreter: the one that sees Debian's pyftpdlib, whatever python3 is first on PATH.
constexpr const char* kPython = "/usr/bin/python3";
// The absolute path is also what posix_spawn runs, since no PATH search is done.
constexpr const char* kTinyproxy = "/usr/bin/tinyproxy";
// Always stripped from the inherited environment and set to 1 only when a watch pipe is on stdin,
// so a child never sees a value left in the test's own environment.
constexpr const char* kWatchVariable = "FT_PEER_EXIT_ON_STDIN_EOF";
// Generous: a loaded CI machine may take a while to start an interpreter.
constexpr int kStartTimeoutMs = 20000;
// Time for one tinyproxy start to accept a connection before the peer gives up for good.
constexpr int kProxyReadyTimeoutMs = 5000;
// The number of free ports tried when tinyproxy exits, usually because another process took the
// port.
constexpr int kProxyAttempts = 5;

// The error is passed in rather than read from errno, because calls such as close between the
// failure and the throw may overwrite errno.
std::runtime_error SystemError(const std::string& what, int error)
{
    return std::runtime_error(what + ": " + std::strerror(error));
}

// Resets fd to -1 after closing, so a second call, or a call on a pipe end that was never opened,
// does nothing.
void CloseFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// A missing or unreadable file yields an empty string, because the failed stream gives an empty
// iterator range.
std::string ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Drops a trailing CR so CRLF logs compare like LF ones; a last line without a newline is still
// returned, and a missing file gives an empty vector.
std::vector<std::string> ReadLines(const std::string& path)
{
    std::vector<std::string> lines;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// The end of a log, enough to explain a failure without flooding the test output.
std::string Tail(const std::string& text, std::size_t max = 4000)
{
    // With 5000 characters and the default max of 4000, the result is "..." followed by the last
    // 4000 characters.
    if (text.size() <= max)
        return text;
    return "..." + text.substr(text.size() - max);
}

// When the log is missing or empty, the message is just "<peer> could not be started: <what>" with
// no output section.
std::string DescribeFailure(const std::string& peer, const std::string& what, const std::string& errorLog)
{
    std::string message = peer + " could not be started: " + what;
    const std::string output = Tail(ReadWholeFile(errorLog));
    if (!output.empty())
        message += "\n--- its output (" + errorLog + ") ---\n" + output;
    return message;
}

// An empty FT_TEST_PEERS counts as unset and falls through to the compile-time folder.
std::string PeersFolder()
{
    if (const char* dir = std::getenv("FT_TEST_PEERS"); dir && *dir)
        return dir;
#ifdef FT_SOURCE_DIR
    return std::string(FT_SOURCE_DIR) + "/tests/peers";
#else
    throw std::runtime_error("test peers not found: set FT_TEST_PEERS or compile with FT_SOURCE_DIR");
#endif
}

// Both checks run before spawning, so a missing script or interpreter is reported by path rather
// than as an early child exit.
std::string PeerScript(const std::string& name)
{
    const std::string path = PeersFolder() + "/" + name;
    if (::access(path.c_str(), R_OK) != 0)
        throw std::runtime_error("test peer script not readable: " + path
                                 + " (set FT_TEST_PEERS to the folder holding it)");
    if (::access(kPython, X_OK) != 0)
        throw std::runtime_error(std::string(kPython) + " is missing (the Python peers need Debian's python3)");
    return path;
}

// The whole line must be the number: std::stoi skips leading whitespace, so " 8080" is accepted,
// but "8080x" leaves used at 4 of 5 and is rejected.
int ParsePort(const std::string& line)
{
    std::size_t used = 0;
    int port = 0;
    try {
        port = std::stoi(line, &used);
    } catch (const std::exception&) {
        // Covers both invalid_argument and out_of_range, so either one ends in the same message
        // below.
        used = 0;
    }
    // Only 1 to 65535 are accepted, so "0" and "70000" are rejected like text.
    if (used == 0 || used != line.size() || port <= 0 || port > 65535)
        throw std::runtime_error("expected a port number as the first line of output, got \"" + line + "\"");
    return port;
}

// Asks the kernel for a port that is free right now. Another process may take it before the
// caller binds it, hence the retries around its use.
int FreePort()
{
    // Binding to port 0 makes the kernel choose a port; getsockname reads back which one, and the
    // socket is closed before returning.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw SystemError("socket", errno);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        // errno is saved before close, which may change it.
        const int error = errno;
        ::close(fd);
        throw SystemError("cannot reserve a local port", error);
    }
    ::close(fd);
    return ntohs(addr.sin_port);
}

// One blocking connect to loopback: a refusal, or any other connect error, gives false.
bool AcceptsConnections(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

// tinyproxy's configuration has no quoting for these words.
void CheckProxyWord(const std::string& word, const char* what)
{
    // Rejects control characters, space, quotes, '#' and DEL; any of these would otherwise split
    // or end a line of the config file written by Start.
    if (word.empty())
        throw std::runtime_error(std::string("proxy ") + what + " must not be empty");
    for (const char c : word)
        if (c <= ' ' || c == '"' || c == '#' || c == 127)
            throw std::runtime_error(std::string("proxy ") + what + " must not contain spaces, quotes or '#'");
}

} // namespace

namespace detail {

// These thin wrappers expose the file-local helpers to other files under detail, without giving
// the helpers external linkage.
int PickFreePort()
{
    return FreePort();
}
bool PortAcceptsConnections(int port)
{
    return AcceptsConnections(port);
}
std::string ReadPeerFile(const std::string& path)
{
    return ReadWholeFile(path);
}
std::vector<std::string> ReadPeerLines(const std::string& path)
{
    return ReadLines(path);
}
std::string DescribePeerFailure(const std::string& peer, const std::string& what, const std::string& errorLog)
{
    return DescribeFailure(peer, what, errorLog);
}

} // namespace detail

namespace detail {

PeerFolder::PeerFolder()
{
    // Goes through temp_directory_path, which honours TMPDIR; the lifetime test relies on this to
    // put the folders under its own root.
    std::string pattern = (std::filesystem::temp_directory_path() / "ft-peer-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place, hence the writable std::string buffer.
    if (!::mkdtemp(pattern.data()))
        throw SystemError("cannot create a temporary folder for a test peer", errno);
    m_path = pattern;
}

PeerFolder::~PeerFolder()
{
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& outputLog, Options options)
{
    // argv[0] is both the program path given to posix_spawn and the child's own argv[0].
    if (argv.empty())
        throw std::runtime_error("no program to start");

    // Close-on-exec from the start, so that children spawned meanwhile by other threads do not
    // inherit these ends; the dup2 into 0 and 1 below clears the flag only in this child.
    int outPipe[2] = {-1, -1};
    int inPipe[2] = {-1, -1};
    // Each pipe is made only when its option asks for it; unused ends stay -1, and CloseFd ignores
    // them.
    if (options.captureStdout && ::pipe2(outPipe, O_CLOEXEC) != 0)
        throw SystemError("pipe", errno);
    // If the second pipe fails, the first is closed before throwing, because no destructor runs
    // for a constructor that throws.
    if (options.watchPipeOnStdin && ::pipe2(inPipe, O_CLOEXEC) != 0) {
        const int error = errno;
        CloseFd(outPipe[0]);
        CloseFd(outPipe[1]);
        throw SystemError("pipe", error);
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Without a watch pipe, stdin comes from /dev/null, so the child can never read the test
    // runner's stdin.
    if (options.watchPipeOnStdin)
        posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // stdout goes either to the pipe read by ReadLine or to the log file; stderr below always goes
    // to the log, opened for append.
    if (options.captureStdout)
        posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, outputLog.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, outputLog.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // Descriptors the test opened without close-on-exec (sockets, pipes of the test runner) must
    // not be held open by a peer.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif

    // Ignored signals and the blocked mask survive exec; the test process (or libcurl) may have
    // changed them, and the peers rely on the defaults, SIGTERM and SIGPIPE in particular.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    // Each signal in this list is reset to its default action in the child, and the empty mask set
    // below unblocks every signal.
    for (const int signal : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGCHLD, SIGALRM, SIGUSR1, SIGUSR2})
        sigaddset(&defaults, signal);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> environment;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string text = *entry;
        // rfind with position 0 is a prefix test, so only entries that start with
        // "FT_PEER_EXIT_ON_STDIN_EOF=" are dropped.
        if (text.rfind(std::string(kWatchVariable) + "=", 0) != 0)
            environment.push_back(text);
    }
    if (options.watchPipeOnStdin)
        environment.push_back(std::string(kWatchVariable) + "=1");

    // The pointers refer to strings in argv and environment, which live until after posix_spawn
    // returns.
    std::vector<char*> argp;
    for (const std::string& arg : argv)
        argp.push_back(const_cast<char*>(arg.c_str()));
    argp.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& entry : environment)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

    // posix_spawn returns an error number instead of setting errno, so rc is what goes into
    // SystemError.
    const int rc = ::posix_spawn(&m_pid, argv[0].c_str(), &actions, &attributes, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The parent must close the child's ends; while the parent holds the write end of the stdout
    // pipe, ReadLine would never see EOF.
    CloseFd(outPipe[1]);
    CloseFd(inPipe[0]);
    m_stdoutFd = outPipe[0];
    m_stdinFd = inPipe[1];
    if (rc != 0) {
        // With m_pid at -1, a later Kill or Running leaves the process table alone.
        m_pid = -1;
        CloseFd(m_stdoutFd);
        CloseFd(m_stdinFd);
        throw SystemError("cannot start " + argv[0], rc);
    }
}

ChildProcess::~ChildProcess()
{
    Kill();
}

// Bytes that arrive after a newline stay in m_pending for the next call, so lines are returned one
// per call with nothing lost.
std::string ChildProcess::ReadLine(int timeoutMs)
{
    if (m_stdoutFd < 0)
        throw std::runtime_error("the output of the child is not captured");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (const auto newline = m_pending.find('\n'); newline != std::string::npos) {
            std::string line = m_pending.substr(0, newline);
            m_pending.erase(0, newline + 1);
            return line;
        }
        // The remaining time is recomputed on each pass, so interrupted polls and partial reads
        // still end at the one deadline.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            throw std::runtime_error("no output within " + std::to_string(timeoutMs) + " ms");
        pollfd pfd{m_stdoutFd, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR)
            throw SystemError("poll", errno);
        // A timeout or EINTR loops back to the deadline check, which throws once no time is left.
        if (ready <= 0)
            continue;
        char buffer[256];
        const ssize_t n = ::read(m_stdoutFd, buffer, sizeof buffer);
        if (n < 0 && errno != EINTR)
            throw SystemError("read", errno);
        // End of file means the child closed stdout, usually by exiting; it is given up to about
        // one second (100 waits of 10 ms) to be reaped, so the message can carry its exit status.
        if (n == 0) {
            // Reap it so that the message can tell how it ended.
            for (int i = 0; i < 100 && Running(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            const std::string how = ExitDescription();
            throw std::runtime_error("it exited before printing its port"
                                     + (how.empty() ? std::string() : " (" + how + ")"));
        }
        if (n > 0)
            m_pending.append(buffer, static_cast<std::size_t>(n));
    }
}

bool ChildProcess::Running()
{
    // Once reaped, waitpid is not called again, so a pid reused by some other process is never
    // waited on.
    if (m_pid <= 0 || m_reaped)
        return false;
    int status = 0;
    const pid_t result = ::waitpid(m_pid, &status, WNOHANG);
    if (result == 0)
        return true;
    // result < 0 (ECHILD): someone else reaped it; either way it is gone.
    m_reaped = true;
    // When this process could not collect the status, 0 is stored, and ExitDescription then
    // reports "exit status 0".
    m_status = result == m_pid ? status : 0;
    return false;
}

std::string ChildProcess::ExitDescription() const
{
    // Empty until Running or Kill has reaped the child, even if the child has already exited.
    if (!m_reaped)
        return {};
    if (WIFEXITED(m_status))
        return "exit status " + std::to_string(WEXITSTATUS(m_status));
    if (WIFSIGNALED(m_status))
        return "killed by signal " + std::to_string(WTERMSIG(m_status));
    return "ended";
}

void ChildProcess::Kill()
{
    // Safe to call twice: the destructor calls it after any explicit Kill, and the second call
    // only closes descriptors that are already -1.
    if (m_pid > 0 && !m_reaped) {
        // SIGKILL: immediate and cannot be caught, so the wait below cannot hang.
        ::kill(m_pid, SIGKILL);
        int status = 0;
        pid_t result;
        do {
            // Waits without WNOHANG, retrying only when a signal interrupts the wait.
            result = ::waitpid(m_pid, &status, 0);
        } while (result < 0 && errno == EINTR);
        m_reaped = true;
        m_status = result == m_pid ? status : 0;
    }
    CloseFd(m_stdoutFd);
    CloseFd(m_stdinFd);
}

} // namespace detail

// --- HTTP -------------------------------------------------------------------------------------

namespace {

// The error_code overload means a missing folder and one that cannot be examined give the same
// message; the check runs before anything is spawned.
std::string ExistingFolder(const std::string& root, const char* peer)
{
    std::error_code ec;
    if (!std::filesystem::is_directory(root, ec))
        throw std::runtime_error(std::string(peer) + " could not be started: root folder does not exist: " + root);
    return root;
}

} // namespace

// -I runs Python in isolated mode, so PYTHON* environment variables and user site packages do not
// change which modules the script loads.
HttpPeer::HttpPeer(const std::string& root)
    : m_child({kPython, "-I", PeerScript("http_peer.py"), ExistingFolder(root, "HTTP peer"), m_folder / "requests.log"},
              m_folder / "peer.stderr", {.captureStdout = true, .watchPipeOnStdin = true})
{
    try {
        // The script's first stdout line must be its port, within 20 seconds.
        m_port = ParsePort(m_child.ReadLine(kStartTimeoutMs));
    } catch (const std::exception& e) {
        // The log is read here, inside the constructor, while m_folder still exists; after the
        // rethrow, m_child and m_folder are destroyed, which kills the child and deletes the log.
        throw std::runtime_error(DescribeFailure("HTTP peer", e.what(), m_folder / "peer.stderr"));
    }
}

std::string HttpPeer::BaseUrl() const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + "/";
}

std::vector<std::string> HttpPeer::LogLines() const
{
    return ReadLines(m_folder / "requests.log");
}

std::string HttpPeer::ErrorOutput() const
{
    return ReadWholeFile(m_folder / "peer.stderr");
}

// --- FTP --------------------------------------------------------------------------------------

namespace {

// The password is passed only together with a non-empty user; with an empty user it is dropped and
// the peer gets only the root folder.
std::vector<std::string> FtpArguments(const std::string& root, const std::string& user, const std::string& password)
{
    std::vector<std::string> argv = {kPython, "-I", PeerScript("ftp_peer.py"), ExistingFolder(root, "FTP peer")};
    if (!user.empty()) {
        argv.push_back(user);
        argv.push_back(password);
    }
    return argv;
}

} // namespace

FtpPeer::FtpPeer(const std::string& root, const std::string& user, const std::string& password)
    : m_child(FtpArguments(root, user, password), m_folder / "peer.stderr",
              {.captureStdout = true, .watchPipeOnStdin = true})
{
    try {
        // Same protocol as HttpPeer: the first line of output is the port.
        m_port = ParsePort(m_child.ReadLine(kStartTimeoutMs));
    } catch (const std::exception& e) {
        throw std::runtime_error(DescribeFailure("FTP peer", e.what(), m_folder / "peer.stderr"));
    }
}

std::string FtpPeer::BaseUrl() const
{
    return "ftp://127.0.0.1:" + std::to_string(m_port) + "/";
}

std::string FtpPeer::ErrorOutput() const
{
    return ReadWholeFile(m_folder / "peer.stderr");
}

// --- Proxy ------------------------------------------------------------------------------------

ProxyPeer::ProxyPeer()
{
    // An empty user means no BasicAuth line is written, which makes an open proxy.
    Start({}, {});
}

ProxyPeer::ProxyPeer(const std::string& user, const std::string& password)
{
    // The words are validated before Start, so bad credentials fail without spawning anything.
    CheckProxyWord(user, "user name");
    CheckProxyWord(password, "password");
    Start(user, password);
}

void ProxyPeer::Start(const std::string& user, const std::string& password)
{
    // Checked before the retry loop, so a missing binary is reported once instead of as several
    // failed starts.
    if (::access(kTinyproxy, X_OK) != 0)
        throw std::runtime_error(std::string("proxy peer could not be started: ") + kTinyproxy
                                 + " is missing (Debian package tinyproxy)");
    const std::string config = m_folder / "tinyproxy.conf";
    const std::string errorLog = m_folder / "proxy.stderr";
    std::string lastFailure;
    for (int attempt = 0; attempt < kProxyAttempts; ++attempt) {
        // The port is only free at this moment; if another process binds it first, tinyproxy exits
        // and the loop tries again.
        const int port = FreePort();
        {
            // No User/Group line: tinyproxy then keeps the current user (root in CI, with only a
            // warning), so it can write its log and pid file in this private folder. No
            // ConnectPort line: CONNECT is allowed to any port, which FTP through a tunnel needs.
            std::ofstream out(config, std::ios::trunc);
            // The file is truncated and rewritten on each attempt with that attempt's port; the
            // log and pid paths stay in the private folder.
            out << "Port " << port << "\n"
                << "Listen 127.0.0.1\n"
                << "Allow 127.0.0.1\n"
                << "Timeout 60\n"
                << "MaxClients 20\n"
                << "LogFile \"" << (m_folder / "proxy.log") << "\"\n"
                << "LogLevel Info\n"
                << "PidFile \"" << (m_folder / "proxy.pid") << "\"\n";
            if (!user.empty())
                out << "BasicAuth " << user << " " << password << "\n";
            // A failed write or flush would leave tinyproxy with a partial config, so it is
            // treated as fatal rather than retried.
            if (!out.flush())
                throw std::runtime_error("proxy peer could not be started: cannot write " + config);
        }
        // Assigning the new child destroys any previous one first, killing it; default Options
        // send stdout and stderr to proxy.stderr and stdin to /dev/null.
        m_child = std::make_unique<detail::ChildProcess>(std::vector<std::string>{kTinyproxy, "-d", "-c", config},
                                                         errorLog, detail::ChildProcess::Options{});

        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kProxyReadyTimeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            // An exit during the wait means this attempt failed; the break leads to the retry
            // below.
            if (!m_child->Running())
                break;
            // The child must still run after the connect, or the port belongs to someone else.
            if (AcceptsConnections(port) && m_child->Running()) {
                m_port = port;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Still running but never accepting is not a port clash, so retrying would not help; the
        // child is killed and the error thrown at once.
        if (m_child->Running()) {
            m_child.reset();
            throw std::runtime_error(DescribeFailure("proxy peer",
                                                     "tinyproxy did not accept connections on port "
                                                         + std::to_string(port) + " within "
                                                         + std::to_string(kProxyReadyTimeoutMs) + " ms",
                                                     errorLog));
        }
        // Most likely the port was taken meanwhile: try another one.
        lastFailure = "tinyproxy ended (" + m_child->ExitDescription() + ") on port " + std::to_string(port);
        // The exit status was taken just above, before reset destroys the child.
        m_child.reset();
    }
    throw std::runtime_error(DescribeFailure(
        "proxy peer", lastFailure + ", after " + std::to_string(kProxyAttempts) + " attempts", errorLog));
}

std::string ProxyPeer::Address() const
{
    return "127.0.0.1";
}

std::vector<std::string> ProxyPeer::LogLines() const
{
    return ReadLines(m_folder / "proxy.log");
}

// Keeps only log lines with the marker and returns the text after the next "): ", so a log line
// ending in "Request (file descriptor 7): GET / HTTP/1.1" yields "GET / HTTP/1.1"; marked lines
// without "): " are skipped.
std::vector<std::string> ProxyPeer::Requests() const
{
    static const std::string marker = "Request (file descriptor ";
    std::vector<std::string> requests;
    for (const std::string& line : LogLines()) {
        const auto at = line.find(marker);
        if (at == std::string::npos)
            continue;
        const auto colon = line.find("): ", at + marker.size());
        if (colon != std::string::npos)
            requests.push_back(line.substr(colon + 3));
    }
    return requests;
}

std::string ProxyPeer::ErrorOutput() const
{
    return ReadWholeFile(m_folder / "proxy.stderr");
}

} // namespace ft::test
