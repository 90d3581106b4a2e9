#include "platform/ProfileStore.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <random>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace ft;
using ft::test::TempDir;

namespace {

constexpr int kKeysPerWriter = 40;

void WriteKeys(const std::string& path, const std::string& writer)
{
    for (int i = 0; i < kKeysPerWriter; ++i)
        ASSERT_TRUE(profile::WriteString(path, "Shared", writer + "_" + std::to_string(i), writer + std::to_string(i)));
}

TEST(ProfileConcurrency, ProcessesAndThreadsLoseNoUpdate)
{
    TempDir dir;
    const std::string path = dir / "FRC.DAT";
    ASSERT_TRUE(profile::WriteString(path, "Shared", "seed", "1"));

    // Fork the other processes before this one starts threads.
    std::vector<pid_t> children;
    for (int p = 0; p < 2; ++p) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            bool ok = true;
            for (int i = 0; i < kKeysPerWriter; ++i)
                ok = profile::WriteString(path, "Shared", "proc" + std::to_string(p) + "_" + std::to_string(i),
                                          "proc" + std::to_string(p) + std::to_string(i))
                    && ok;
            _exit(ok ? 0 : 1);
        }
        children.push_back(pid);
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(WriteKeys, path, "thread" + std::to_string(t));
    for (auto& th : threads)
        th.join();
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    std::vector<std::string> writers = {"proc0", "proc1", "thread0", "thread1", "thread2", "thread3"};
    EXPECT_EQ(profile::KeyNames(path, "Shared").size(), 1 + writers.size() * kKeysPerWriter);
    for (const std::string& w : writers)
        for (int i = 0; i < kKeysPerWriter; ++i)
            EXPECT_EQ(profile::GetString(path, "Shared", w + "_" + std::to_string(i)), w + std::to_string(i));
}

// A file whose every value carries the generation, big enough that a write takes a while.
std::string Generation(int g)
{
    std::string s;
    for (int sec = 0; sec < 400; ++sec) {
        s += "[S" + std::to_string(sec) + "]\r\n";
        for (int k = 0; k < 5; ++k)
            s += "k" + std::to_string(k) + "=" + std::to_string(g) + std::string(40, 'x') + "\r\n";
    }
    return s;
}

TEST(ProfileConcurrency, KilledWriterLeavesTheOldOrTheNewFile)
{
    TempDir dir;
    const std::string path = dir / "BIG.INI";
    ft::test::WriteFile(path, Generation(0));
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> delayUs(0, 30000);

    for (int round = 0; round < 25; ++round) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Keep rewriting: each write moves one value, so the file is always rewritten whole.
            for (int g = 1;; ++g)
                profile::WriteString(path, "S" + std::to_string(g % 400), "k0", std::to_string(g) + std::string(40, 'x'));
        }
        usleep(static_cast<useconds_t>(delayUs(rng)));
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);

        std::string content = ft::test::ReadFile(path);
        // Complete: 400 sections of 5 keys, every line terminated.
        ASSERT_EQ(profile::SectionNames(path).size(), 400u) << "round " << round;
        ASSERT_GE(content.size(), 2u);
        ASSERT_EQ(content.substr(content.size() - 2), "\r\n") << "round " << round;
        for (int sec = 0; sec < 400; sec += 37)
            ASSERT_EQ(profile::KeyNames(path, "S" + std::to_string(sec)).size(), 5u) << "round " << round;
    }
    // Leftover temporary files of killed writers are the only debris allowed; no second INI.
    for (const auto& e : std::filesystem::directory_iterator(dir.Path())) {
        std::string name = e.path().filename().string();
        EXPECT_TRUE(name == "BIG.INI" || name == "BIG.INI.lock" || name.rfind(".BIG.INI.", 0) == 0) << name;
    }
}

TEST(ProfileConcurrency, WriterWaitsForTheFileLock)
{
    TempDir dir;
    const std::string path = dir / "F.INI";
    ft::test::WriteFile(path, "[A]\r\nk=1\r\n");
    ft::test::WriteFile(path + ".lock", "");
    int fd = open((path + ".lock").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);

    std::thread writer([&] { EXPECT_TRUE(profile::WriteString(path, "A", "k", "2")); });
    usleep(200000);
    EXPECT_EQ(ft::test::ReadFile(path), "[A]\r\nk=1\r\n") << "wrote while another process held the lock";
    flock(fd, LOCK_UN);
    close(fd);
    writer.join();
    EXPECT_EQ(profile::GetString(path, "A", "k"), "2");
}

} // namespace
