// Test main for the widget tests: a widget application on the offscreen platform, set up as
// the agent sets itself up (a page browser is loaded later, as a module).
#include <QApplication>
#include <cstdlib>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // The engine refuses to run as root with its sandbox; tests in CI run as root.
    setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
