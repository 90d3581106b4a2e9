#pragma once
#include "app/TrayIconSet.h"

#include <QObject>
#include <QPoint>
#include <QString>
#include <functional>
#include <map>
#include <memory>

class QIcon;
class QSystemTrayIcon;

namespace ft {

// The desktop's notification area through QSystemTrayIcon, one per icon id. Where the desktop
// has no tray, balloons go to the desktop notification service instead.
class QtTrayHost : public QObject, public ITrayHost {
    Q_OBJECT

public:
    explicit QtTrayHost(QObject* parent = nullptr);
    ~QtTrayHost() override;

    bool Add(const TrayIconRecord& record) override;
    bool Modify(const TrayIconRecord& record) override;
    bool Delete(const TrayIconRecord& record) override;

    bool ShowsIcons() const override { return TrayAvailable(); }

    // Mouse input on an icon: (icon id, cursor position on the screen).
    std::function<void(std::uint32_t, QPoint)> onRightButtonDown;
    std::function<void(std::uint32_t, QPoint)> onLeftDoubleClick;
    // The default action of a notification this host sent (clicking it), where there is no tray.
    std::function<void(std::uint32_t)> onNotificationAction;

    static bool TrayAvailable();

private Q_SLOTS:
    void OnActionInvoked(uint notification, const QString& action);

private:
    QSystemTrayIcon* Icon(std::uint32_t id);
    void Apply(QSystemTrayIcon& icon, const TrayIconRecord& record);
    void Notify(const TrayIconRecord& record);

    std::map<std::uint32_t, std::unique_ptr<QSystemTrayIcon>> m_icons;

    std::map<std::uint32_t, std::uint32_t> m_lastBalloon; // record flags when the last balloon went out
    std::map<uint, std::uint32_t> m_sent;                 // notification id -> icon id
    bool m_listening = false;
};

// The icon of a resource id (128, 134, 135); a null icon for others.
QIcon ResourceIcon(int id);

} // namespace ft
