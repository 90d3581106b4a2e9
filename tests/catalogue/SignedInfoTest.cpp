/*
 * Tests how signed update-information files are checked. It parses the fields of a minisign
 * trusted comment (file, serial, expires) and judges a fetched file and its signature against
 * trusted keys, the highest accepted serial and the current time. It also checks where trusted
 * keys may come from: only the common profile and common registration list of a CFreshtrackApp,
 * and only files that root alone can write. Further tests cover the MaxSignatureDays setting and
 * how accepted serials are recorded and kept. Key pairs are made once per suite with the real
 * minisign tool; TrustedKeysTest points the common and user folders at a temporary directory
 * through environment variables before building the app.
 */
#include "catalogue/SignedInfo.h"
#include "config/FreshtrackApp.h"
#include "platform/ProfileStore.h"
#include "tests/catalogue/MinisignTool.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace ft;
using ft::test::MakeMinisignKeys;
using ft::test::MinisignKeyPair;
using ft::test::MinisignSign;
using ft::test::ScopedEnv;
using ft::test::TempDir;
using ft::test::WriteFile;

namespace {

// Fixed expiry times for the signatures below; kDecember2026 is the usual now and lies before
// kJune2027.
constexpr std::time_t kJune2027 = 1814313600;     // 2027-06-30T00:00:00Z
constexpr std::time_t kDecember2026 = 1796083200; // 2026-12-01T00:00:00Z

// Fields may be separated by spaces or tabs, and unknown fields, bare words and extra blanks are
// skipped. A serial may reach UINT64_MAX, an expiry becomes seconds since the epoch (negative
// before it), and empty text parses with nothing set.
TEST(TrustedComment, FieldsAreReadAndUnknownOnesIgnored)
{
    struct Case {
        const char* name;
        const char* text;
        const char* file;
        bool hasSerial;
        std::uint64_t serial;
        bool hasExpires;
        std::time_t expires;
    } cases[] = {
        {"all_three", "file:APP.DAT serial:12 expires:2027-06-30T00:00:00Z", "APP.DAT", true, 12, true, kJune2027},
        // minisign's own comment separates its fields by tabs.
        {"minisign_default", "timestamp:1700000000\tfile:APP.DAT\thashed", "APP.DAT", false, 0, false, 0},
        {"unknown_fields_and_blanks", "  note:hello  serial:18446744073709551615 word   file:B.DAT ", "B.DAT", true,
         UINT64_MAX, false, 0},
        {"leap_day", "expires:2024-02-29T23:59:59Z", "", false, 0, true, 1709251199},
        {"epoch", "expires:1970-01-01T00:00:00Z", "", false, 0, true, 0},
        {"before_the_epoch", "expires:1969-12-31T23:59:59Z", "", false, 0, true, -1},
        {"empty", "", "", false, 0, false, 0},
    };
    for (const Case& c : cases) {
        TrustedComment comment;
        std::string error;
        ASSERT_TRUE(ParseTrustedComment(c.text, comment, error)) << c.name << ": " << error;
        EXPECT_EQ(comment.file, c.file) << c.name;
        EXPECT_EQ(comment.hasSerial, c.hasSerial) << c.name;
        EXPECT_EQ(comment.serial, c.serial) << c.name;
        EXPECT_EQ(comment.hasExpires, c.hasExpires) << c.name;
        EXPECT_EQ(comment.expires, c.expires) << c.name;
    }
}

// A serial must be plain decimal digits that fit in 64 bits, with no sign and not empty. An expiry
// must match YYYY-MM-DDTHH:MM:SSZ exactly, end in Z, name a real calendar day and have an hour
// below 24. A known field may appear only once.
TEST(TrustedComment, MalformedKnownFieldsAreRefused)
{
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"serial:7a", "serial \"7a\" is not a decimal number"},
        {"serial:-1", "serial \"-1\" is not a decimal number"},
        {"serial:+7", "serial \"+7\" is not a decimal number"},
        {"serial:", "serial \"\" is not a decimal number"},
        {"serial:18446744073709551616", "is not a decimal number"},
        {"expires:2027-06-30", "expiry \"2027-06-30\" is not a UTC time of the form YYYY-MM-DDTHH:MM:SSZ"},
        {"expires:2027-06-30T00:00:00", "is not a UTC time"},
        {"expires:2027-06-30T00:00:00+02:00", "is not a UTC time"},
        {"expires:2027-02-29T00:00:00Z", "is not a UTC time"},
        {"expires:2027-04-31T00:00:00Z", "is not a UTC time"},
        {"expires:2027-13-01T00:00:00Z", "is not a UTC time"},
        {"expires:2027-06-30T24:00:00Z", "is not a UTC time"},
        {"expires:2027-06-30 00:00:00Z", "is not a UTC time"},
        {"serial:1 serial:2", "gives serial: twice"},
        {"file:A.DAT file:B.DAT", "gives file: twice"},
    };
    for (const Case& c : cases) {
        TrustedComment comment;
        std::string error;
        EXPECT_FALSE(ParseTrustedComment(c.text, comment, error)) << c.text;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.text << ": " << error;
    }
}

