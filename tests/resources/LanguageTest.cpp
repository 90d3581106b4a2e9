/*
 * Checks how the program picks between Japanese and English, and that the English resources mirror
 * the Japanese ones. ChooseLanguage is tested as a pure function of a stored setting and three
 * locale variables. The fixture then drives SetUpLanguage through a profile file under a temporary
 * XDG_DATA_HOME, and restores the environment and the current language afterwards. The table tests
 * walk string ids 0 to 999, four dialog templates and the tray menu in both languages. Small local
 * parsers compare printf conversions, markup tags, accelerator letters and control layout.
 */
#include "resources/Language.h"
#include "resources/DialogTemplates.h"
#include "resources/Menus.h"
#include "resources/ResourceIds.h"
#include "resources/StringTable.h"

#include "platform/ProfileStore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using ft::Language;
// One-letter aliases keep the case table below readable in columns.
constexpr Language J = Language::Japanese;
constexpr Language E = Language::English;

TEST(Language, ChoiceFromSettingAndLocale)
{
    // A null pointer stands for an unset variable; the rows show that an empty value is passed
    // over like an unset one.
    struct Case {
        const char* setting;
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        Language expected;
    };
    const Case cases[] = {
        // Nothing set, or only the portable locales: English.
        {"", nullptr, nullptr, nullptr, E},
        {"", "C", nullptr, nullptr, E},
        {"", "POSIX", nullptr, nullptr, E},
        {"", nullptr, nullptr, "C.UTF-8", E},
        // Japanese locales in each variable.
        {"", "ja_JP.UTF-8", nullptr, nullptr, J},
        {"", nullptr, "ja_JP.eucJP", nullptr, J},
        {"", nullptr, nullptr, "ja", J},
        {"", nullptr, nullptr, "ja_JP@cjknarrow", J},
        {"", nullptr, nullptr, "en_US.UTF-8", E},
        // Another language whose code starts with the same letters.
        {"", nullptr, nullptr, "jam_JM", E},
        // The first set, non-empty variable decides, in the order LC_ALL, LC_MESSAGES, LANG.
        {"", "en_GB.UTF-8", "ja_JP.UTF-8", "ja_JP.UTF-8", E},
        {"", "C", "ja_JP.UTF-8", nullptr, E},
        {"", "", "ja_JP.UTF-8", "en_US.UTF-8", J},
        {"", "", "", "ja_JP.UTF-8", J},
        {"", nullptr, "en_US.UTF-8", "ja_JP.UTF-8", E},
        // The user's setting wins over any locale.
        {"English", "ja_JP.UTF-8", nullptr, nullptr, E},
        {"Japanese", nullptr, nullptr, nullptr, J},
        {"Japanese", "C", nullptr, "en_US.UTF-8", J},
        {"english", "ja_JP.UTF-8", nullptr, nullptr, E},
        // Any other value is ignored.
        {"German", "ja_JP.UTF-8", nullptr, nullptr, J},
        {"Japanese ", nullptr, nullptr, nullptr, E},
        {"1", nullptr, nullptr, "ja_JP.UTF-8", J},
    };
    // Unset variables print as "(unset)" because streaming a null char pointer into an ostream is
    // undefined.
    for (const Case& c : cases) {
        EXPECT_EQ(ft::ChooseLanguage(c.setting, c.lcAll, c.lcMessages, c.lang), c.expected)
            << "setting '" << c.setting << "' LC_ALL " << (c.lcAll ? c.lcAll : "(unset)") << " LC_MESSAGES "
            << (c.lcMessages ? c.lcMessages : "(unset)") << " LANG " << (c.lang ? c.lang : "(unset)");
    }
}

