#pragma once
// What every fuzzer shares: a private folder for its files and a check that stops the run.
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <string_view>
#include <unistd.h>

namespace ft::fuzz {

// A failed invariant ends the run like a crash, so libFuzzer saves the input.
[[noreturn]] inline void Fail(const char* what, const char* file, int line)
{
    std::fprintf(stderr, "invariant failed at %s:%d: %s\n", file, line, what);
    std::abort();
}

#define FT_FUZZ_CHECK(cond)                                                                                            \
    do {                                                                                                               \
        if (!(cond))                                                                                                   \
            ::ft::fuzz::Fail(#cond, __FILE__, __LINE__);                                                               \
    } while (0)

// One folder per process, made on first use and reused by every run; removed at a normal exit.
// Under TMPDIR, which scripts/fuzz.sh points at memory: profile writes fsync, and a disk would
// slow each run.
inline const std::string& PrivateDir()
{
    static const std::string dir = [] {
        const char* t = std::getenv("TMPDIR");
        const std::string base = t && *t ? t : "/tmp";
        std::string pattern = base + "/ft-fuzz-XXXXXX";
        if (!mkdtemp(pattern.data())) {
            std::perror("mkdtemp");
            std::abort();
        }
        static const std::string made = pattern;
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(made, ec);
        });
        return pattern + "/";
    }();
    return dir;
}

// Replaces a file's bytes behind the profile layer's back (the caller clears its cache).
inline void PutFile(const std::string& path, std::string_view bytes)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    FT_FUZZ_CHECK(fd >= 0);
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        FT_FUZZ_CHECK(n > 0);
        done += static_cast<std::size_t>(n);
    }
    close(fd);
}

inline std::string GetFile(const std::string& path)
{
    std::string out;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        out.append(buf, static_cast<std::size_t>(n));
    close(fd);
    return out;
}

} // namespace ft::fuzz