// Three key pairs made by the real minisign: the maker's old and new keys, and a stranger's.
class SignedInfoTest : public testing::Test {
protected:
    // This runs once for each suite that uses it, TrustedKeysTest included, so that suite makes
    // its own keys; s_dir keeps the key files until TearDownTestSuite.
    static void SetUpTestSuite()
    {
        s_dir = std::make_unique<TempDir>();
        s_old = MakeMinisignKeys(*s_dir, "old");
        s_new = MakeMinisignKeys(*s_dir, "new");
        s_stranger = MakeMinisignKeys(*s_dir, "stranger");
    }
    static void TearDownTestSuite() { s_dir.reset(); }

    // A line that cannot be parsed fails the current test without stopping it, and the default key
    // is returned.
    static MinisignPublicKey Key(const MinisignKeyPair& pair)
    {
        MinisignPublicKey key;
        std::string error;
        EXPECT_TRUE(ParseMinisignPublicKey(pair.PublicLine(), key, error)) << error;
        return key;
    }

    static inline std::unique_ptr<TempDir> s_dir;
    static inline MinisignKeyPair s_old, s_new, s_stranger;
};

// Every way a signed update-information file can be refused, each with its own text, next to
// the ones that must pass.
TEST_F(SignedInfoTest, CheckAcceptsOnlyAValidCurrentSignatureForThisFile)
{
    const std::string data = "[Update1]\nName=Tool 2.0\nFile=tool-2.0.run\nSHA256=" + std::string(64, 'a') + "\n";
    const std::string good = "file:APP.DAT serial:7 expires:2027-06-30T00:00:00Z";
    // The change is made after signing: File alters the fetched data, Comment alters the
    // signature's trusted comment, NoSignature empties the signature, and NotASignature replaces
    // it with a web page.
    enum class Change { None, File, Comment, NoSignature, NotASignature };
    // Legacy signs without prehashing, trusted lists the keys given to the check, highest is the
    // serial already accepted, and now is the time of the check. The cases show that an equal
    // serial passes, the moment of expiry passes, the file name matches in any case, and an expiry
    // exactly 400 days ahead passes.
    struct Case {
        const char* name;
        std::string comment;
        const MinisignKeyPair* signer;
        bool legacy;
        Change change;
        std::vector<const MinisignKeyPair*> trusted;
        std::uint64_t highest;
        std::time_t now;
        const char* reason; // "" when it must pass
    } cases[] = {
        {"valid_prehashed", good, &s_new, false, Change::None, {&s_new}, 0, kDecember2026, ""},
        {"valid_legacy", good, &s_new, true, Change::None, {&s_new}, 0, kDecember2026, ""},
        {"file_name_in_other_case",
         "file:app.dat serial:7 expires:2027-06-30T00:00:00Z",
         &s_new,
         false,
         Change::None,
         {&s_new},
         0,
         kDecember2026,
         ""},
        {"equal_serial", good, &s_new, false, Change::None, {&s_new}, 7, kDecember2026, ""},
        {"at_the_moment_of_expiry", good, &s_new, false, Change::None, {&s_new}, 0, kJune2027, ""},
        {"rotation_signed_with_new", good, &s_new, false, Change::None, {&s_old, &s_new}, 0, kDecember2026, ""},
        {"rotation_signed_with_old", good, &s_old, true, Change::None, {&s_old, &s_new}, 0, kDecember2026, ""},

        {"unsigned",
         good,
         &s_new,
         false,
         Change::NoSignature,
         {&s_new},
         0,
         kDecember2026,
         "the signature cannot be read: the signature file is empty"},
        {"unparsable_signature",
         good,
         &s_new,
         false,
         Change::NotASignature,
         {&s_new},
         0,
         kDecember2026,
         "the signature cannot be read: the signature file has 1 line instead of 4"},
        {"no_key_listed", good, &s_new, false, Change::None, {}, 0, kDecember2026, "no trusted key is listed"},
        {"wrong_key", good, &s_stranger, false, Change::None, {&s_old, &s_new}, 0, kDecember2026, "stranger"},
        {"old_key_no_longer_listed", good, &s_old, false, Change::None, {&s_new}, 0, kDecember2026, "old"},
        {"changed_file",
         good,
         &s_new,
         false,
         Change::File,
         {&s_new},
         0,
         kDecember2026,
         "the signature does not match the file"},
        {"changed_file_legacy",
         good,
         &s_new,
         true,
         Change::File,
         {&s_new},
         0,
         kDecember2026,
         "the signature does not match the file"},
        {"changed_trusted_comment",
         good,
         &s_new,
         false,
         Change::Comment,
         {&s_new},
         0,
         kDecember2026,
         "the trusted comment does not match its signature"},
        {"another_tools_file",
         "file:OTHER.DAT serial:7 expires:2027-06-30T00:00:00Z",
         &s_new,
         false,
         Change::None,
         {&s_new},
         0,
         kDecember2026,
         "the signature was made for OTHER.DAT"},
        {"no_file",
         "serial:7 expires:2027-06-30T00:00:00Z",
         &s_new,
         false,
         Change::None,
         {&s_new},
         0,
         kDecember2026,
         "the signature names no file (file:)"},
        {"lower_serial",
         "file:APP.DAT serial:6 expires:2027-06-30T00:00:00Z",
         &s_new,
         false,
         Change::None,
         {&s_new},
         7,
         kDecember2026,
         "serial 6 is lower than 7 already accepted"},
        {"no_serial",
         "file:APP.DAT expires:2027-06-30T00:00:00Z",
         &s_new,
         false,
         Change::None,
         {&s_new},
         0,
         kDecember2026,
         "the signature has no serial (serial:)"},
        {"expired",
         "file:APP.DAT serial:7 expires:2026-01-01T00:00:00Z",
         &s_new,
         false,
         Change::None,
         {&s_new},
         0,
         kDecember2026,
         "it expired on 2026-01-01T00:00:00Z"},
        {"one_second_after_expiry",
         good,
         &s_new,
         false,
         Change::None,
         {&s_new},
         0,
         kJune2027 + 1,
         "it expired on 2027-06-30T00:00:00Z"},
        // A signature may be used for at most 400 days from now by default.
        {"expiry_400_days_ahead", good, &s_new, false, Change::None, {&s_new}, 0, kJune2027 - 400 * 86400, ""},
        {"expiry_a_second_past_400_days",
         good,
         &s_new,
         false,
         Change::None,
         {&s_new},
         0,
         kJune2027 - 400 * 86400 - 1,
         "it is valid until 2027-06-30T00:00:00Z, more than 400 days from now (Config MaxSignatureDays)"},
        {"expiry_at_the_end_of_time",
         "file:APP.DAT serial:7 expires:9999-12-31T23:59:59Z",
         &s_new,
         false,
         Change::None,
         {&s_new},
         0,
         kDecember2026,
         "it is valid until 9999-12-31T23:59:59Z, more than 400 days from now (Config MaxSignatureDays)"},
        {"no_expiry",
         "file:APP.DAT serial:7",
         &s_new,
         false,
         Change::None,
         {&s_new},
         0,
         kDecember2026,
         "the signature has no expiry (expires:)"},
        {"malformed_serial",
         "file:APP.DAT serial:7a expires:2027-06-30T00:00:00Z",
         &s_new,
         false,
         Change::None,
         {&s_new},
         0,
         kDecember2026,
         "the trusted comment's serial \"7a\" is not a decimal number"},
        {"malformed_expiry",
         "file:APP.DAT serial:7 expires:2027-06-31T00:00:00Z",
         &s_new,
         false,
         Change::None,
         {&s_new},
         0,
         kDecember2026,
         "the trusted comment's expiry \"2027-06-31T00:00:00Z\" is not a UTC time of the form YYYY-MM-DDTHH:MM:SSZ"},
    };
    // Each case gets its own directory so that its data and signature files do not meet another
    // case's.
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The file is always called APP.DAT, the name the check expects, while the trusted comment
        // may name another file.
        const std::string path = *s_dir / ("case" + std::to_string(index++) + "/APP.DAT");
        WriteFile(path, data);
        std::string signature = MinisignSign(*c.signer, path, c.comment, c.legacy);
        std::string fetched = data;
        switch (c.change) {
        case Change::None:
            break;
        case Change::File:
            // After signing, the seven characters of "2.0.run" become "2.0.evil", so the data no
            // longer matches its signature.
            fetched.replace(fetched.find("2.0.run"), 7, "2.0.evil");
            break;
        case Change::Comment: {
            const std::size_t at = signature.find("serial:7");
            ASSERT_NE(at, std::string::npos);
            // The serial 7 becomes 9, same length, in the trusted comment only: the file signature
            // still matches, but the comment's own signature does not.
            signature.replace(at, 8, "serial:9");
            break;
        }
        case Change::NoSignature:
            signature.clear();
            break;
        case Change::NotASignature:
            signature = "<html><body>Not Found</body></html>";
            break;
        }
        // The trusted keys are parsed from the public lines of the case's key pairs, in the listed
        // order.
        std::vector<MinisignPublicKey> keys;
        for (const MinisignKeyPair* pair : c.trusted)
            keys.push_back(Key(*pair));

        const SignedInfoVerdict verdict = CheckSignedInfo(fetched, signature, "APP.DAT", keys, c.highest, c.now);
        std::string expected = c.reason;
        // An unlisted key is named by the id minisign printed for it.
        if (expected == "stranger" || expected == "old") {
            const MinisignKeyPair& signer = *c.signer;
            expected = "it was signed with key " + KeyIdText(Key(signer).keyId) + ", which is not a trusted key";
        }
        EXPECT_EQ(verdict.ok, expected.empty());
        EXPECT_EQ(verdict.reason, expected);
        // The verdict carries the serial 7 only when the file is accepted; every refusal gives 0.
        EXPECT_EQ(verdict.serial, expected.empty() ? 7u : 0u);
    }
}

