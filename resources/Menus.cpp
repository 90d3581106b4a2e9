#include "resources/Menus.h"

namespace ft {

const std::vector<MenuItemTemplate>& FindMenuTemplate(int id)
{
    static const std::vector<MenuItemTemplate> tray = {
        {32774, "アップデート(&U)"},
        {0, ""},
        {32773, "設定(&C)..."},
        {32772, "Freshtrackについて(&A)..."},
        {1, "終了(&X)"},
    };
    static const std::vector<MenuItemTemplate> none;
    return id == 128 ? tray : none;
}

} // namespace ft
