/*
 * Tests of the check spread. CheckSpreadMinutes reads the window length from the common profile of
 * a started CFreshtrackApp, and PickCheckDelaySeconds draws a delay in seconds within that window,
 * either from a given generator or from a system source. The fixture points the data folders at a
 * temporary folder through environment variables before the application is created.
 */
#include "config/CheckSpread.h"
#include "config/FreshtrackApp.h"
#include "platform/ProfileStore.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <set>

using namespace ft;
using ft::test::ScopedEnv;
using ft::test::TempDir;

namespace {

class CheckSpread : public testing::Test {
protected:
    void SetUp() override
    {
        m_app = std::make_unique<CFreshtrackApp>();
        m_app->InitAppState();
    }
    TempDir m_dir;
    // These members are initialised after m_dir in declaration order, so they can use its path.
    // m_app is declared last, so it is destroyed before the environment is restored.
    ScopedEnv m_common{"FRESHTRACK_COMMON_APPDATA", m_dir / "common"};
    ScopedEnv m_user{"XDG_DATA_HOME", m_dir / "user"};
    ScopedEnv m_winver{"FRESHTRACK_WINVER", "6.0"};
    std::unique_ptr<CFreshtrackApp> m_app;
};

TEST_F(CheckSpread, ProfileValuesGiveTheWindow)
{
    struct Case {
        std::optional<std::string> value; // none: no key
        std::uint32_t minutes;
    } cases[] = {
        {std::nullopt, 10}, {"", 10},   {"0", 0},   {"-3", 10}, {"x", 10},  {"5", 5},   {"500", 60},
        {"60", 60},         {"61", 60}, {" 7 ", 7}, {"+4", 4},  {"5x", 10}, {"-0", 10}, {"99999999999999999999", 60},
    };
    for (const Case& c : cases) {
        const std::string name = c.value ? "\"" + *c.value + "\"" : "no key";
        if (c.value)
            ASSERT_TRUE(profile::WriteString(m_app->GetCommonIni(), "Config", kCheckSpreadKey, *c.value)) << name;
        else
            ASSERT_TRUE(profile::DeleteKey(m_app->GetCommonIni(), "Config", kCheckSpreadKey)) << name;
        EXPECT_EQ(CheckSpreadMinutes(*m_app), c.minutes) << name;
    }
    // Only the common profile counts: the user's copy cannot shorten the wait.
    ASSERT_TRUE(profile::WriteString(m_app->GetCommonIni(), "Config", kCheckSpreadKey, "20"));
    ASSERT_TRUE(profile::WriteString(m_app->GetUserIni(), "Config", kCheckSpreadKey, "0"));
    EXPECT_EQ(CheckSpreadMinutes(*m_app), 20u);
}

TEST(CheckDelay, DrawnInSecondsOverTheWholeWindow)
{
    // A fixed seed makes the draws the same on every run.
    std::mt19937 generator(20261213);
    // Every second of a one-minute window is reached, and nothing beyond it.
    std::set<std::uint32_t> seen;
    for (int i = 0; i < 20000; ++i)
        seen.insert(PickCheckDelaySeconds(1, generator));
    // The window includes both ends, 0 and 60 seconds, so one minute gives 61 values.
    EXPECT_EQ(seen.size(), 61u);
    EXPECT_EQ(*seen.begin(), 0u);
    EXPECT_EQ(*seen.rbegin(), 60u);

    // Wider windows reach near both ends; a window beyond the cap is the cap's.
    for (std::uint32_t minutes : {10u, 60u, 500u}) {
        // For 500 minutes, top is 60 × 60 = 3600 because the window caps at an hour. Each end must
        // then be reached within 1 % of top, 36 seconds.
        const std::uint32_t top = std::min(minutes, 60u) * 60u;
        std::uint32_t low = top;
        std::uint32_t high = 0;
        for (int i = 0; i < 20000; ++i) {
            const std::uint32_t s = PickCheckDelaySeconds(minutes, generator);
            low = std::min(low, s);
            high = std::max(high, s);
        }
        EXPECT_LE(high, top) << minutes;
        EXPECT_GE(high, top - top / 100) << minutes;
        EXPECT_LE(low, top / 100) << minutes;
    }
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(PickCheckDelaySeconds(0, generator), 0u);
}

TEST(CheckDelay, TheSystemSourceDiffersBetweenDraws)
{
    // Agents started alike must not pick alike; 40 equal draws out of 3601 values do not happen.
    std::set<std::uint32_t> seen;
    for (int i = 0; i < 40; ++i) {
        const std::uint32_t s = PickCheckDelaySeconds(60);
        EXPECT_LE(s, 3600u);
        seen.insert(s);
    }
    EXPECT_GT(seen.size(), 1u);
    // A zero window gives zero from the system source as well.
    EXPECT_EQ(PickCheckDelaySeconds(0), 0u);
}

} // namespace
