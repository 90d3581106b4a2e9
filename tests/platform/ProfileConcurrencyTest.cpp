/*
 * Stress and ordering tests of the profile store when several forked processes and threads write
 * the same INI file. Each writer sets its own distinct keys, so the final contents show whether
 * any update was lost. A writer killed at a random moment must leave a complete file, a writer
 * must wait while the ".lock" file is held with flock, and a Transaction must look whole to
 * readers. Other writers must land after a transaction's commit, and a second use of the same file
 * on one thread must fail at once with EDEADLK. Each test forks its children before starting any
 * thread.
 */
#include "platform/IniDocument.h"
#include "platform/LastError.h"
#include "platform/ProfileStore.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <random>
#include <string>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace ft;
using ft::test::TempDir;

namespace {

// Writer w writes keys w_0 to w_39, each holding w followed by its index, such as "thread2_7" =
// "thread27".
constexpr int kKeysPerWriter = 40;

void WriteKeys(const std::string& path, const std::string& writer)
{
    // ASSERT in a void function returns from it on the first failed write.
    for (int i = 0; i < kKeysPerWriter; ++i)
        ASSERT_TRUE(profile::WriteString(path, "Shared", writer + "_" + std::to_string(i), writer + std::to_string(i)));
}

TEST(ProfileConcurrency, ProcessesAndThreadsLoseNoUpdate)
{
    TempDir dir;
    const std::string path = dir / "FRC.DAT";
    // The seed key is counted in the final total below.
    ASSERT_TRUE(profile::WriteString(path, "Shared", "seed", "1"));

    // Fork the other processes before this one starts threads.
    std::vector<pid_t> children;
    // fork copies only the calling thread, so forking after starting threads would give children a
    // process that lacks them.
    for (int p = 0; p < 2; ++p) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        // The child reports through its exit status instead of gtest macros. "&& ok" comes after
        // the call so that the remaining writes still run after a failure.
        if (pid == 0) {
            bool ok = true;
            for (int i = 0; i < kKeysPerWriter; ++i)
                ok = profile::WriteString(path, "Shared", "proc" + std::to_string(p) + "_" + std::to_string(i),
                                          "proc" + std::to_string(p) + std::to_string(i))
                    && ok;
            // _exit leaves the child without running the parent's atexit handlers or gtest
            // teardown.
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
    // One seed key plus 6 writers × 40 keys gives 241 names.
    EXPECT_EQ(profile::KeyNames(path, "Shared").size(), 1 + writers.size() * kKeysPerWriter);
    for (const std::string& w : writers)
        for (int i = 0; i < kKeysPerWriter; ++i)
            EXPECT_EQ(profile::GetString(path, "Shared", w + "_" + std::to_string(i)), w + std::to_string(i));
}

// A file whose every value carries the generation, big enough that a write takes a while.
std::string Generation(int g)
{
    // Each key line, such as "k0=0" followed by 40 x's and CRLF, is 46 bytes for generation 0.
    // With 2000 such lines plus 400 headers, the file is about 95 KB.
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
    // A fixed seed makes the kill delays, each from 0 to 30 ms, the same on every run.
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> delayUs(0, 30000);

    for (int round = 0; round < 25; ++round) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        // The child never leaves this loop; it ends only through the SIGKILL below. Each pass sets
        // k0 in section S(g % 400).
        if (pid == 0) {
            // Keep rewriting: each write moves one value, so the file is always rewritten whole.
            for (int g = 1;; ++g)
                profile::WriteString(path, "S" + std::to_string(g % 400), "k0",
                                     std::to_string(g) + std::string(40, 'x'));
        }
        // The random delay makes the kill land at different points of a rewrite from round to
        // round.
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
        // The allowed entries are the file itself, its lock file, and temporary files whose names
        // start with ".BIG.INI.".
        EXPECT_TRUE(name == "BIG.INI" || name == "BIG.INI.lock" || name.rfind(".BIG.INI.", 0) == 0) << name;
    }
}

TEST(ProfileConcurrency, WriterWaitsForTheFileLock)
{
    TempDir dir;
    const std::string path = dir / "F.INI";
    ft::test::WriteFile(path, "[A]\r\nk=1\r\n");
    // The test takes the lock file exclusively itself, standing in for another process that holds
    // it.
    ft::test::WriteFile(path + ".lock", "");
    int fd = open((path + ".lock").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);

    std::thread writer([&] { EXPECT_TRUE(profile::WriteString(path, "A", "k", "2")); });
    // After 200 ms the file must still be unchanged, because the writer thread is blocked on the
    // lock.
    usleep(200000);
    EXPECT_EQ(ft::test::ReadFile(path), "[A]\r\nk=1\r\n") << "wrote while another process held the lock";
    // Releasing the lock lets the blocked writer finish, and join then waits for it.
    flock(fd, LOCK_UN);
    close(fd);
    writer.join();
    EXPECT_EQ(profile::GetString(path, "A", "k"), "2");
}

// Each transactional writer commits 8 transactions of 6 keys, for 48 keys per writer.
constexpr int kTransactionsPerWriter = 8;
constexpr int kKeysPerTransaction = 6;

// Every key of one transaction carries its tag; a reader must find all of them or none.
bool WriteTransactions(const std::string& path, const std::string& writer)
{
    bool ok = true;
    for (int t = 0; t < kTransactionsPerWriter; ++t) {
        // A tag such as "proc0t3" names keys "proc0t3.0" to "proc0t3.5", and every one of them
        // holds the tag.
        profile::Transaction tx(path);
        const std::string tag = writer + "t" + std::to_string(t);
        for (int k = 0; k < kKeysPerTransaction; ++k)
            ok = tx.WriteString("Shared", tag + "." + std::to_string(k), tag) && ok;
        ok = tx.Commit() && ok;
    }
    return ok;
}

TEST(ProfileConcurrency, TransactionsAreWholeToReadersAndLoseNoWriter)
{
    TempDir dir;
    const std::string path = dir / "FRC.DAT";
    ASSERT_TRUE(profile::WriteString(path, "Shared", "seed", "1"));

    std::vector<pid_t> children;
    for (int p = 0; p < 2; ++p) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0)
            _exit(WriteTransactions(path, "proc" + std::to_string(p)) ? 0 : 1);
        children.push_back(pid);
    }
    std::atomic<bool> writing{true};
    std::atomic<int> partial{0}, reads{0};
    // The reader parses the raw file repeatedly and groups keys by the text before their last '.'.
    // Any group of a size other than 6 is a partial transaction. Keys without a dot, such as
    // "seed" and "single_3", are skipped.
    std::thread reader([&] {
        while (writing) {
            IniDocument doc(ft::test::ReadFile(path));
            std::map<std::string, int> perTag;
            for (std::string_view key : doc.KeyNames("Shared"))
                if (auto cut = key.rfind('.'); cut != std::string_view::npos)
                    ++perTag[std::string(key.substr(0, cut))];
            for (const auto& [tag, count] : perTag)
                if (count != kKeysPerTransaction)
                    ++partial;
            ++reads;
        }
    });
    std::vector<std::thread> threads;
    std::atomic<bool> threadsOk{true};
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&, t] {
            if (!WriteTransactions(path, "thread" + std::to_string(t)))
                threadsOk = false;
        });
    // Single writes meanwhile, which must not be lost either.
    threads.emplace_back(WriteKeys, path, "single");
    for (auto& th : threads)
        th.join();
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // The reader stops only after every writer has finished, so it samples the file for the whole
    // run.
    writing = false;
    reader.join();

    EXPECT_TRUE(threadsOk);
    EXPECT_EQ(partial.load(), 0) << "a reader saw a transaction half written, in " << reads.load() << " reads";
    for (const std::string w : {"proc0", "proc1", "thread0", "thread1"})
        for (int t = 0; t < kTransactionsPerWriter; ++t)
            for (int k = 0; k < kKeysPerTransaction; ++k) {
                const std::string tag = w + "t" + std::to_string(t);
                EXPECT_EQ(profile::GetString(path, "Shared", tag + "." + std::to_string(k)), tag);
            }
    for (int i = 0; i < kKeysPerWriter; ++i)
        EXPECT_EQ(profile::GetString(path, "Shared", "single_" + std::to_string(i)), "single" + std::to_string(i));
}

