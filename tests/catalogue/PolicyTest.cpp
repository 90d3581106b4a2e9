/*
 * Tests how tool policy is read from an INI profile and then applied to update items. The table
 * test writes each row's text to a temporary profile and reads it with ReadPolicy for one tool id.
 * It then compares the settings in effect, rendered by Effect, and the one problem line the row
 * may expect. The remaining tests cover quiet-hour ranges that wrap past midnight, deferral
 * counted from a first-sight time kept in a state profile, and VersionPrefix holding back other
 * versions. Tests that turn times into hours or day text first pin TZ to UTC and call tzset.
 */
#include "catalogue/Policy.h"
#include "catalogue/UpdateItem.h"
#include "platform/ProfileStore.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

using namespace ft;
using ft::test::TempDir;
using ft::test::WriteFile;

namespace {

// One table case: rplId is the tool id given to ReadPolicy, an empty effect means no setting is in
// effect, and an empty problem means no problem at all.
struct PolicyRow {
    const char* name;
    const char* ini;
    const char* rplId;
    const char* effect;  // InEffect(), "SECTION KEY=VALUE;" each
    const char* problem; // a fragment of the only problem, or empty
};

// Settings appear in the order InEffect gives them, not the file's order: common_keys lists
// DeferDays first in the file but expects QuietHours first.
std::string Effect(const ToolPolicy& p)
{
    std::string s;
    for (const PolicySetting& v : p.InEffect())
        s += v.section + " " + v.key + "=" + v.value + ";";
    return s;
}

// Together the rows show the rules: a [Policy:ID] section overrides the common one key by key,
// section names match in any case, VersionPrefix counts only per tool, and QuietHours counts only
// in the common section. An unreadable value is reported and dropped, and a common value it would
// have overridden stays in effect.
const PolicyRow kRows[] = {
    {"nothing", "[Config]\nCheckPeriod=1\n", "APP", "", ""},
    {"common_keys", "[Policy]\nDeferDays=7\nQuietHours=22-06\nUnattended=1\n", "APP",
     "Policy QuietHours=22-06;Policy DeferDays=7;Policy Unattended=1;", ""},
    {"tool_section_overrides",
     "[Policy]\nDeferDays=7\nUnattended=1\n[Policy:APP]\nDeferDays=0\nUnattended=0\nVersionPrefix=2.\n", "APP",
     "Policy:APP DeferDays=0;Policy:APP Unattended=0;Policy:APP VersionPrefix=2.;", ""},
    {"other_tools_section_ignored", "[Policy:OTHER]\nDeferDays=3\nVersionPrefix=1.\n", "APP", "", ""},
    {"section_names_any_case", "[policy:app]\nVersionPrefix=2.\n", "APP", "Policy:APP VersionPrefix=2.;", ""},
    {"version_prefix_only_per_tool", "[Policy]\nVersionPrefix=2.\n", "APP", "", ""},
    {"quiet_hours_only_common", "[Policy:APP]\nQuietHours=1-2\n", "APP", "", ""},
    {"defer_not_a_number", "[Policy]\nDeferDays=seven\n", "APP", "", "[Policy] DeferDays=seven cannot be read"},
    {"defer_negative", "[Policy:APP]\nDeferDays=-1\n", "APP", "", "[Policy:APP] DeferDays=-1 cannot be read"},
    {"defer_too_large", "[Policy]\nDeferDays=99999\n", "APP", "", "DeferDays=99999"},
    {"bad_tool_value_keeps_common", "[Policy]\nDeferDays=4\n[Policy:APP]\nDeferDays=x\n", "APP", "Policy DeferDays=4;",
     "[Policy:APP] DeferDays=x"},
    {"quiet_hour_out_of_range", "[Policy]\nQuietHours=22-24\n", "APP", "", "QuietHours=22-24"},
    {"quiet_hours_same", "[Policy]\nQuietHours=5-5\n", "APP", "", "QuietHours=5-5"},
    {"quiet_hours_no_dash", "[Policy]\nQuietHours=22\n", "APP", "", "QuietHours=22 cannot"},
    {"unattended_word", "[Policy]\nUnattended=yes\n", "APP", "", "Unattended=yes"},
};

class PolicyTable : public testing::TestWithParam<PolicyRow> {};

// Each row is checked both for what takes effect and for the text of any problem.
TEST_P(PolicyTable, ReadsEachKeyOfBothSections)
{
    const PolicyRow& row = GetParam();
    TempDir dir;
    const std::string ini = dir / "Freshtrack.INI";
    WriteFile(ini, row.ini);
    const ToolPolicy p = ReadPolicy(ini, row.rplId);
    EXPECT_EQ(Effect(p), row.effect);
    // A non-empty fragment demands exactly one problem, which must contain the fragment and begin
    // with the profile's path.
    if (*row.problem) {
        ASSERT_EQ(p.problems.size(), 1u);
        EXPECT_NE(p.problems[0].find(row.problem), std::string::npos) << p.problems[0];
        // The line names the file so that an administrator finds it.
        EXPECT_EQ(p.problems[0].rfind(ini + ": ", 0), 0u) << p.problems[0];
    } else {
        EXPECT_TRUE(p.problems.empty()) << p.problems[0];
    }
}

// The row name becomes the test name, so each name must be unique and usable as a gtest name.
INSTANTIATE_TEST_SUITE_P(Rows, PolicyTable, testing::ValuesIn(kRows),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(Policy, QuietHoursWrapAroundMidnight)
{
    // The start hour is inside and the end hour is outside. For 22-6 this gives 22, 23, 0 and 5
    // inside and 6 outside; for 9-17 it gives 9 inside and 17 outside.
    const QuietHours night{22, 6}, day{9, 17};
    for (int h : {22, 23, 0, 5})
        EXPECT_TRUE(night.Contains(h)) << h;
    for (int h : {6, 12, 21})
        EXPECT_FALSE(night.Contains(h)) << h;
    EXPECT_TRUE(day.Contains(9));
    EXPECT_FALSE(day.Contains(17));
    EXPECT_FALSE(day.Contains(3));

    // With TZ pinned to UTC and reread by tzset, the hour InQuietHours takes from a time equals
    // the UTC hour.
    test::ScopedEnv tz("TZ", "UTC");
    tzset();
    TempDir dir;
    WriteFile(dir / "Freshtrack.INI", "[Policy]\nQuietHours=22-06\n");
    // An empty tool id leaves only the common section, which is where QuietHours counts.
    const ToolPolicy p = ReadPolicy(dir / "Freshtrack.INI", {});
    const std::int64_t midnight = 1797206400; // 2026-12-14 00:00 UTC
    // Three hours past midnight falls inside 22-06, and noon falls outside it.
    EXPECT_TRUE(InQuietHours(p, midnight + 3 * 3600));
    EXPECT_FALSE(InQuietHours(p, midnight + 12 * 3600));
    // A profile that does not exist yields no quiet hours, so even midnight is not quiet.
    EXPECT_FALSE(InQuietHours(ReadPolicy(dir / "none.INI", {}), midnight));
}

// The first sight of an item is kept per tool, section and version, and decides the deferral.
TEST(Policy, DeferralCountsFromTheFirstSight)
{
    test::ScopedEnv tz("TZ", "UTC");
    tzset();
    TempDir dir;
    const std::string ini = dir / "Freshtrack.INI", state = dir / "state.INI", info = dir / "APP.DAT";
    WriteFile(ini, "[Policy]\nDeferDays=7\n");
    // The info file has a second section with the same version; only Core is loaded.
    WriteFile(info, "[Core]\nVersion=2.1\n[Core|SP1]\nVersion=2.1\n");
    CUpdateItem item;
    ASSERT_TRUE(item.LoadItem("Core", info));
    item.SetRplId("APP");
    const std::int64_t day = 86400, t0 = 1797206400;
    // The gate holds the policy, the state profile where first sights are stored, and the current
    // time, which the test moves forward.
    PolicyGate gate{ReadPolicy(ini, "APP"), state, t0};
    auto hold = PolicyHoldsBack(gate, item);
    // The first call stores t0 as the first sight, so the hold lasts until t0 plus seven days.
    ASSERT_TRUE(hold);
    EXPECT_EQ(*hold, "deferred until 2026-12-21 (DeferDays=7 in " + ini + ")");
    // Later checks keep the first time, whatever the clock says now.
    gate.now = t0 + 6 * day;
    EXPECT_EQ(PolicyHoldsBack(gate, item).value_or(""), "deferred until 2026-12-21 (DeferDays=7 in " + ini + ")");
    // At exactly seven days after the first sight the item is released, so the end of the deferral
    // is not itself held.
    gate.now = t0 + 7 * day;
    EXPECT_FALSE(PolicyHoldsBack(gate, item));
    // A new version is a new item: it waits its own days.
    WriteFile(info, "[Core]\nVersion=2.2\n");
    // Cached profile contents are dropped so that LoadItem reads the rewritten info file.
    profile::ClearCache();
    CUpdateItem newer;
    ASSERT_TRUE(newer.LoadItem("Core", info));
    newer.SetRplId("APP");
    // At t0 plus seven days this version is first seen now, so it is held for seven more days.
    EXPECT_TRUE(PolicyHoldsBack(gate, newer));
    // A first sight in the future (a clock set back, an edited file) counts from now instead.
    profile::WriteString(state, kFirstSeenSection, FirstSeenKey("APP", "Core", "2.2"), std::to_string(t0 + 400 * day));
    // A stored first sight that lies after now is replaced by now.
    EXPECT_EQ(ItemFirstSeen(state, "APP", newer, gate.now), gate.now);
}

// The prefix is compared as text including the dot: 2.5 passes, while 3.0 and 20.1 are held.
TEST(Policy, VersionPrefixHoldsOtherMajorVersions)
{
    TempDir dir;
    const std::string ini = dir / "Freshtrack.INI", info = dir / "APP.DAT";
    WriteFile(ini, "[Policy:APP]\nVersionPrefix=2.\n");
    WriteFile(info, "[A]\nVersion=2.5\n[B]\nVersion=3.0\n[C]\nVersion=20.1\n");
    PolicyGate gate{ReadPolicy(ini, "APP"), dir / "state.INI", 1797206400};
    for (const char* section : {"A", "B", "C"}) {
        CUpdateItem item;
        ASSERT_TRUE(item.LoadItem(section, info));
        item.SetRplId("APP");
        auto hold = PolicyHoldsBack(gate, item);
        if (std::string(section) == "A") {
            EXPECT_FALSE(hold);
        } else {
            ASSERT_TRUE(hold) << section;
            // The reason names the version, the prefix, the per-tool section and the profile.
            EXPECT_EQ(*hold,
                      "version " + item.GetVersion() + " does not start with 2. (VersionPrefix=2. in [Policy:APP] of "
                          + ini + ")");
        }
    }
}

} // namespace