// Folders of an agent: the keys may come only from the common profile and the common
// registration list, never from the user's copies.
class TrustedKeysTest : public SignedInfoTest {
protected:
    // Members are built before SetUp runs, so the environment variables are already set when
    // InitAppState reads the folders.
    void SetUp() override
    {
        m_app = std::make_unique<CFreshtrackApp>();
        m_app->InitAppState();
    }
    // The registration list in the common folder; UserList is its copy in the user folder.
    std::string CommonList() const { return m_app->GetCommonDir() + CFreshtrackApp::kAppListName; }
    std::string UserList() const { return m_app->GetUserDir() + CFreshtrackApp::kAppListName; }
    // A registered tool gets a Version and an RPL_ID, and a PublicKey only when one is given.
    void Register(const std::string& list, const std::string& appKey, const std::string& publicKey) const
    {
        ASSERT_TRUE(profile::WriteString(list, appKey, "Version", "1.0"));
        ASSERT_TRUE(profile::WriteString(list, appKey, "RPL_ID", "APP"));
        if (!publicKey.empty()) {
            ASSERT_TRUE(profile::WriteString(list, appKey, "PublicKey", publicKey));
        }
    }
    // Key ids as text make the comparisons readable and keep the order of the keys.
    static std::vector<std::string> Ids(const std::vector<MinisignPublicKey>& keys)
    {
        std::vector<std::string> ids;
        for (const MinisignPublicKey& key : keys)
            ids.push_back(KeyIdText(key.keyId));
        return ids;
    }
    static std::string Id(const MinisignKeyPair& pair) { return KeyIdText(Key(pair).keyId); }