// Restores the current language and the changed variables after a test.
class LanguageSetUp : public testing::Test {
protected:
    // The current language and the four variables are saved before anything changes them.
    // XDG_DATA_HOME is then pointed at a fresh per-process folder, so the profile path resolves
    // inside it.
    void SetUp() override
    {
        m_before = ft::CurrentLanguage();
        // An unset variable is recorded with set false, so TearDown unsets it instead of leaving
        // an empty value behind.
        for (const char* name : {"XDG_DATA_HOME", "LC_ALL", "LC_MESSAGES", "LANG"}) {
            const char* value = std::getenv(name);
            m_saved.push_back({name, value != nullptr, value ? value : ""});
        }
        // The process id keeps test binaries running at once from sharing a folder. remove_all
        // first clears anything left by an earlier run with the same id.
        m_dir = std::filesystem::temp_directory_path() / ("ft-language-" + std::to_string(::getpid()));
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir);
        ::setenv("XDG_DATA_HOME", m_dir.c_str(), 1);
    }
    // Each saved variable is set back or unset, then the language saved in SetUp is restored and
    // the folder deleted.
    void TearDown() override
    {
        for (const Saved& s : m_saved) {
            if (s.set)
                ::setenv(s.name, s.value.c_str(), 1);
            else
                ::unsetenv(s.name);
        }
        ft::SetCurrentLanguage(m_before);
        std::filesystem::remove_all(m_dir);
    }
    // name points at a string literal from SetUp's list, so it stays valid for the life of the
    // fixture.
    struct Saved {
        const char* name;
        bool set;
        std::string value;
    };
    std::vector<Saved> m_saved;
    std::filesystem::path m_dir;
    // SetUp always overwrites this; the initialiser only gives it a defined value.
    Language m_before = J;
};

TEST_F(LanguageSetUp, UserSettingOverridesTheLocale)
{
    // The path is derived from XDG_DATA_HOME, set by SetUp, and its folders do not exist yet, so
    // the first SetUpLanguage call finds no file.
    const std::string path = ft::UserLanguageProfilePath();
    EXPECT_EQ(path, m_dir.string() + "/Veltrax/Freshtrack/Freshtrack.INI");
    ::setenv("LC_ALL", "ja_JP.UTF-8", 1);

    // No file: the locale decides.
    EXPECT_EQ(ft::SetUpLanguage(), J);
    // SetUpLanguage also makes its choice current, which the one-argument LoadString then follows.
    EXPECT_EQ(ft::CurrentLanguage(), J);
    EXPECT_EQ(ft::LoadString(ft::ids::kLanguage), "Japanese");

    // The profile's folders are made here so that WriteString has somewhere to create the file.
    std::filesystem::create_directories(m_dir / "Veltrax/Freshtrack");
    ASSERT_TRUE(ft::profile::WriteString(path, "Config", "Language", "English"));
    EXPECT_EQ(ft::SetUpLanguage(), E);
    EXPECT_EQ(ft::LoadString(ft::ids::kLanguage), "English");
    // Dialog and menu lookups without a language argument follow the current language too.
    EXPECT_EQ(ft::FindDialogTemplate(10003)->title, "Freshtrack Settings");
    EXPECT_EQ(ft::FindMenuTemplate(ft::ids::kTrayMenu).back().text, "E&xit");

    // A value in another section or an unknown value is not the setting.
    ASSERT_TRUE(ft::profile::WriteString(path, "Config", "Language", "Klingon"));
    // Klingon under Config is ignored and English under Other is not read, so the Japanese LC_ALL
    // decides again.
    ASSERT_TRUE(ft::profile::WriteString(path, "Other", "Language", "English"));
    EXPECT_EQ(ft::SetUpLanguage(), J);

    ::setenv("LC_ALL", "C", 1);
    // With LC_ALL=C the locale alone would give English, so the Japanese result here can only come
    // from the file.
    ASSERT_TRUE(ft::profile::WriteString(path, "Config", "Language", "Japanese"));
    EXPECT_EQ(ft::SetUpLanguage(), J);
    EXPECT_EQ(ft::FindDialogTemplate(10003)->title, "Freshtrack設定");
}

// The printf conversions of a template, in order ("%%" included).
std::vector<std::string> Conversions(const std::string& s)
{
    std::vector<std::string> out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%')
            continue;
        // Flags, width, precision, length and positional characters are skipped up to the
        // conversion letter, so "%08lX" yields "%08lX" whole. '%' is not in the skip set, so "%%"
        // is kept as one entry, and a lone '%' at the very end is dropped.
        std::size_t j = i + 1;
        while (j < s.size() && std::string("0123456789.-+# hl$").find(s[j]) != std::string::npos)
            ++j;
        if (j < s.size())
            out.push_back(s.substr(i, j - i + 1));
        // Resuming at j also skips the conversion letter, so the second '%' of "%%" never starts
        // an entry of its own.
        i = j;
    }
    return out;
}

