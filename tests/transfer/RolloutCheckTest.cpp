// Staged rollouts, halts and channels through the real check: update information signed with
// the real minisign, served by nginx and from a folder, decided for machine ids given in the
// environment as the agent decides for its own.
#include "catalogue/Retrieval.h"
#include "catalogue/Rollout.h"
#include "catalogue/SignedInfo.h"
#include "tests/catalogue/MinisignTool.h"
#include "tests/support/NginxPeer.h"
#include "tests/transfer/TransferFixture.h"
#include "transfer/UpdateCheck.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <set>

using namespace ft;
using ft::test::ReadFile;
using ft::test::ScopedEnv;
using ft::test::WriteFile;

namespace {

// "abc": its SHA-256 and CRC-32 are published test vectors.
const std::string kInstallerKeys = "File=setup.bin\r\nCRC=891568578\r\nBytes=3\r\n"
                                   "SHA256=ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\r\n";

// The two places the update information is read from. Each test runs once for each value, named
// "nginx" and "folder" by the instantiation at the end of the file.
enum class Source { Http, Folder };

// What one check of tool one gave.
struct Checked {
    // The value CheckApplication returned. Check expects it to equal the size of offered, and to
    // equal what CountAvailableUpdates gives afterwards.
    std::uint32_t count = 0;
    std::set<std::string> offered;
    // Only HeldBack verdicts land here, as KindName, ": " and the offer text. Tests compare whole
    // strings, so a change in wording of a reason breaks them.
    std::map<std::string, std::string> why; // section -> reason of a held-back item ("rollout: ...")
    // When failed is set, Check skips the comparison with CountAvailableUpdates.
    CheckOutcome outcome;
};

// Tool one has two sections at 1.0, Core and Extra. Its common registration carries a public key,
// so every check needs a signed ONE.DAT.
class RolloutCheck : public ft::test::TransferFixture, public testing::WithParamInterface<Source> {
protected:
    void SetUp() override
    {
        // m_tool is both the tool's folder and the section name of its registration in FRC.DAT.
        m_tool = m_dir / "apps/one";
        // A fresh key pair per test. Its public line goes into the registration below.
        m_key = ft::test::MakeMinisignKeys(m_keys, "maker");
        WriteFile(m_tool + "/FRM.DAT",
                  "[Core]\r\nVersion=1.0\r\nMaindir=/opt/one\r\n"
                  "[Extra]\r\nVersion=1.0\r\nMaindir=/opt/one/extra\r\n");
        WriteFile(m_dir / "common/Veltrax/Freshtrack/FRC.DAT",
                  "[" + m_tool + "]\r\nVersion=1.0\r\nName=One\r\nRPL_ID=ONE\r\nPublicKey=" + m_key.PublicLine()
                      + "\r\n");
        // Starts the app only after the tool's files and the common registration are written.
        StartApp("6.0");
        // Its three bytes match the CRC, Bytes and SHA256 in kInstallerKeys.
        WriteFile(m_site / "setup.bin", "abc");
        // Over HTTP the site is reached through RPL_URL. For a folder, UseLocal and RPL_Path point
        // at the same directory.
        if (GetParam() == Source::Http) {
            m_nginx = std::make_unique<ft::test::NginxPeer>(m_site.Path());
            SetConfig("RPL_URL", m_nginx->BaseUrl());
        } else {
            SetConfig("UseLocal", "1");
            SetConfig("RPL_Path", m_site.Path());
        }
    }

    // ONE.DAT with [Core] 2.0 and [Extra] 2.0, each with its own extra keys, signed with `serial`.
    void Publish(const std::string& core, const std::string& extra, int serial)
    {
        // Each section gets the installer keys, then the caller's lines. An empty string gives a
        // section with no Rollout or Channel, which is offered to every machine.
        WriteFile(m_site / "ONE.DAT",
                  "[Core]\r\nVersion=2.0\r\nName=Core 2\r\n" + kInstallerKeys + core
                      + "[Extra]\r\nVersion=2.0\r\nName=Extra 2\r\n" + kInstallerKeys + extra);
        // Each test must publish with rising serials, because a lower serial than one already
        // accepted is refused.
        ft::test::MinisignSign(m_key, m_site / "ONE.DAT",
                               "file:ONE.DAT serial:" + std::to_string(serial) + " " + ft::test::ExpiresInDays(30));
        // Each publication gets its own time: nginx's validators are time and size, and a new
        // signature has the size of the old one.
        for (const char* name : {"ONE.DAT", "ONE.DAT.minisig"})
            std::filesystem::last_write_time(
                m_site / name, std::filesystem::file_time_type::clock::now() + std::chrono::seconds(10 * serial));
    }