    // m_dir is declared first, so its path exists before the ScopedEnv members use it, and it is
    // destroyed after them.
    TempDir m_dir;
    ScopedEnv m_common{"FRESHTRACK_COMMON_APPDATA", m_dir / "common"};
    ScopedEnv m_user{"XDG_DATA_HOME", m_dir / "user"};
    ScopedEnv m_winver{"FRESHTRACK_WINVER", "6.0"};
    std::unique_ptr<CFreshtrackApp> m_app;
};

TEST_F(TrustedKeysTest, KeysComeFromTheCommonFilesOnly)
{
    // The test means something only if the common and user profiles are different files.
    ASSERT_NE(m_app->GetCommonIni(), m_app->GetUserIni());
    Register(CommonList(), "/opt/tool", s_new.PublicLine());
    Register(CommonList(), "/opt/other", s_stranger.PublicLine());
    Register(CommonList(), "/opt/plain", "");
    ASSERT_TRUE(profile::WriteString(m_app->GetCommonIni(), "Config", "TrustedKeys", s_old.PublicLine()));
    // What a process of the user could write: its own profile and registration list.
    Register(UserList(), "/opt/tool", s_stranger.PublicLine());
    Register(UserList(), "/opt/plain", s_stranger.PublicLine());
    ASSERT_TRUE(profile::WriteString(m_app->GetUserIni(), "Config", "TrustedKeys", s_stranger.PublicLine()));

    std::vector<MinisignPublicKey> keys;
    std::string error;
    ASSERT_TRUE(TrustedKeysFor(m_app->Folders(), "/opt/tool", keys, error)) << error;
    // The maker-wide key from TrustedKeys comes first, then the tool's own PublicKey. Everything
    // written in the user's files is ignored.
    EXPECT_EQ(Ids(keys), (std::vector<std::string>{Id(s_old), Id(s_new)}));
    // A tool without a key of its own still has the maker-wide one.
    ASSERT_TRUE(TrustedKeysFor(m_app->Folders(), "/opt/plain", keys, error)) << error;
    EXPECT_EQ(Ids(keys), std::vector<std::string>{Id(s_old)});

    // Without the maker-wide key, a tool that has none is not signed, whatever the user's copies say.
    ASSERT_TRUE(profile::DeleteKey(m_app->GetCommonIni(), "Config", "TrustedKeys"));
    ASSERT_TRUE(TrustedKeysFor(m_app->Folders(), "/opt/plain", keys, error)) << error;
    EXPECT_TRUE(keys.empty());
    // A tool that is not registered is not an error; it simply has no keys.
    ASSERT_TRUE(TrustedKeysFor(m_app->Folders(), "/opt/unregistered", keys, error)) << error;
    EXPECT_TRUE(keys.empty());
}

