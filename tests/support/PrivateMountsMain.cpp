// Test main for tests that mount file systems: the process first enters a mount namespace of
// its own, while it still has one thread (later the kernel refuses), so that what the tests
// mount is seen by this process and its children alone and goes with it. Then it goes on as
// the widget tests do (see WidgetTestMain.cpp).
#include "tests/support/PrivateMounts.h"

#include <QApplication>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

namespace ft::test {

std::string g_privateMountsUnavailable = "not set up";

} // namespace ft::test

int main(int argc, char** argv)
{
    if (unshare(CLONE_NEWNS) != 0)
        ft::test::g_privateMountsUnavailable = std::string("no mount namespace of its own: ") + std::strerror(errno);
    // Mounts made here must not reach the namespace this one was copied from.
    else if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        ft::test::g_privateMountsUnavailable = std::string("cannot make the mounts private: ") + std::strerror(errno);
    else
        ft::test::g_privateMountsUnavailable.clear();
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // The engine refuses to run as root with its sandbox; tests in CI run as root.
    setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
