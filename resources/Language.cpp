// The choice of language and the process-wide current one.
#include "resources/Language.h"

#include "platform/Folders.h"
#include "platform/ProfileStore.h"

#include <atomic>
#include <cstdlib>
#include <strings.h>

namespace ft {

namespace {

// -1 until set or first read.
std::atomic<int> g_language{-1};

bool IsJapaneseLocale(const char* value)
{
    // "ja" alone or followed by a territory, codeset or modifier; "jam..." is another language.
    if (value[0] != 'j' || value[1] != 'a')
        return false;
    const char next = value[2];
    return next == '\0' || next == '_' || next == '.' || next == '@';
}

Language FromLocale()
{
    return ChooseLanguage(std::string(), std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG"));
}

} // namespace

Language ChooseLanguage(const std::string& setting, const char* lcAll, const char* lcMessages, const char* lang)
{
    if (strcasecmp(setting.c_str(), "Japanese") == 0)
        return Language::Japanese;
    if (strcasecmp(setting.c_str(), "English") == 0)
        return Language::English;
    for (const char* value : {lcAll, lcMessages, lang}) {
        if (value != nullptr && value[0] != '\0')
            return IsJapaneseLocale(value) ? Language::Japanese : Language::English;
    }
    return Language::English;
}

Language CurrentLanguage()
{
    int value = g_language.load(std::memory_order_acquire);
    if (value < 0) {
        // Every first reader computes the same answer from the environment; one of them stores it.
        int expected = -1;
        const int chosen = static_cast<int>(FromLocale());
        if (g_language.compare_exchange_strong(expected, chosen, std::memory_order_acq_rel))
            value = chosen;
        else
            value = expected;
    }
    return static_cast<Language>(value);
}

void SetCurrentLanguage(Language language)
{
    g_language.store(static_cast<int>(language), std::memory_order_release);
}

std::string UserLanguageProfilePath()
{
    const std::string root = UserAppDataRoot();
    if (root.empty())
        return std::string();
    return root + kVendorSubPath + "Freshtrack.INI";
}

Language SetUpLanguage()
{
    return SetUpLanguage(UserLanguageProfilePath());
}

Language SetUpLanguage(const std::string& path)
{
    // A missing file or key reads as empty, which leaves the choice to the locale.
    const std::string setting = path.empty() ? std::string() : profile::GetString(path, "Config", "Language");
    const Language language =
        ChooseLanguage(setting, std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG"));
    SetCurrentLanguage(language);
    return language;
}

} // namespace ft
