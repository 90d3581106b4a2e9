// Patches between two releases of one installer: ours against the zstd program's
// (`--patch-from -19`) and bsdiff's, the time to make ours, and the rebuild's time, speed and peak
// memory against `zstd -d --patch-from`. Prints one row of a Markdown table per pair; with
// --header, the table's head only. scripts/bench-delta.sh feeds it real releases.
//
//   ft_delta_bench --header
//   ft_delta_bench LABEL OLD NEW WORKDIR [--bsdiff-max MIB]
#include "transfer/DeltaPatch.h"
#include "transfer/FileDigest.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Run {
    bool ok = false;
    double seconds = 0;
    long peakKib = 0;
};

std::uint64_t SizeOf(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// Waits for `pid`, with its wall time since `start` and its peak resident memory.
Run Reap(pid_t pid, Clock::time_point start)
{
    int status = 0;
    struct rusage usage {};
    Run run;
    if (wait4(pid, &status, 0, &usage) != pid)
        return run;
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.peakKib = usage.ru_maxrss;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

Run Program(std::vector<std::string> args)
{
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const auto start = Clock::now();
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return {};
    return Reap(pid, start);
}

// Our rebuild in a process of its own, so that its peak memory is its own.
Run Rebuild(const std::string& oldPath, const std::string& patch, const std::string& out, std::uint64_t bytes)
{
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        std::string error;
        if (!ft::ApplyDeltaPatch(oldPath, patch, out, bytes, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            _exit(1);
        }
        _exit(0);
    }
    return pid > 0 ? Reap(pid, start) : Run{};
}

std::string Sha(const std::string& path)
{
    ft::Sha256 hash{};
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
    return ft::FileDigest(path, hash, crc, size) == 0 ? ft::Sha256Text(hash) : std::string("unreadable");
}

std::string Mib(std::uint64_t bytes)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(bytes) / (1024.0 * 1024.0));
    return text;
}

// The fastest of a few runs (one for large files, where a run takes long enough to be steady).
template <typename F>
Run Best(std::uint64_t bytes, F run)
{
    Run best = run();
    for (int i = bytes < (64u << 20) ? 2 : 0; i > 0 && best.ok; --i) {
        const Run next = run();
        if (next.seconds < best.seconds)
            best.seconds = next.seconds;
        if (next.peakKib > best.peakKib)
            best.peakKib = next.peakKib;
    }
    return best;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--header") == 0) {
        std::printf("| pair | full MiB | patch MiB | share %% | zstd -19 MiB | ours / zstd | bsdiff MiB | make s | "
                    "rebuild s | rebuild MiB/s | zstd -d MiB/s | speed / zstd -d | peak MiB | bound MiB |\n"
                    "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
        return 0;
    }
    if (argc != 5 && argc != 7) {
        std::fprintf(stderr, "usage: ft_delta_bench --header | LABEL OLD NEW WORKDIR [--bsdiff-max MIB]\n");
        return 2;
    }
    const std::string label = argv[1], oldPath = argv[2], newPath = argv[3], work = argv[4];
    const std::uint64_t bsdiffMax = (argc == 7 ? std::strtoull(argv[6], nullptr, 10) : 256) << 20;
    const std::string ours = work + "/ours.zst", cli = work + "/cli.zst", bsd = work + "/patch.bsdiff";
    const std::string rebuilt = work + "/rebuilt", cliRebuilt = work + "/cli-rebuilt";
    const std::uint64_t oldBytes = SizeOf(oldPath), newBytes = SizeOf(newPath);

    ft::DeltaPatchResult result;
    std::string error;
    const auto makeStart = Clock::now();
    const bool made = ft::MakeDeltaPatch(oldPath, newPath, ours, ft::kDefaultPatchLevel, result, error);
    const double makeSeconds = std::chrono::duration<double>(Clock::now() - makeStart).count();
    const Run cliMake = Program({"zstd", "-q", "-f", "-19", "--patch-from=" + oldPath, newPath, "-o", cli});
    const std::uint64_t cliBytes = cliMake.ok ? SizeOf(cli) : 0;
    std::string bsdiffText = "skipped (over " + std::to_string(bsdiffMax >> 20) + " MiB)";
    if (newBytes <= bsdiffMax && oldBytes <= bsdiffMax) {
        const Run b = Program({"bsdiff", oldPath, newPath, bsd});
        bsdiffText = b.ok ? Mib(SizeOf(bsd)) : "failed";
    }
    const double share = newBytes ? 100.0 * static_cast<double>(result.patchBytes) / static_cast<double>(newBytes) : 0;
    char shareText[64];
    std::snprintf(shareText, sizeof shareText, "%.1f", share);
    char ratio[32] = "-";
    if (cliBytes)
        std::snprintf(ratio, sizeof ratio, "%.3f",
                      static_cast<double>(result.patchBytes) / static_cast<double>(cliBytes));
    // The bound of the targets: 1.3 x the old installer plus the window the rebuild allows.
    const std::uint64_t bound = oldBytes * 13 / 10 + (std::uint64_t{1} << ft::DeltaWindowLog(oldBytes, newBytes));

    if (!made) {
        // Refused (over 90 %): nothing to rebuild, the row says so with the zstd program's size.
        std::printf("| %s | %s | %s (refused) | %s | %s | %s | %s | %.2f | - | - | - | - | - | %s |\n", label.c_str(),
                    Mib(newBytes).c_str(), Mib(result.patchBytes).c_str(), shareText, Mib(cliBytes).c_str(), ratio,
                    bsdiffText.c_str(), makeSeconds, Mib(bound).c_str());
        std::fflush(stdout);
        return 0;
    }
    const std::string wanted = Sha(newPath);
    const Run ourRun = Best(newBytes, [&] { return Rebuild(oldPath, ours, rebuilt, newBytes); });
    const Run cliRun = Best(newBytes, [&] {
        return Program(
            {"zstd", "-d", "-q", "-f", "--memory=2047MB", "--patch-from=" + oldPath, ours, "-o", cliRebuilt});
    });
    if (!ourRun.ok || Sha(rebuilt) != wanted) {
        std::fprintf(stderr, "%s: the rebuild failed or differs from NEW\n", label.c_str());
        return 1;
    }
    const double ourSpeed = static_cast<double>(newBytes) / (1 << 20) / ourRun.seconds;
    const double cliSpeed = cliRun.ok ? static_cast<double>(newBytes) / (1 << 20) / cliRun.seconds : 0;
    std::printf("| %s | %s | %s | %s | %s | %s | %s | %.2f | %.3f | %.0f | %.0f | %.2f | %s | %s |\n", label.c_str(),
                Mib(newBytes).c_str(), Mib(result.patchBytes).c_str(), shareText, Mib(cliBytes).c_str(), ratio,
                bsdiffText.c_str(), makeSeconds, ourRun.seconds, ourSpeed, cliSpeed,
                cliSpeed > 0 ? ourSpeed / cliSpeed : 0.0,
                Mib(static_cast<std::uint64_t>(ourRun.peakKib) * 1024).c_str(), Mib(bound).c_str());
    std::fflush(stdout);
    for (const std::string& f : {ours, cli, bsd, rebuilt, cliRebuilt})
        unlink(f.c_str());
    return 0;
}
