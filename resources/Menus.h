#pragma once
#include "resources/Language.h"

#include <string>
#include <vector>

namespace ft {

// One entry of a popup menu; id 0 is a separator.
struct MenuItemTemplate {
    int id;
    std::string text;
};

// The first submenu of menu resource `id` (128: the tray menu) in the current language; empty
// for others.
const std::vector<MenuItemTemplate>& FindMenuTemplate(int id);
// The same in a given language.
const std::vector<MenuItemTemplate>& FindMenuTemplate(int id, Language language);

} // namespace ft
