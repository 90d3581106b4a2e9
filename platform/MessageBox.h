#pragma once
#include <string>

namespace ft {

// Message-box styles the program uses.
enum MessageBoxStyle : unsigned {
    kMbOk = 0x0,
    kMbIconExclamation = 0x30,
    kMbIconInformation = 0x40,
};

// Shows a message to the user; the dialogs implement it, tests record what was shown.
class IMessageBox {
public:
    virtual ~IMessageBox() = default;
    virtual void Show(const std::string& text, const std::string& caption, unsigned style) = 0;
};

} // namespace ft
