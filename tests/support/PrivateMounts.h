#pragma once
// Mounts in the test process's own mount namespace (see PrivateMountsMain.cpp): a folder made
// read-only in place, or a small file system that can be filled up. Each is undone when it goes.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/mount.h>
#include <unistd.h>

namespace ft::test {

// Why this process cannot mount, or empty when it can.
extern std::string g_privateMountsUnavailable;

class ScopedMount {
public:
    ScopedMount(const ScopedMount&) = delete;
    ScopedMount& operator=(const ScopedMount&) = delete;
    ~ScopedMount() { umount2(m_dir.c_str(), MNT_DETACH); }

    // `dir` over itself, writable until SetReadOnly.
    static bool Bind(const std::string& dir, std::unique_ptr<ScopedMount>& made, std::string& error)
    {
        return Make(
            dir, [&] { return mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr); }, made, error);
    }
    // An empty file system of `bytes` over `dir`.
    static bool Tmpfs(const std::string& dir, std::size_t bytes, std::unique_ptr<ScopedMount>& made, std::string& error)
    {
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
        return Make(
            dir, [&] { return mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()); }, made, error);
    }

    // Remounts a bound folder read-only or writable again.
    bool SetReadOnly(bool readOnly)
    {
        return mount(nullptr, m_dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | (readOnly ? MS_RDONLY : 0), nullptr) == 0;
    }
    // Fills the file system with the file `name` until no byte more fits; true when it is full.
    bool Fill(const std::string& name)
    {
        const int fd = open((m_dir + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        const std::string block(4096, 'x');
        ssize_t n = 0;
        while ((n = write(fd, block.data(), block.size())) > 0) {
        }
        const bool full = n < 0 && errno == ENOSPC;
        // What a page-sized write leaves over a partly filled block goes too.
        while (full && write(fd, "x", 1) == 1) {
        }
        close(fd);
        return full;
    }

private:
    template <typename MountFn>
    static bool Make(const std::string& dir, MountFn&& doMount, std::unique_ptr<ScopedMount>& made, std::string& error)
    {
        if (!g_privateMountsUnavailable.empty()) {
            error = g_privateMountsUnavailable;
            return false;
        }
        if (doMount() != 0) {
            error = "cannot mount over " + dir + ": " + std::strerror(errno);
            return false;
        }
        made.reset(new ScopedMount(dir));
        return true;
    }
    explicit ScopedMount(std::string dir) : m_dir(std::move(dir)) {}

    std::string m_dir; // ends with '/'
};

} // namespace ft::test
