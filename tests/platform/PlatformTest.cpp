/*
 * Tests of the platform layer, where each case sets environment variables through ScopedEnv or
 * works in a TempDir and then checks what a platform call returns. The cases cover the folder
 * roots, the Windows-version override, the millisecond tick count, temporary files and the
 * last-error record, directory creation, splitting a path, positioned writes and the
 * single-instance lock file. A ScopedEnv lasts only until the end of its braces, so each block
 * sees just the variables it sets.
 */
#include "platform/FileSystem.h"
#include "platform/Folders.h"
#include "platform/InstanceLock.h"
#include "platform/LastError.h"
#include "platform/OsVersion.h"
#include "platform/TickCount.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

using namespace ft;
using ft::test::ScopedEnv;
using ft::test::TempDir;

namespace {

TEST(Folders, RootsComeFromTheEnvironment)
{
    {
        ScopedEnv common("FRESHTRACK_COMMON_APPDATA", "/srv/common");
        ScopedEnv data("XDG_DATA_HOME", "/home/u/data/");
        ScopedEnv tmp("TMPDIR", "/var/tmp");
        // A root without a trailing slash gets one ("/srv/common" becomes "/srv/common/"), and one
        // that already ends in a slash is not doubled.
        EXPECT_EQ(CommonAppDataRoot(), "/srv/common/");
        EXPECT_EQ(UserAppDataRoot(), "/home/u/data/");
        EXPECT_EQ(TempFolder(), "/var/tmp/");
    }
    {
        // An empty override and a relative XDG_DATA_HOME are both ignored, so each root falls
        // back: the common one to the install folder and the user one to HOME plus
        // "/.local/share/".
        ScopedEnv common("FRESHTRACK_COMMON_APPDATA", "");
        ScopedEnv data("XDG_DATA_HOME", "relative/ignored");
        ScopedEnv home("HOME", "/home/someone");
        // The installation's own folder: /var/lib/ for the prefix /usr.
        EXPECT_EQ(CommonAppDataRoot(), std::string(FT_INSTALL_LOCALSTATEDIR) + "/lib/");
        EXPECT_EQ(UserAppDataRoot(), "/home/someone/.local/share/");
    }
}

TEST(Folders, ExecutableDirEndsWithSlashAndHoldsTheTest)
{
    std::string dir = ExecutableDir();
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(dir.back(), '/');
    // rfind with position 0 only matches at the start, so this checks that the executable's path
    // begins with its directory.
    EXPECT_EQ(ExecutablePath().rfind(dir, 0), 0u);
    EXPECT_TRUE(IsRegularFile(ExecutablePath()));
}

struct WinVerCase {
    const char* text;
    bool ok;
    std::uint32_t major, minor, platform;
};

TEST(OsVersion, WinVerOverride)
{
    // The text is "major.minor", optionally followed by ":9x" or ":nt", and it means NT when there
    // is no suffix. A missing minor, a non-numeric part, an unknown suffix or an empty string all
    // fail.
    const WinVerCase cases[] = {
        {"5.1", true, 5, 1, kPlatformNt},
        {"4.10:9x", true, 4, 10, kPlatformWin9x},
        {"6.0", true, 6, 0, kPlatformNt},
        {"4.0:nt", true, 4, 0, kPlatformNt},
        {"6", false, 0, 0, 0},
        {"x.1", false, 0, 0, 0},
        {"5.1:xp", false, 0, 0, 0},
        {"", false, 0, 0, 0},
    };
    for (const WinVerCase& c : cases) {
        OsVersionInfo info;
        // ASSERT stops the loop at the first wrong result, and the fields of info are compared
        // only when the parse succeeded.
        ASSERT_EQ(ParseWinVer(c.text, info), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(info.major, c.major) << c.text;
            EXPECT_EQ(info.minor, c.minor) << c.text;
            EXPECT_EQ(info.platformId, c.platform) << c.text;
        }
    }
}

TEST(OsVersion, LinuxReportsNt10UnlessOverridden)
{
    {
        // An empty override counts as none, so the Linux default of NT 10 is reported.
        ScopedEnv v("FRESHTRACK_WINVER", "");
        OsVersionInfo info;
        ReadOsVersion(info);
        EXPECT_EQ(info.major, 10u);
        EXPECT_EQ(info.platformId, kPlatformNt);
        EXPECT_TRUE(IsVistaOrLater(info));
    }
    {
        ScopedEnv v("FRESHTRACK_WINVER", "5.1");
        OsVersionInfo info;
        ReadOsVersion(info);
        EXPECT_EQ(info.major, 5u);
        EXPECT_FALSE(IsVistaOrLater(info));
    }
    {
        // An override that cannot be parsed is ignored rather than failing, and the default 10
        // remains.
        ScopedEnv v("FRESHTRACK_WINVER", "garbage");
        OsVersionInfo info;
        ReadOsVersion(info);
        EXPECT_EQ(info.major, 10u);
    }
}

TEST(TickCount, AdvancesInMilliseconds)
{
    std::uint32_t a = GetTickCount32();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // Unsigned subtraction still gives the right interval if the 32-bit counter wraps between the
    // two reads. A clock counting in microseconds would give about 30000 here and fail the upper
    // bound.
    std::uint32_t elapsed = GetTickCount32() - a;
    EXPECT_GE(elapsed, 30u);
    EXPECT_LT(elapsed, 5000u);
}

TEST(FileSystem, TempFilesCarryThePrefixAndExist)
{
    TempDir dir;
    ScopedEnv tmp("TMPDIR", dir.Path());
    std::string a, b;
    ASSERT_TRUE(MakeTempFile("VFT", a));
    ASSERT_TRUE(MakeTempFile("VFT", b));
    EXPECT_NE(a, b);
    // The expected prefix is built by plain concatenation, so dir.Path() ends in a separator.
    EXPECT_EQ(a.rfind(dir.Path() + "VFT", 0), 0u);
    EXPECT_TRUE(IsRegularFile(a));
    EXPECT_EQ(std::filesystem::file_size(a), 0u);
}

TEST(FileSystem, TempFileFailureSetsTheLastError)
{
    // A missing temp folder makes creation fail with ENOENT, recorded in the System error domain.
    ScopedEnv tmp("TMPDIR", "/nonexistent-folder-for-test");
    std::string path;
    EXPECT_FALSE(MakeTempFile("VFT", path));
    EXPECT_EQ(GetLastErrorRecord().domain, ErrorDomain::System);
    EXPECT_EQ(GetLastErrorRecord().code, ENOENT);
}

TEST(FileSystem, CreateDirectoriesMakesOnlyPrefixesEndingInSlash)
{
    TempDir dir;
    // Only prefixes that end in '/' are created, so "a/b/c" makes a and a/b and treats c as a file
    // name.
    CreateDirectories(dir / "a/b/c");
    EXPECT_TRUE(IsDirectory(dir / "a/b"));
    EXPECT_FALSE(PathExists(dir / "a/b/c"));
    CreateDirectories(dir / "a/b/c/");
    EXPECT_TRUE(IsDirectory(dir / "a/b/c"));

    ft::test::WriteFile(dir / "file", "x");
    std::vector<std::string> failed;
    // The callback receives each folder that could not be made; its int argument is ignored here.
    CreateDirectories(dir / "file/x/y/", [&](const std::string& d, int) { failed.push_back(d); });
    // The walk goes on after a failure, so both levels below the file are reported.
    EXPECT_EQ(failed, (std::vector<std::string>{dir / "file/x", dir / "file/x/y"}));
}

TEST(FileSystem, FolderAndFileNameOfAPath)
{
    struct Row {
        const char* path;
        const char* folder;
        const char* name;
    } rows[] = {
        {"/opt/x.d/tool", "/opt/x.d/", "tool"}, {"/opt/x/", "/opt/x/", ""},   {"/tool", "/", "tool"},
        {"pkg/setup.sh", "pkg/", "setup.sh"},   {"setup.sh", "", "setup.sh"}, {"", "", ""},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(FolderOf(r.path), r.folder) << r.path;
        EXPECT_EQ(FileNameOf(r.path), r.name) << r.path;
        // Each path splits at its last '/', so a trailing slash leaves an empty name and a path
        // with no slash has an empty folder.
        EXPECT_EQ(FolderOf(r.path) + FileNameOf(r.path), r.path) << "the two parts make the path";
    }
}

TEST(FileSystem, WriteAllAtTheOffsetOrFromAPosition)
{
    TempDir dir;
    const std::string path = dir / "file";
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // "hello" advances the descriptor's offset to 5. "EL" at position 1 gives "hELlo" and leaves
    // the offset at 5, so "!" lands at 5. The x's at position 10 leave bytes 6 to 9 as a
    // zero-filled gap.
    EXPECT_TRUE(WriteAll(fd, "hello"));
    // From a position: the descriptor's offset stays where it was.
    EXPECT_TRUE(WriteAll(fd, "EL", 1));
    EXPECT_TRUE(WriteAll(fd, "!"));
    EXPECT_TRUE(WriteAll(fd, std::string(100000, 'x'), 10));
    close(fd);
    EXPECT_EQ(ft::test::ReadFile(path), "hELlo!" + std::string(4, '\0') + std::string(100000, 'x'));

    const int readOnly = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // errno is cleared first, so an EBADF seen afterwards can only come from writing to the
    // read-only descriptor.
    errno = 0;
    EXPECT_FALSE(WriteAll(readOnly, "x"));
    EXPECT_EQ(errno, EBADF);
    close(readOnly);
}

TEST(InstanceLock, SecondHolderSeesAlreadyExistsUntilTheFirstEnds)
{
    TempDir dir;
    ScopedEnv runtime("XDG_RUNTIME_DIR", dir.Path());
    // Held in a unique_ptr so that the first lock can be destroyed before the third is taken. Its
    // file is XDG_RUNTIME_DIR plus the name plus ".lock".
    auto first = std::make_unique<InstanceLock>("{test-lock}");
    EXPECT_TRUE(first->IsHeld());
    EXPECT_EQ(first->LastError(), 0u);
    EXPECT_EQ(first->LockPath(), dir / "{test-lock}.lock");
    {
        InstanceLock second("{test-lock}");
        EXPECT_FALSE(second.IsHeld());
        // Even a second holder inside the same process is refused with the already-exists code.
        EXPECT_EQ(second.LastError(), kErrorAlreadyExists);
    }
    first.reset();
    InstanceLock third("{test-lock}");
    EXPECT_TRUE(third.IsHeld());
}

TEST(InstanceLock, LockFileThatCannotBeOpenedIsNotAnotherInstance)
{
    TempDir dir;
    ft::test::WriteFile(dir / "notadir", "x");
    // The runtime folder is a regular file, so the lock file cannot be created. The error is real,
    // but it is not reported as another instance.
    ScopedEnv runtime("XDG_RUNTIME_DIR", dir / "notadir");
    InstanceLock lock("{test-lock}");
    EXPECT_FALSE(lock.IsHeld());
    EXPECT_NE(lock.LastError(), kErrorAlreadyExists);
    EXPECT_NE(lock.LastError(), 0u);
}

} // namespace