    // A check as this machine id; the counts it records must be those count and IsUpdateAvailable
    // answer with.
    Checked Check(const std::string& machineId)
    {
        // The machine id is set only while this check runs and is restored on return, so every
        // call decides as a different machine.
        ScopedEnv machine("FRESHTRACK_MACHINE_ID", machineId);
        Checked c;
        UpdateItemList items;
        std::string message;
        std::vector<SectionVerdict> verdicts;
        c.count = CheckApplication(*m_transfers, m_tool, &items, &message, &verdicts, &c.outcome);
        for (const auto& item : items)
            c.offered.insert(item->GetSection());
        for (const SectionVerdict& v : verdicts)
            if (v.decision.verdict == ItemVerdict::HeldBack)
                c.why[v.section] = std::string(v.decision.offer.KindName()) + ": " + v.decision.offer.text;
        // Every offered item is counted and nothing else is: the set of sections must be as large
        // as the returned count.
        EXPECT_EQ(c.offered.size(), c.count);
        if (!c.outcome.failed) {
            // 99 is a sentinel, so an output that is never written shows up as a mismatch.
            std::uint32_t available = 99, mandatory = 99;
            // A failed check leaves the last counts, so this comparison only holds after a
            // successful one.
            EXPECT_EQ(CountAvailableUpdates(m_app->GetAppList(false).get(), &m_tool, &available, &mandatory), c.count);
            EXPECT_EQ(available, c.count);
        }
        return c;
    }
    // Writes to the user's own copy of the settings. ChannelsWithTheAdministratorsSettingWinning
    // shows that the common Config value overrides it.
    void SetUser(const std::string& key, const std::string& value)
    {
        ASSERT_TRUE(profile::WriteString(m_app->GetUserIni(), "Config", key, value));
    }

