/*
 * Shows a modal Qt message box with a single Ok button; exec() blocks until the user closes it.
 */
#include "gui/QtMessageBox.h"

#include <QMessageBox>

namespace ft {

void QtMessageBox::Show(const std::string& text, const std::string& caption, unsigned style)
{
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // Only the icon bits are compared, and any other icon value shows no icon.
    if ((style & 0xF0) == kMbIconExclamation)
        icon = QMessageBox::Warning;
    else if ((style & 0xF0) == kMbIconInformation)
        icon = QMessageBox::Information;
    QMessageBox box(icon, QString::fromStdString(caption), QString::fromStdString(text), QMessageBox::Ok, m_owner);
    box.exec();
}

} // namespace ft
