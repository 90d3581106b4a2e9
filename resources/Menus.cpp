/*
 * Serves the tray menu's entries as static lists built on first use, in Japanese or English;
 * without a language argument, the process's current language decides.
 */
#include "resources/Menus.h"

#include "resources/ResourceIds.h"

namespace ft {

const std::vector<MenuItemTemplate>& FindMenuTemplate(int id)
{
    return FindMenuTemplate(id, CurrentLanguage());
}

const std::vector<MenuItemTemplate>& FindMenuTemplate(int id, Language language)
{
    static const std::vector<MenuItemTemplate> japanese = {
        {ids::kCommandUpdate, "アップデート(&U)"}, {0, ""},
        {kButtonConfigure, "設定(&C)..."},         {ids::kCommandAbout, "Freshtrackについて(&A)..."},
        {ids::kCommandExit, "終了(&X)"},
    };
    static const std::vector<MenuItemTemplate> english = {
        {ids::kCommandUpdate, "&Update"},    {0, ""},
        {kButtonConfigure, "&Configure..."}, {ids::kCommandAbout, "&About Freshtrack..."},
        {ids::kCommandExit, "E&xit"},
    };
    // Returned for every id but the tray menu, so callers always get a valid reference, here to an
    // empty list.
    static const std::vector<MenuItemTemplate> none;
    if (id != ids::kTrayMenu)
        return none;
    return language == Language::Japanese ? japanese : english;
}

} // namespace ft