// The all-users folder's group may replace its files: a key counts only in a file of root's
// that only root can write, and a key anywhere else fails with the file named.
TEST_F(TrustedKeysTest, KeysComeOnlyFromFilesThatOnlyRootCanWrite)
{
    // chown to another owner needs root, so the test skips for other users.
    if (geteuid() != 0)
        GTEST_SKIP() << "files of another owner can only be made as root";
    // kOther is any uid other than root's.
    constexpr uid_t kOther = 65534;
    const std::string ini = m_app->GetCommonIni();
    const std::string list = CommonList();
    Register(list, "/opt/tool", s_new.PublicLine());
    ASSERT_TRUE(profile::WriteString(ini, "Config", "TrustedKeys", s_old.PublicLine()));
    const std::string elsewhere = m_dir / "elsewhere.INI";
    // A root-owned 0644 file holding the stranger's key, used as the target of the link case.
    WriteFile(elsewhere, "[Config]\r\nTrustedKeys=" + s_stranger.PublicLine() + "\r\n");
    ASSERT_EQ(chmod(elsewhere.c_str(), 0644), 0);
    // The texts are kept so that each case can rebuild both files from scratch.
    const std::string iniText = ft::test::ReadFile(ini);
    const std::string listText = ft::test::ReadFile(list);
    struct Case {
        const char* name;
        std::string file; // the file changed; the other stays root's 0644
        uid_t owner;
        mode_t mode;
        const char* refusal; // empty: both keys are taken
    } cases[] = {
        {"root_0644", ini, 0, 0644, ""},
        {"root_0600", list, 0, 0600, ""},
        {"root_0640", ini, 0, 0640, ""},
        {"profile_group_writable", ini, 0, 0664, "has mode 0664, which lets others than root write it"},
        {"profile_writable_by_all", ini, 0, 0666, "has mode 0666, which lets others than root write it"},
        {"profile_of_another_user", ini, kOther, 0644, "is owned by uid 65534 and has mode 0644"},
        {"list_group_writable", list, 0, 0664, "has mode 0664, which lets others than root write it"},
        {"list_of_another_user", list, kOther, 0600, "is owned by uid 65534 and has mode 0600"},
        {"profile_is_a_link", ini, 0, 0644, "is a symbolic link"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing before writing clears a link or a foreign owner left by the previous case, so
        // each case starts from root-owned 0644 files.
        for (const std::string& file : {ini, list}) {
            std::filesystem::remove(file);
            WriteFile(file, file == ini ? iniText : listText);
            ASSERT_EQ(chmod(file.c_str(), 0644), 0);
        }
        // The link's target is itself root-owned and 0644, so the refusal is for the link alone.
        if (std::string(c.name) == "profile_is_a_link") {
            std::filesystem::remove(ini);
            std::filesystem::create_symlink(elsewhere, ini);
        } else {
            // The group is set to 0 in every case, so only the owner and the mode change between
            // cases.
            ASSERT_EQ(chown(c.file.c_str(), c.owner, 0), 0);
            ASSERT_EQ(chmod(c.file.c_str(), c.mode), 0);
        }
        std::vector<MinisignPublicKey> keys;
        std::string error;
        const bool taken = TrustedKeysFor(m_app->Folders(), "/opt/tool", keys, error);
        // Modes 0644, 0600 and 0640 are accepted; group or other write, or an owner other than
        // root, is refused.
        if (!*c.refusal) {
            EXPECT_TRUE(taken) << error;
            EXPECT_EQ(Ids(keys), (std::vector<std::string>{Id(s_old), Id(s_new)}));
            continue;
        }
        // A refusal yields no keys at all, not just the keys from the file at fault.
        EXPECT_FALSE(taken);
        EXPECT_TRUE(keys.empty());
        // The error names the setting, its section and the file that was refused.
        const std::string setting =
            c.file == ini ? "TrustedKeys of section [Config] in " + ini : "PublicKey of section [/opt/tool] in " + list;
        EXPECT_EQ(error,
                  setting
                      + ": the key is not used, as keys are taken only from a file that root owns and only "
                        "root can write; this file "
                      + c.refusal);
    }

    // Without a key, such a file is only settings: the group may change those.
    std::filesystem::remove(ini);
    // This profile holds no key, so its foreign owner and group write do not matter, and only the
    // tool's own key remains.
    WriteFile(ini, "[Config]\r\nCheckPeriod=1\r\n");
    ASSERT_EQ(chown(ini.c_str(), kOther, 0), 0);
    ASSERT_EQ(chmod(ini.c_str(), 0664), 0);
    std::vector<MinisignPublicKey> keys;
    std::string error;
    ASSERT_TRUE(TrustedKeysFor(m_app->Folders(), "/opt/tool", keys, error)) << error;
    EXPECT_EQ(Ids(keys), std::vector<std::string>{Id(s_new)});
}

TEST_F(TrustedKeysTest, MaxSignatureDaysIsAPositiveNumberOrTheDefault)
{
    // Zero, negatives, words, an empty value and anything past 2147483647 all fall back to 400;
    // 2147483647 itself is kept.
    const struct {
        const char* value; // nullptr: no key
        std::uint32_t days;
    } cases[] = {
        {nullptr, 400},     {"30", 30}, {"0", 400}, {"-5", 400}, {"many", 400}, {"", 400}, {"2147483647", 2147483647u},
        {"2147483648", 400}};
    for (const auto& c : cases) {
        if (c.value) {
            ASSERT_TRUE(profile::WriteString(m_app->GetCommonIni(), "Config", "MaxSignatureDays", c.value));
        } else {
            ASSERT_TRUE(profile::DeleteKey(m_app->GetCommonIni(), "Config", "MaxSignatureDays"));
        }
        EXPECT_EQ(MaxSignatureDays(m_app->Folders()), c.days) << (c.value ? c.value : "no key");
    }
}

TEST_F(TrustedKeysTest, RotationListsSeveralMakerWideKeys)
{
    // The keys are separated by a comma and a space, and they come back in the listed order.
    ASSERT_TRUE(profile::WriteString(m_app->GetCommonIni(), "Config", "TrustedKeys",
                                     s_old.PublicLine() + ", " + s_new.PublicLine()));
    std::vector<MinisignPublicKey> keys;
    std::string error;
    ASSERT_TRUE(TrustedKeysFor(m_app->Folders(), "/opt/tool", keys, error)) << error;
    EXPECT_EQ(Ids(keys), (std::vector<std::string>{Id(s_old), Id(s_new)}));
}

TEST_F(TrustedKeysTest, AnUnreadableKeyNamesTheSettingAndFile)
{
    // The value cannot be decoded as base64.
    Register(CommonList(), "/opt/tool", "RWQnot-a-key");
    std::vector<MinisignPublicKey> keys;
    std::string error;
    EXPECT_FALSE(TrustedKeysFor(m_app->Folders(), "/opt/tool", keys, error));
    // Keys are counted from 1 within the comma-separated list.
    EXPECT_EQ(error,
              "PublicKey of section [/opt/tool] in " + CommonList()
                  + ": key 1 of the list cannot be used: the key is not base64 text");
    EXPECT_TRUE(keys.empty());

    // The first key is valid and the second, x, is not, so the error points at key 2 of
    // TrustedKeys.
    ASSERT_TRUE(profile::WriteString(m_app->GetCommonIni(), "Config", "TrustedKeys", s_old.PublicLine() + ",x"));
    EXPECT_FALSE(TrustedKeysFor(m_app->Folders(), "/opt/other", keys, error));
    EXPECT_NE(error.find("TrustedKeys of section [Config] in " + m_app->GetCommonIni() + ": key 2 of the list"),
              std::string::npos)
        << error;
}

// A reinstallation (a new Install value) discards the user's copies; the accepted serials stay,
// and so does their refusal of an older file.
TEST_F(TrustedKeysTest, AcceptedSerialsOutliveAReinstallation)
{
    // The first reconcile copies Install "first" into the user profile; changing it to "second"
    // makes the next reconcile discard the user's copies.
    ASSERT_TRUE(profile::WriteString(m_app->GetCommonIni(), "Config", "Install", "first"));
    ASSERT_TRUE(m_app->ReconcileUserFiles());
    ASSERT_TRUE(RecordAcceptedSerial(m_app->Folders(), "APP", 8));
    ASSERT_TRUE(RecordAcceptedSerial(m_app->Folders(), "OTHER", 20270630120000ull));
    ASSERT_TRUE(profile::WriteString(m_app->GetUserIni(), "Config", "LastCheckTime", "5"));
    ASSERT_TRUE(profile::WriteString(m_app->GetCommonIni(), "Config", "Install", "second"));
    ASSERT_TRUE(m_app->ReconcileUserFiles());
    EXPECT_EQ(profile::GetString(m_app->GetUserIni(), "Config", "Install"), "second");
    EXPECT_EQ(profile::GetString(m_app->GetUserIni(), "Config", "LastCheckTime"), "") << "the rest is discarded";
    // Accepted serials live in the state profile, so they outlive the reset of the user profile.
    EXPECT_EQ(HighestAcceptedSerial(m_app->Folders(), "APP"), 8u);
    EXPECT_EQ(HighestAcceptedSerial(m_app->Folders(), "OTHER"), 20270630120000ull);

    const std::string path = *s_dir / "reinstall/APP.DAT";
    WriteFile(path, "[Update1]\nName=Tool 1.0\n");
    // A valid signature with serial 7 is refused because 8 is already recorded.
    const std::string signature = MinisignSign(s_new, path, "file:APP.DAT serial:7 expires:2027-06-30T00:00:00Z");
    const SignedInfoVerdict verdict = CheckSignedInfo(ft::test::ReadFile(path), signature, "APP.DAT", {Key(s_new)},
                                                      HighestAcceptedSerial(m_app->Folders(), "APP"), kDecember2026);
    EXPECT_FALSE(verdict.ok);
    EXPECT_EQ(verdict.reason, "serial 7 is lower than 8 already accepted");
}

TEST_F(TrustedKeysTest, AcceptedSerialsOnlyRiseAndArePerInformationFile)
{
    // An id with no record reads as 0, so any serial passes its first check.
    EXPECT_EQ(HighestAcceptedSerial(m_app->Folders(), "APP"), 0u);
    ASSERT_TRUE(RecordAcceptedSerial(m_app->Folders(), "APP", 7));
    EXPECT_EQ(HighestAcceptedSerial(m_app->Folders(), "APP"), 7u);
    ASSERT_TRUE(RecordAcceptedSerial(m_app->Folders(), "APP", 5));
    EXPECT_EQ(HighestAcceptedSerial(m_app->Folders(), "APP"), 7u) << "a lower serial never replaces a higher one";
    EXPECT_EQ(HighestAcceptedSerial(m_app->Folders(), "OTHER"), 0u);

    // Serials past 32 bits (a date-time as a number) are kept whole.
    const std::uint64_t big = 20270630120000ull;
    ASSERT_TRUE(RecordAcceptedSerial(m_app->Folders(), "OTHER", big));
    EXPECT_EQ(HighestAcceptedSerial(m_app->Folders(), "OTHER"), big);
    // The user's state profile holds them, as LastCheckTime.
    EXPECT_EQ(profile::GetString(m_app->GetStateIni(), "SignedSerials", "OTHER"), "20270630120000");

    // A stored value that is not a number reads as 0.
    ASSERT_TRUE(profile::WriteString(m_app->GetStateIni(), "SignedSerials", "BROKEN", "12x"));
    EXPECT_EQ(HighestAcceptedSerial(m_app->Folders(), "BROKEN"), 0u);
}

// Checks of several tools may finish at once: recording is a read and a write under one lock,
// so the highest serial survives.
TEST_F(TrustedKeysTest, ConcurrentRecordsKeepTheHighest)
{
    std::vector<std::thread> threads;
    // Odd threads record 4 up to 160 and even threads record 157 down to 1. The final highest must
    // be 160, which only holds if no record overwrites a higher one it did not see.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([this, t] {
            for (std::uint64_t s = 1; s <= 40; ++s)
                RecordAcceptedSerial(m_app->Folders(), "APP", t % 2 ? s * 4 : 161 - s * 4);
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(HighestAcceptedSerial(m_app->Folders(), "APP"), 160u);
}

} // namespace
