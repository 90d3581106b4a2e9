#pragma once
#include "resources/ResourceIds.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ft {

// Notification-icon flags of a record.
enum TrayFlags : std::uint32_t {
    kTrayMessage = 0x1,
    kTrayIcon = 0x2,
    kTrayTip = 0x4,
    kTrayShown = kTrayMessage | kTrayIcon | kTrayTip,
    kTrayBalloon = 0x10,
};

// One notification-area icon as the tray set keeps it.
struct TrayIconRecord {
    std::uint32_t id = 0;
    std::uint32_t flags = 0;
    int icon = 0;            // icon resource id
    std::string tip;         // at most 127 bytes in CP932
    std::string balloonText; // at most 255
    std::uint32_t balloonTimeoutMs = 0;
    std::string balloonTitle; // at most 63
    std::uint32_t balloonFlags = 0;
};

// The desktop's notification area; the application's tray host implements it.
class ITrayHost {
public:
    virtual ~ITrayHost() = default;
    virtual bool Add(const TrayIconRecord& record) = 0;
    virtual bool Modify(const TrayIconRecord& record) = 0;
    virtual bool Delete(const TrayIconRecord& record) = 0;
    // Whether the user sees the icons (a tray holds them). Where not, the icon's change says
    // nothing, so the first count of updates after start is announced by a notification.
    virtual bool ShowsIcons() const { return true; }
};

// The program's tray icons, one record per icon id. Registering does not show an icon;
// operations on an id without a record fail and change nothing.
class CTrayIconSet {
public:
    explicit CTrayIconSet(ITrayHost& host) : m_host(host) {}
    ~CTrayIconSet();
    CTrayIconSet(const CTrayIconSet&) = delete;
    CTrayIconSet& operator=(const CTrayIconSet&) = delete;

    bool Register(int icon, std::uint32_t id, unsigned tipStringId);
    bool ShowsIcons() const { return m_host.ShowsIcons(); }
    bool Show(std::uint32_t id);
    bool Hide(std::uint32_t id);
    bool Remove(std::uint32_t id);
    bool Balloon(std::uint32_t id, unsigned titleStringId, unsigned textStringId, std::uint32_t iconFlags,
                 std::uint32_t seconds);

    const TrayIconRecord* Find(std::uint32_t id) const;

private:
    TrayIconRecord* FindRecord(std::uint32_t id);

    ITrayHost& m_host;
    std::vector<TrayIconRecord> m_records;
};

// The icon ids of the tray states.
constexpr std::uint32_t kIconNoUpdates = ids::kIconNoUpdates;
constexpr std::uint32_t kIconUpdates = ids::kIconUpdates;
constexpr std::uint32_t kIconCheckFailed = ids::kIconCheckFailed;

// Shows the tray state for `count` known updates: the updates icon, with a balloon when the
// state changes from none to some during the life of the process; else, when the last check
// failed (`checkFailed`), the check-failed icon, which says so ("no new updates" would not be
// known); else the no-updates icon. `state` is the icon last made current (135 at start); a
// quiet program shows nothing.
void SetTrayState(CTrayIconSet& tray, std::uint32_t& state, bool quiet, std::uint32_t count, bool checkFailed = false);

} // namespace ft