// Another writer, thread or process, that starts while a transaction is open comes after all of
// it: the file does not change before the commit, and its value of a shared key wins.
TEST(ProfileConcurrency, AWriterDuringATransactionComesAfterTheWholeOfIt)
{
    // The same scenario runs twice, with the other writer first in a thread and then in a forked
    // process.
    for (const bool process : {false, true}) {
        SCOPED_TRACE(process ? "process" : "thread");
        TempDir dir;
        const std::string path = dir / "F.INI";
        ft::test::WriteFile(path, "[A]\r\nk=0\r\n");
        // The child blocks reading this pipe until the transaction has written k, so its writes
        // always start while the transaction is open.
        int go[2];
        ASSERT_EQ(pipe(go), 0);
        pid_t pid = -1;
        if (process) {
            pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                char c;
                bool ok = read(go[0], &c, 1) == 1 && profile::WriteString(path, "A", "k", "other")
                    && profile::WriteString(path, "A", "o", "1");
                _exit(ok ? 0 : 1);
            }
        }
        std::thread other;
        {
            profile::Transaction tx(path);
            ASSERT_TRUE(tx.WriteString("A", "k", "tx"));
            if (process)
                ASSERT_EQ(write(go[1], "g", 1), 1);
            else
                other = std::thread([&] {
                    EXPECT_TRUE(profile::WriteString(path, "A", "k", "other"));
                    EXPECT_TRUE(profile::WriteString(path, "A", "o", "1"));
                });
            // 200 ms gives the other writer time to try its write before the transaction goes on.
            usleep(200000);
            ASSERT_TRUE(tx.WriteString("A", "t", "1"));
            // The transaction has set k and t, but nothing reaches the file before Commit.
            EXPECT_EQ(ft::test::ReadFile(path), "[A]\r\nk=0\r\n") << "another writer got in during the transaction";
            ASSERT_TRUE(tx.Commit());
        }
        if (process) {
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        } else {
            other.join();
        }
        close(go[0]);
        close(go[1]);
        // k holds "other" because that write came after the commit. t comes from the transaction,
        // and o is added after it.
        EXPECT_EQ(ft::test::ReadFile(path), "[A]\r\nk=other\r\nt=1\r\no=1\r\n");
    }
}