// Every markup tag, attributes included, in order.
std::vector<std::string> Tags(const std::string& s)
{
    std::vector<std::string> out;
    // A '<' with no later '>' ends the scan. Scanning resumes one past each '<', not past its '>',
    // so a '<' inside a tag would start an overlapping entry.
    for (std::size_t at = s.find('<'); at != std::string::npos; at = s.find('<', at + 1)) {
        const std::size_t end = s.find('>', at);
        if (end == std::string::npos)
            break;
        out.push_back(s.substr(at, end - at + 1));
    }
    return out;
}

bool HasNonAscii(const std::string& text)
{
    // The cast makes bytes 0x80 and above test as such even where char is signed; any UTF-8
    // multibyte sequence sets it off.
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return true;
    return false;
}

TEST(EnglishTable, SameIdsConversionsAndMarkupAsJapanese)
{
    // both counts ids that have text, so the test fails outright if no id below 1000 has any.
    int both = 0;
    for (unsigned id = 0; id < 1000; ++id) {
        const std::string ja = ft::LoadString(J, id), en = ft::LoadString(E, id);
        // An id must have text in both tables or in neither.
        EXPECT_EQ(ja.empty(), en.empty()) << "id " << id;
        if (ja.empty())
            continue;
        ++both;
        EXPECT_EQ(Conversions(en), Conversions(ja)) << "id " << id;
        EXPECT_EQ(Tags(en), Tags(ja)) << "id " << id;
        EXPECT_FALSE(HasNonAscii(en)) << "id " << id << ": " << en;
        // Texts that already were English are the same in both tables.
        if (!HasNonAscii(ja) && id != ft::ids::kLanguage) {
            EXPECT_EQ(en, ja) << "id " << id;
        }
    }
    EXPECT_GT(both, 0);
    EXPECT_EQ(ft::LoadString(J, ft::ids::kLanguage), "Japanese");
    EXPECT_EQ(ft::LoadString(E, ft::ids::kLanguage), "English");
    // Formatting an English template with the Japanese one's arguments gives the same shape.
    EXPECT_EQ(ft::LoadString(E, 170).substr(ft::LoadString(E, 170).find("CRC")),
              "CRC checksum error - expected 0x%08lX, read 0x%08lX");
}

// The accelerator letter of a text ("&&" is a literal ampersand), or 0.
char Accelerator(const std::string& text)
{
    // The loop stops one short of the end so text[i + 1] stays in range; a trailing '&' gives 0.
    // For "&&x&Y" the pair is skipped and 'y' is returned, lower-cased so that case does not make
    // two letters differ.
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] == '&') {
            if (text[i + 1] == '&') {
                ++i;
                continue;
            }
            return static_cast<char>(std::tolower(static_cast<unsigned char>(text[i + 1])));
        }
    }
    return 0;
}

