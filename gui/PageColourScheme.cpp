/*
 * Decides whether the application looks dark, from its palette and, on Qt 6.5 or later, from the
 * desktop's colour scheme. When it does, it appends the engine's dark switch to
 * QTWEBENGINE_CHROMIUM_FLAGS only if the switch is not already there, and keeps any switches
 * already set.
 */
#include "gui/PageColourScheme.h"

#include <QGuiApplication>
#include <QPalette>
#include <QStyleHints>
#include <QtGlobal>

namespace ft {

namespace {
constexpr char kFlagsVariable[] = "QTWEBENGINE_CHROMIUM_FLAGS";
constexpr char kDarkSwitch[] = "--force-dark-mode";
} // namespace

bool IsDarkPalette(const QPalette& palette)
{
    // Light text on a darker window means dark: for example, text of lightness 240 on a window of
    // lightness 30.
    return palette.color(QPalette::WindowText).lightness() > palette.color(QPalette::Window).lightness();
}

bool FollowDesktopColourScheme()
{
    bool dark = IsDarkPalette(QGuiApplication::palette());
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    if (QGuiApplication::styleHints()->colorScheme() == Qt::ColorScheme::Dark)
        dark = true;
#endif
    if (!dark)
        return false;
    QByteArray flags = qgetenv(kFlagsVariable);
    if (!flags.split(' ').contains(QByteArray(kDarkSwitch))) {
        if (!flags.isEmpty())
            flags += ' ';
        flags += kDarkSwitch;
        qputenv(kFlagsVariable, flags);
    }
    return true;
}

} // namespace ft