TEST(ProfileConcurrency, NestedUseOnOneThreadNeverWaitsForItself)
{
    TempDir dir;
    const std::string path = dir / "F.INI", other = dir / "G.INI";
    ft::test::WriteFile(path, "[A]\r\nk=0\r\n");
    // This transaction keeps the file's lock for the current thread until Commit.
    profile::Transaction tx(path);
    ASSERT_TRUE(tx.WriteString("A", "k", "1"));
    {
        // Reads of the file, through a scope or not, see it as committed.
        profile::ReadScope scope(path);
        // Reads see the committed "0", not the transaction's pending "1".
        EXPECT_EQ(profile::GetString(path, "A", "k"), "0");
    }
    // The same file again from this thread: refused at once rather than after the time-out.
    SetLastSystemError(0);
    EXPECT_FALSE(profile::WriteString(path, "A", "k", "2"));
    EXPECT_EQ(GetLastErrorRecord().code, EDEADLK);
    // A second transaction on the same file from this thread is refused in the same way and is not
    // open.
    profile::Transaction again(path);
    EXPECT_FALSE(again.IsOpen());
    EXPECT_EQ(GetLastErrorRecord().code, EDEADLK);
    // Other files: single writes and transactions, committed before the outer one.
    EXPECT_TRUE(profile::WriteString(other, "B", "j", "1"));
    {
        profile::Transaction inner(other);
        ASSERT_TRUE(inner.WriteString("B", "j", "2"));
        EXPECT_TRUE(inner.Commit());
    }
    EXPECT_EQ(profile::GetString(other, "B", "j"), "2");
    // Only now is k=1 written, after the inner transaction on the other file has already
    // committed.
    ASSERT_TRUE(tx.Commit());
    EXPECT_EQ(ft::test::ReadFile(path), "[A]\r\nk=1\r\n");
    // The refused transaction did not keep the lock: the file is writable again.
    EXPECT_TRUE(profile::WriteString(path, "A", "k", "3"));
}

} // namespace