TEST(EnglishTable, DialogsAndMenuHaveTheSameControlsInEnglish)
{
    // English dialogs may only be as large as the Japanese ones or larger. Their controls must
    // match one for one in id, kind, visibility, enabled state and grouping.
    for (int id : {10000, 10001, 10002, 10003}) {
        const ft::DialogTemplate* ja = ft::FindDialogTemplate(id, J);
        const ft::DialogTemplate* en = ft::FindDialogTemplate(id, E);
        ASSERT_NE(ja, nullptr);
        ASSERT_NE(en, nullptr);
        EXPECT_FALSE(HasNonAscii(en->title)) << id;
        EXPECT_GE(en->width, ja->width) << id;
        EXPECT_GE(en->height, ja->height) << id;
        ASSERT_EQ(en->controls.size(), ja->controls.size()) << id;
        std::string letters;
        for (std::size_t i = 0; i < ja->controls.size(); ++i) {
            const ft::ControlTemplate &a = ja->controls[i], &b = en->controls[i];
            EXPECT_EQ(b.id, a.id) << id << " control " << i;
            EXPECT_EQ(b.kind, a.kind) << id << " control " << i;
            EXPECT_EQ(b.visible, a.visible) << id << " control " << i;
            EXPECT_EQ(b.enabled, a.enabled) << id << " control " << i;
            EXPECT_EQ(b.groupStart, a.groupStart) << id << " control " << i;
            EXPECT_FALSE(HasNonAscii(b.text)) << id << " control " << i << ": " << b.text;
            // Lists keep their number of items: the code reads them by index.
            EXPECT_EQ(std::count(b.text.begin(), b.text.end(), '\n'), std::count(a.text.begin(), a.text.end(), '\n'))
                << id << " control " << i;
            // A control has an accelerator in English exactly when it has one in Japanese.
            EXPECT_EQ(Accelerator(b.text) != 0, Accelerator(a.text) != 0) << id << " control " << i << ": " << b.text;
            // Inside the dialog.
            EXPECT_LE(b.x + b.width, en->width) << id << " control " << i;
            EXPECT_LE(b.y + b.height, en->height) << id << " control " << i;
            // Within each dialog except 10002, visible controls must not share a letter; letters
            // starts empty for every dialog.
            if (const char c = Accelerator(b.text); c != 0 && b.visible && id != 10002) {
                EXPECT_EQ(letters.find(c), std::string::npos) << id << ": '" << c << "' used twice";
                letters += c;
            }
        }
    }
    // Items with id 0 need no letter. Every other tray item must have one that no earlier item
    // used.
    const auto& ja = ft::FindMenuTemplate(ft::ids::kTrayMenu, J);
    const auto& en = ft::FindMenuTemplate(ft::ids::kTrayMenu, E);
    ASSERT_EQ(en.size(), ja.size());
    std::string letters;
    for (std::size_t i = 0; i < ja.size(); ++i) {
        EXPECT_EQ(en[i].id, ja[i].id);
        EXPECT_FALSE(HasNonAscii(en[i].text)) << en[i].text;
        if (en[i].id != 0) {
            const char c = Accelerator(en[i].text);
            EXPECT_NE(c, 0) << en[i].text;
            EXPECT_EQ(letters.find(c), std::string::npos) << en[i].text;
            letters += c;
        }
    }
    // Unknown ids give an empty menu and a null dialog.
    EXPECT_TRUE(ft::FindMenuTemplate(1, E).empty());
    EXPECT_EQ(ft::FindDialogTemplate(1, E), nullptr);
}

// Every button of the wizard can be on screen with every other (Finish replaces Next), so in
// English each has a key of its own, in the template and in the labels the pages set.
TEST(EnglishTable, WizardButtonsEachHaveTheirOwnKey)
{
    // Push buttons of the template are gathered together with the labels the pages set on them.
    // Each accelerator letter is then mapped to the first label that uses it.
    const ft::DialogTemplate* wizard = ft::FindDialogTemplate(ft::ids::kDialogWizard, E);
    ASSERT_NE(wizard, nullptr);
    std::vector<std::string> labels;
    for (const ft::ControlTemplate& c : wizard->controls)
        if (c.kind == ft::ControlKind::Button || c.kind == ft::ControlKind::DefaultButton)
            labels.push_back(c.text);
    for (unsigned id : {ft::ids::kLabelConfigure, ft::ids::kLabelBack, ft::ids::kLabelNext, ft::ids::kLabelShowAll,
                        ft::ids::kLabelSelectAll, ft::ids::kLabelSelectNothing})
        labels.push_back(ft::LoadString(E, id));
    std::map<char, std::string> owner;
    for (const std::string& label : labels) {
        const char c = Accelerator(label);
        if (c == 0)
            continue;
        const auto [it, fresh] = owner.emplace(c, label);
        // emplace leaves the map unchanged when the letter is taken. That is only a failure if a
        // different label holds it, so a label repeated in both sources passes.
        EXPECT_TRUE(fresh || it->second == label) << "'" << c << "' of " << label << " and " << it->second;
    }
}

// A label ending in an ellipsis followed by a full stop reads as four dots.
TEST(EnglishTable, NoEllipsisFollowedByAFullStop)
{
    for (unsigned id = 0; id < 1000; ++id) {
        // Markup is stripped first so dots inside tags do not count; only the visible text is
        // searched for four dots in a row.
        std::string text = ft::LoadString(E, id), plain;
        bool inTag = false;
        for (char c : text) {
            if (c == '<')
                inTag = true;
            else if (c == '>')
                inTag = false;
            else if (!inTag)
                plain += c;
        }
        EXPECT_EQ(plain.find("...."), std::string::npos) << "id " << id << ": " << plain;
    }
}

} // namespace
