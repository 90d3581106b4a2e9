/*
 * Holds one pointer per kind in m_open. Closed clears a slot only for the recorded dialog, and
 * BringForward raises and activates it.
 */
#include "gui/OpenDialogs.h"

#include <QWidget>

namespace ft {

void COpenDialogs::Closed(Kind kind, QWidget* dialog)
{
    if (m_open[kind] == dialog)
        m_open[kind] = nullptr;
}

bool COpenDialogs::BringForward(Kind kind) const
{
    QWidget* open = m_open[kind];
    if (!open)
        return false;
    open->raise();
    open->activateWindow();
    return true;
}

} // namespace ft
