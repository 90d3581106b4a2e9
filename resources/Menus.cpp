#include "resources/Menus.h"

#include "resources/ResourceIds.h"

namespace ft {

const std::vector<MenuItemTemplate>& FindMenuTemplate(int id)
{
    static const std::vector<MenuItemTemplate> tray = {
        {ids::kCommandUpdate, "アップデート(&U)"},
        {0, ""},
        {kButtonConfigure, "設定(&C)..."},
        {ids::kCommandAbout, "Freshtrackについて(&A)..."},
        {ids::kCommandExit, "終了(&X)"},
    };
    static const std::vector<MenuItemTemplate> none;
    return id == ids::kTrayMenu ? tray : none;
}

} // namespace ft
