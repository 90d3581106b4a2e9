// Who gets which update: Rollout values, the machine's place, channels and early updates, as
// the one decision (DecideOffer) takes them.
#include "catalogue/OfferDecision.h"
#include "catalogue/Rollout.h"
#include "catalogue/UpdateItem.h"
#include "config/FreshtrackApp.h"
#include "platform/ProfileStore.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <random>

using namespace ft;
using ft::test::ScopedEnv;
using ft::test::TempDir;
using ft::test::WriteFile;

namespace {

// Converts a UTC time text to seconds. A text ParseUtcTime refuses fails the test, and seconds is
// returned as left.
std::int64_t At(const char* text)
{
    std::int64_t seconds = 0;
    EXPECT_TRUE(ParseUtcTime(text, seconds)) << text;
    return seconds;
}

// Machine ids shaped like /etc/machine-id, the same on every run.
std::vector<std::string> MachineIds(std::size_t n)
{
    // The fixed seed 7 gives the same ids on every run, so the share tolerances below always test
    // the same machines. Each id is two 64-bit draws printed as 32 hex digits.
    std::mt19937_64 random(7);
    std::vector<std::string> ids(n);
    for (std::string& id : ids) {
        char text[40];
        std::snprintf(text, sizeof text, "%016" PRIx64 "%016" PRIx64, random(), random());
        id = text;
    }
    return ids;
}

// An item read from a file, as the check reads it.
class Item {
public:
    // Writes a one-section file with Version=2.0 followed by the given keys, then loads that
    // section. The id ONE and section Core match what the tests pass to MachinePlace, and version
    // 2.0 comes from the file. The temporary directory lives as long as the Item.
    explicit Item(const std::string& keys, const std::string& section = "Core")
    {
        WriteFile(m_dir / "ONE.DAT", "[" + section + "]\r\nVersion=2.0\r\n" + keys);
        EXPECT_TRUE(m_item.LoadItem(section, m_dir / "ONE.DAT"));
        m_item.SetRplId("ONE");
    }
    const CUpdateItem& operator*() const { return m_item; }

private:
    TempDir m_dir;
    CUpdateItem m_item;
};

TEST(Rollout, ValuesRead)
{
    // A value must either parse, in which case its step count is checked, or be refused with a
    // reason that contains why. A plain share such as "25" counts as one step.
    struct Row {
        const char* name;
        const char* value;
        bool ok;
        const char* why; // part of the reason when refused
        std::size_t steps;
    } rows[] = {
        {"a whole share", "25", true, "", 1},
        {"decimals", "12.75", true, "", 1},
        {"none", "0", true, "", 1},
        {"all", "100", true, "", 1},
        {"blanks around", "  50 ", true, "", 1},
        {"steps with blanks after commas", "5@2027-01-10T00:00:00Z, 25@2027-01-11T00:00:00Z,100@2027-01-13T00:00:00Z",
         true, "", 3},
        {"above 100", "100.5", false, "above 100", 0},
        {"negative", "-5", false, "not a percentage", 0},
        {"a word", "half", false, "not a percentage", 0},
        {"a fraction without digits", "5.", false, "not a percentage", 0},
        {"a percent sign", "25%", false, "not a percentage", 0},
        {"steps out of order", "25@2027-01-11T00:00:00Z,5@2027-01-10T00:00:00Z", false, "does not come after", 0},
        {"two steps at one time", "5@2027-01-10T00:00:00Z,25@2027-01-10T00:00:00Z", false, "does not come after", 0},
        {"a local time", "5@2027-01-10T00:00:00", false, "not a time in UTC", 0},
        {"a day that does not exist", "5@2027-04-31T00:00:00Z", false, "not a time in UTC", 0},
        {"an empty step", "5@2027-01-10T00:00:00Z,", false, "is not PERCENT@", 0},
        {"a step without a time", "5@2027-01-10T00:00:00Z,25", false, "is not PERCENT@", 0},
        {"a share over 100 in a step", "150@2027-01-10T00:00:00Z", false, "above 100", 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        RolloutPlan plan;
        std::string why;
        EXPECT_EQ(ParseRollout(r.value, plan, why), r.ok) << why;
        if (r.ok)
            EXPECT_EQ(plan.steps.size(), r.steps);
        else
            EXPECT_NE(why.find(r.why), std::string::npos) << why;
    }
}

TEST(Rollout, TheShareIsThatOfTheLastStepWhoseTimeHasCome)
{
    RolloutPlan plan;
    std::string why;
    ASSERT_TRUE(ParseRollout("5@2027-01-10T00:00:00Z,25@2027-01-11T00:00:00Z,100@2027-01-13T00:00:00Z", plan, why));
    // Before the first step the share is 0 and next is that first step. A step applies from its
    // exact second onward. For example, 2027-01-12T12:00 lies after the 25 % step and before the
    // 100 % one, so the share is 25 and next is 2027-01-13. After the last step there is no next.
    struct Row {
        const char* now;
        double share;
        const char* next; // empty: none
    } rows[] = {
        {"1970-01-02T00:00:00Z", 0, "2027-01-10T00:00:00Z"},
        {"2027-01-09T23:59:59Z", 0, "2027-01-10T00:00:00Z"},
        {"2027-01-10T00:00:00Z", 5, "2027-01-11T00:00:00Z"},
        {"2027-01-12T12:00:00Z", 25, "2027-01-13T00:00:00Z"},
        {"2027-01-13T00:00:00Z", 100, ""},
        {"2099-12-31T00:00:00Z", 100, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.now);
        std::optional<RolloutStep> next;
        EXPECT_EQ(ShareAt(plan, At(r.now), &next), r.share);
        EXPECT_EQ(next ? UtcText(next->at) : std::string(), r.next);
    }
}

TEST(Rollout, PlacesSpreadEvenlyAndAHigherShareKeepsEveryMachine)
{
    // Ten thousand ids, so a count divided by 100 is a percentage; the tolerance is 1.5 percentage
    // points.
    const std::vector<std::string> ids = MachineIds(10000);
    Item quarter("Rollout=25\r\n"), half("Rollout=50\r\n");
    OfferContext context;
    std::size_t atQuarter = 0, atHalf = 0, lost = 0;
    for (const std::string& id : ids) {
        context.machineId = id;
        const bool q = DecideOffer(*quarter, context).Offered();
        const bool h = DecideOffer(*half, context).Offered();
        atQuarter += q;
        atHalf += h;
        // lost counts machines offered the update at 25 % but not at 50 %. It must be zero, so
        // raising the share only adds machines.
        lost += q && !h;
    }
    EXPECT_NEAR(static_cast<double>(atQuarter) / 100, 25.0, 1.5);
    EXPECT_NEAR(static_cast<double>(atHalf) / 100, 50.0, 1.5);
    EXPECT_EQ(lost, 0u) << "raising the share took the update from machines that had it";

    // Each release has its own early group: another version picks other machines.
    Item next("Rollout=25\r\n");
    // If the places for 2.0 and 2.1 were unrelated, about 25 % × 25 % = 6.25 % of machines would
    // fall below 25 for both versions.
    std::size_t both = 0;
    for (const std::string& id : ids)
        both += MachinePlace(id, "ONE", "Core", "2.0") < 25 && MachinePlace(id, "ONE", "Core", "2.1") < 25;
    EXPECT_NEAR(static_cast<double>(both) / 100, 6.25, 1.5);
}

TEST(OfferDecision, RulesAndTheirReasons)
{
    // A machine whose place for [Core] 2.0 of ONE is known, and one without an id.
    const std::string id = "0123456789abcdef0123456789abcdef";
    // The expected text shows the place truncated to two decimals, not rounded. For example, a
    // place of 37.459 becomes 3745 hundredths and prints as "37.45".
    const double place = MachinePlace(id, "ONE", "Core", "2.0");
    char placeText[16];
    std::snprintf(placeText, sizeof placeText, "%.2f", static_cast<double>(static_cast<long>(place * 100)) / 100);
    const std::string below = std::to_string(static_cast<int>(place) + 1); // a whole share just above the place
    const std::string above = std::to_string(static_cast<int>(place));     // one at or below it
    // kind and text give the expected verdict. For example, a value of 110 is held back even with
    // early updates, and with no id the reason begins with machineIdProblem.
    struct Row {
        const char* name;
        std::string keys;
        std::string machineId;
        std::string channel;
        ChannelSource source;
        bool early;
        HeldBackKind kind;
        std::string text; // exact reason; empty when offered
    } rows[] = {
        {"no rollout, no channel", "", id, "stable", ChannelSource::Default, false, HeldBackKind::None, ""},
        {"a share above the place", "Rollout=" + below + "\r\n", id, "stable", ChannelSource::Default, false,
         HeldBackKind::None, ""},
        {"a share at or below the place", "Rollout=" + above + "\r\n", id, "stable", ChannelSource::Default, false,
         HeldBackKind::Rollout,
         std::string("this machine's place is ") + placeText + ", the update is offered to " + above + " %"},
        {"the next step is told", "Rollout=" + above + "@2020-01-01T00:00:00Z,100@2099-01-01T00:00:00Z\r\n", id,
         "stable", ChannelSource::Default, false, HeldBackKind::Rollout,
         std::string("this machine's place is ") + placeText + ", the update is offered to " + above
             + " % (100 % from 2099-01-01T00:00:00Z)"},
        {"a step far in the past is in force", "Rollout=100@1990-01-01T00:00:00Z\r\n", id, "stable",
         ChannelSource::Default, false, HeldBackKind::None, ""},
        {"before the first step", "Rollout=100@2099-01-01T00:00:00Z\r\n", id, "stable", ChannelSource::Default, false,
         HeldBackKind::Rollout, "the update is offered to 0 % (100 % from 2099-01-01T00:00:00Z)"},
        {"halted", "Rollout=0\r\n", id, "stable", ChannelSource::Default, false, HeldBackKind::Rollout,
         "the update is offered to 0 %"},
        {"early updates take any share begun", "Rollout=0.01\r\n", id, "stable", ChannelSource::Default, true,
         HeldBackKind::None, ""},
        {"early updates do not undo a halt", "Rollout=0\r\n", id, "stable", ChannelSource::Default, true,
         HeldBackKind::Rollout, "the update is offered to 0 %"},
        {"a value that cannot be read", "Rollout=110\r\n", id, "stable", ChannelSource::Default, true,
         HeldBackKind::Rollout, "Rollout \"110\" cannot be read: the share 110 % is above 100"},
        {"no machine id: a share below 100 is not taken", "Rollout=99\r\n", "", "stable", ChannelSource::Default, false,
         HeldBackKind::Rollout, "NO ID, the update is offered to 99 %"},
        {"no machine id: all is all", "Rollout=100\r\n", "", "stable", ChannelSource::Default, false,
         HeldBackKind::None, ""},
        {"a beta item on stable", "Channel=beta\r\n", id, "stable", ChannelSource::User, false, HeldBackKind::Channel,
         "the update is for beta, this machine is on stable (Config in the user's Freshtrack.INI)"},
        {"a beta item on beta", "Channel=beta\r\n", id, "beta", ChannelSource::User, false, HeldBackKind::None, ""},
        {"channels match without regard to case", "Channel=Beta\r\n", id, "beta", ChannelSource::Administrator, false,
         HeldBackKind::None, ""},
        {"a stable item on beta", "Channel=stable\r\n", id, "beta", ChannelSource::User, false, HeldBackKind::None, ""},
        {"the administrator's channel is named", "Channel=beta\r\n", id, "nightly", ChannelSource::Administrator, false,
         HeldBackKind::Channel,
         "the update is for beta, this machine is on nightly (Config in the common Freshtrack.INI)"},
        {"a channel that is no name", "Channel=be ta\r\n", id, "stable", ChannelSource::Default, false,
         HeldBackKind::Channel, "Channel \"be ta\" is not a channel name (letters, digits and - only)"},
        {"the channel is told before the rollout", "Channel=beta\r\nRollout=0\r\n", id, "stable",
         ChannelSource::Default, false, HeldBackKind::Channel,
         "the update is for beta, this machine is on stable (no Channel is set)"},
    };
    // Each row gets its own item and context. now is fixed at 2027-01-01, so a 2020 or 1990 step
    // is in force and a 2099 step lies ahead.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Item item(r.keys);
        OfferContext context;
        context.machineId = r.machineId;
        context.machineIdProblem = "NO ID";
        context.channel = r.channel;
        context.channelSource = r.source;
        context.earlyUpdates = r.early;
        context.now = At("2027-01-01T00:00:00Z");
        const OfferVerdict verdict = DecideOffer(*item, context);
        EXPECT_EQ(verdict.kind, r.kind) << verdict.text;
        EXPECT_EQ(verdict.text, r.text);
    }
}

TEST(OfferDecision, TheMachinesSettings)
{
    // common and user are Channel values written to the Config section of each INI file. early is
    // the user's EarlyUpdates value, and a null entry leaves a key unwritten. In these rows only
    // "1" turns early updates on; "0" and "2" leave them off.
    struct Row {
        const char* name;
        const char* common; // Channel in the common Config; null: absent
        const char* user;
        const char* early;
        const char* channel;
        ChannelSource source;
        bool earlyUpdates;
    } rows[] = {
        {"nothing set", nullptr, nullptr, nullptr, "stable", ChannelSource::Default, false},
        {"the user's channel", nullptr, "beta", "1", "beta", ChannelSource::User, true},
        {"the administrator's wins", "stable", "beta", "0", "stable", ChannelSource::Administrator, false},
        {"the administrator's beta", "beta", nullptr, "2", "beta", ChannelSource::Administrator, false},
        {"a bad administrator's value still fixes it, as stable", "b@d", "beta", nullptr, "stable",
         ChannelSource::Administrator, false},
        {"a bad user's value is stable", nullptr, "b@d", nullptr, "stable", ChannelSource::Default, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Each row has fresh folders, a fixed machine id and, through SetClock, a fixed clock, so
        // ForMachine reads only what the row writes.
        TempDir dir;
        ScopedEnv common("FRESHTRACK_COMMON_APPDATA", dir / "common");
        ScopedEnv user("XDG_DATA_HOME", dir / "user");
        ScopedEnv machine("FRESHTRACK_MACHINE_ID", "given-id");
        CFreshtrackApp app;
        app.InitAppState();
        app.SetClock([] { return std::int64_t{1234567890}; });
        if (r.common) {
            // The settings are written before ForMachine runs, so it reads them from the INI files
            // and not from any cached state.
            ASSERT_TRUE(profile::WriteString(app.GetCommonIni(), "Config", "Channel", r.common));
        }
        if (r.user) {
            ASSERT_TRUE(profile::WriteString(app.GetUserIni(), "Config", "Channel", r.user));
        }
        if (r.early) {
            ASSERT_TRUE(profile::WriteString(app.GetUserIni(), "Config", "EarlyUpdates", r.early));
        }
        const OfferContext context = OfferContext::ForMachine(app.Folders(), app.Now());
        EXPECT_EQ(context.channel, r.channel);
        EXPECT_EQ(context.channelSource, r.source);
        EXPECT_EQ(context.earlyUpdates, r.earlyUpdates);
        EXPECT_EQ(context.machineId, "given-id");
        EXPECT_EQ(context.now, 1234567890);
    }
}

} // namespace
