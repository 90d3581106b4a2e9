#pragma once
#include <string>

namespace ft {

// The language of every text the program shows.
enum class Language {
    Japanese,
    English,
};

// The pure choice: `setting` ("Japanese" or "English", any case) wins; anything else is ignored.
// Otherwise the first of LC_ALL, LC_MESSAGES, LANG that is set and non-empty decides: "ja",
// "ja_JP.UTF-8" and the like give Japanese, every other value ("C", "POSIX", "en_US"...) and no
// value at all English. Null pointers stand for unset variables.
Language ChooseLanguage(const std::string& setting, const char* lcAll, const char* lcMessages, const char* lang);

// The process-wide language, read by LoadString and the dialog and menu templates. Until it is
// set, the locale alone decides (no settings file is read then). Safe to read from any thread.
Language CurrentLanguage();
void SetCurrentLanguage(Language language);

// Path of the user's settings profile the `Language` key is read from:
// $XDG_DATA_HOME/Veltrax/Freshtrack/Freshtrack.INI (or ~/.local/share/...). Empty when no home
// folder is known.
std::string UserLanguageProfilePath();

// Chooses from the user's settings (section Config, key Language) and the locale, makes it the
// current language and returns it. Called first thing by every program.
Language SetUpLanguage();
// The same with the settings profile at `profilePath` (none when empty).
Language SetUpLanguage(const std::string& profilePath);

} // namespace ft
