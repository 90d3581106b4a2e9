#pragma once
#include "platform/MessageBox.h"

class QWidget;

namespace ft {

// Messages in a Qt message box owned by a window (or none).
class QtMessageBox : public IMessageBox {
public:
    explicit QtMessageBox(QWidget* owner = nullptr) : m_owner(owner) {}
    void Show(const std::string& text, const std::string& caption, unsigned style) override;

private:
    QWidget* m_owner;
};

} // namespace ft