    ft::test::TempDir m_keys;
    ft::test::MinisignKeyPair m_key;
    std::string m_tool;
    // Stays null when the folder is the source.
    std::unique_ptr<ft::test::NginxPeer> m_nginx;
};

// A fixed id, so tests that need one machine get the same place on every run.
const char* const kMachine = "5f3c0a9b7d2e41c68a0f9e3b2d7c6a15";

TEST_P(RolloutCheck, AShareReachesTheMachinesBelowItAndAHigherShareKeepsThem)
{
    // Core is limited to 25 %. Extra has no Rollout.
    Publish("Rollout=25\r\n", "", 7);
    std::set<std::string> hadIt;
    std::size_t held = 0;
    // 24 ids. The assertions after the loop require at least one offered and one held, so the ids
    // do span the share.
    for (int i = 0; i < 24; ++i) {
        const std::string id = "machine-" + std::to_string(i);
        Checked c = Check(id);
        ASSERT_FALSE(c.outcome.failed) << c.outcome.failure;
        // The place depends on id, RPL_ID, section and version, not on the share. For example, a
        // place of 12.3 is offered at Rollout=25, and 40.0 is held back.
        const double place = MachinePlace(id, "ONE", "Core", "2.0");
        EXPECT_EQ(c.offered.count("Core") == 1, place < 25) << id << " at " << place;
        EXPECT_EQ(c.offered.count("Extra"), 1u) << "an item without Rollout is offered to all";
        if (c.offered.count("Core")) {
            hadIt.insert(id);
        } else {
            ++held;
            // The held reason must start with this text; rfind from 0 tests for a prefix.
            EXPECT_EQ(c.why.at("Core").rfind("rollout: this machine's place is ", 0), 0u) << c.why.at("Core");
        }
    }
    ASSERT_FALSE(hadIt.empty());
    ASSERT_NE(held, 0u);

    // Widened with a new signature: everyone who had it keeps it.
    Publish("Rollout=60\r\n", "", 8);
    for (const std::string& id : hadIt)
        EXPECT_EQ(Check(id).offered.count("Core"), 1u) << id;
}

TEST_P(RolloutCheck, AHaltWithAHigherSerialOffersNothingAndTheOlderFileIsRefused)
{
    Publish("Rollout=100\r\n", "", 7);
    // The serial-7 file and its signature are kept to play back later.
    const std::string olderFile = ReadFile(m_site / "ONE.DAT"), olderSignature = ReadFile(m_site / "ONE.DAT.minisig");
    EXPECT_EQ(Check(kMachine).offered, (std::set<std::string>{"Core", "Extra"}));

    // Both sections are halted, under a higher serial.
    Publish("Rollout=0\r\n", "Rollout=0\r\n", 8);
    Checked halted = Check(kMachine);
    EXPECT_FALSE(halted.outcome.failed) << halted.outcome.failure;
    EXPECT_EQ(halted.count, 0u);
    EXPECT_EQ(halted.why["Core"], "rollout: the update is offered to 0 %");
    // The halt is also written to the work copy of FRC.DAT: 0, not the 99 default.
    EXPECT_EQ(profile::GetInt(m_app->GetWorkDir() + "FRC.DAT", m_tool, "UpdatesAvailable", 99), 0u);

    // A mirror plays the older file back: refused, and the halt stands.
    WriteFile(m_site / "ONE.DAT", olderFile);
    WriteFile(m_site / "ONE.DAT.minisig", olderSignature);
    const Checked replay = Check(kMachine);
    // Serial 8 is on record, so the serial-7 file fails the check.
    EXPECT_TRUE(replay.outcome.failed);
    EXPECT_NE(replay.outcome.failure.find("serial 7 is lower than 8 already accepted"), std::string::npos)
        << replay.outcome.failure;
    // The halt stands: the replay does not bring back serial 7's offers.
    EXPECT_EQ(replay.count, 0u);
    std::uint32_t available = 99;
    CountAvailableUpdates(m_app->GetAppList(false).get(), &m_tool, &available, nullptr);
    EXPECT_EQ(available, 0u);
}

TEST_P(RolloutCheck, StepsSwitchAtTheirTimes)
{
    // Far in the past and far in the future, on the real clock.
    Publish("Rollout=100@1990-01-01T00:00:00Z\r\n", "Rollout=0@1990-01-01T00:00:00Z,100@2099-01-01T00:00:00Z\r\n", 7);
    Checked c = Check(kMachine);
    EXPECT_EQ(c.offered, (std::set<std::string>{"Core"}));
    // The reason gives the current share and the next step.
    EXPECT_EQ(c.why["Extra"], "rollout: the update is offered to 0 % (100 % from 2099-01-01T00:00:00Z)");

    // The same file on either side of a step: the decision follows the agent's clock.
    std::int64_t step = 0;
    // The value is in the clock's own units, since SetClock is given step - 1 and step.
    ASSERT_TRUE(ParseUtcTime("2099-01-01T00:00:00Z", step));
    // One unit before the step, Extra is still at 0 %. At exactly the step time it is offered, so
    // a step takes effect at its own time.
    m_app->SetClock([step] { return step - 1; });
    EXPECT_EQ(Check(kMachine).offered.count("Extra"), 0u);
    m_app->SetClock([step] { return step; });
    EXPECT_EQ(Check(kMachine).offered.count("Extra"), 1u);
}

TEST_P(RolloutCheck, EarlyUpdatesTakeAnyShareBegunButNoHalt)
{
    // 0.01 %: this machine is not among them.
    ASSERT_GE(MachinePlace(kMachine, "ONE", "Core", "2.0"), 0.01);
    Publish("Rollout=0.01\r\n", "Rollout=0\r\n", 7);
    EXPECT_EQ(Check(kMachine).count, 0u);
    // EarlyUpdates takes Core because its share is above 0. It does not take Extra, whose share is
    // 0, which is a halt.
    SetUser("EarlyUpdates", "1");
    Checked early = Check(kMachine);
    EXPECT_EQ(early.offered, (std::set<std::string>{"Core"}));
    EXPECT_EQ(early.why["Extra"], "rollout: the update is offered to 0 %");
}

TEST_P(RolloutCheck, ChannelsWithTheAdministratorsSettingWinning)
{
    // Core has no Channel and is offered. Extra is on beta.
    Publish("", "Channel=beta\r\n", 7);
    Checked c = Check(kMachine);
    EXPECT_EQ(c.offered, (std::set<std::string>{"Core"}));
    // With no Channel set anywhere, the machine counts as stable.
    EXPECT_EQ(c.why["Extra"], "channel: the update is for beta, this machine is on stable (no Channel is set)");

    SetUser("Channel", "beta");
    EXPECT_EQ(Check(kMachine).offered, (std::set<std::string>{"Core", "Extra"}));

    // The common setting wins over the user's beta set just before.
    SetConfig("Channel", "stable");
    c = Check(kMachine);
    EXPECT_EQ(c.offered, (std::set<std::string>{"Core"}));
    EXPECT_EQ(c.why["Extra"],
              "channel: the update is for beta, this machine is on stable (Config in the common Freshtrack.INI)");
}

TEST_P(RolloutCheck, MalformedValuesAreHeldBackWithTheirReason)
{
    // Month 13 is not a valid time, and '+' is not allowed in a channel name.
    Publish("Rollout=5@2027-13-01T00:00:00Z\r\n", "Channel=be+ta\r\n", 7);
    Checked c = Check(kMachine);
    // Bad values hold back only their item. The check itself does not fail.
    EXPECT_FALSE(c.outcome.failed) << c.outcome.failure;
    EXPECT_EQ(c.count, 0u);
    EXPECT_EQ(c.why["Core"],
              "rollout: Rollout \"5@2027-13-01T00:00:00Z\" cannot be read: \"2027-13-01T00:00:00Z\" is "
              "not a time in UTC written as YYYY-MM-DDTHH:MM:SSZ");
    EXPECT_EQ(c.why["Extra"], "channel: Channel \"be+ta\" is not a channel name (letters, digits and - only)");
}

// Runs every TEST_P once for nginx and once for the folder.
INSTANTIATE_TEST_SUITE_P(Sources, RolloutCheck, testing::Values(Source::Http, Source::Folder),
                         [](const testing::TestParamInfo<Source>& param) {
                             return param.param == Source::Http ? "nginx" : "folder";
                         });

} // namespace
