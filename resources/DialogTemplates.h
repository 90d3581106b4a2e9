#pragma once
#include "resources/Language.h"

#include <string>
#include <vector>

namespace ft {

// Kinds of controls a dialog template holds.
enum class ControlKind {
    Button,
    DefaultButton,
    Edit,
    PasswordEdit,
    NumberEdit,
    DropDownList,
    RadioButton,
    CheckBox,
    Static,
    GroupBox,
    Icon,
    Browser,
};

// One control: its id (-1 for a label without one), kind, text (items of a list separated
// by '\n'), position and size in dialog units, and its initial state.
struct ControlTemplate {
    int id;
    ControlKind kind;
    std::string text;
    int x, y, width, height;
    bool visible = true;
    bool enabled = true;
    bool groupStart = false; // first radio button of a group
};

struct DialogTemplate {
    int id;
    std::string title;
    int width, height; // dialog units
    std::vector<ControlTemplate> controls;
};

// Dialogs 10000 (about), 10001 (proxy), 10002 (wizard), 10003 (settings) in the current
// language; null for others.
const DialogTemplate* FindDialogTemplate(int id);
// The same in a given language.
const DialogTemplate* FindDialogTemplate(int id, Language language);

// One dialog unit is 1.5 pixels across and 1.625 pixels down.
inline int DialogUnitsToPixelsX(int units)
{
    return units * 3 / 2;
}
inline int DialogUnitsToPixelsY(int units)
{
    return units * 13 / 8;
}

} // namespace ft
