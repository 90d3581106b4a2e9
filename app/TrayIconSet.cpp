/*
 * Keeps the program's notification-area icons as records and passes each change on to an
 * ITrayHost. Register adds a record without telling the host; Show, Hide and Balloon update the
 * record's flags and texts, then call the host's Add, Modify or Delete. Texts from the string
 * table are cut to the byte limits of the record fields by Fit. SetTrayState builds on these to
 * show one of three state icons and hide the other two.
 */
#include "app/TrayIconSet.h"
#include "resources/ResourceIds.h"

#include "platform/TextCodec.h"
#include "resources/StringTable.h"

namespace ft {

namespace {

// Cuts a text to what a record field holds (bytes in CP932, terminator excluded).
std::string Fit(const std::string& utf8, std::size_t maxBytes)
{
    // The length is measured in CP932 bytes and the cut text is converted back to UTF-8; when
    // conversion fails, the UTF-8 text is cut with Utf8PrefixLength instead.
    std::string bytes;
    if (!Utf8ToCp932(utf8, bytes))
        return utf8.substr(0, Utf8PrefixLength(utf8, maxBytes));
    return Cp932ToUtf8(bytes.substr(0, Cp932PrefixLength(bytes, maxBytes)));
}

} // namespace

CTrayIconSet::~CTrayIconSet()
{
    // Removing from the back erases the last element each time, and Remove also hides, so the host
    // is asked to delete every icon before the set goes away.
    while (!m_records.empty())
        Remove(m_records.back().id);
}

TrayIconRecord* CTrayIconSet::FindRecord(std::uint32_t id)
{
    for (TrayIconRecord& r : m_records)
        if (r.id == id)
            return &r;
    return nullptr;
}

const TrayIconRecord* CTrayIconSet::Find(std::uint32_t id) const
{
    for (const TrayIconRecord& r : m_records)
        if (r.id == id)
            return &r;
    return nullptr;
}

bool CTrayIconSet::Register(int icon, std::uint32_t id, unsigned tipStringId)
{
    const std::string tip = LoadString(tipStringId);
    // A duplicate id keeps the existing record and still reports success; the tip string has been
    // loaded even then.
    if (FindRecord(id))
        return true;
    TrayIconRecord record;
    record.id = id;
    record.icon = icon;
    record.tip = Fit(tip, 127);
    m_records.push_back(record);
    return true;
}

bool CTrayIconSet::Show(std::uint32_t id)
{
    TrayIconRecord* r = FindRecord(id);
    if (!r)
        return false;
    // Flags of 0 mean the record was never added or was hidden, so the host is asked to Add;
    // otherwise it is asked to Modify. Assigning kTrayShown also clears kTrayBalloon.
    const std::uint32_t before = r->flags;
    r->flags = kTrayShown;
    return before == 0 ? m_host.Add(*r) : m_host.Modify(*r);
}

bool CTrayIconSet::Hide(std::uint32_t id)
{
    TrayIconRecord* r = FindRecord(id);
    if (!r)
        return false;
    r->flags = 0;
    return m_host.Delete(*r);
}

bool CTrayIconSet::Remove(std::uint32_t id)
{
    if (!FindRecord(id))
        return false;
    // Hide runs before the erase so that the host still receives the record's contents.
    bool ok = Hide(id);
    for (auto it = m_records.begin(); it != m_records.end(); ++it)
        if (it->id == id) {
            m_records.erase(it);
            break;
        }
    return ok;
}

bool CTrayIconSet::Balloon(std::uint32_t id, unsigned titleStringId, unsigned textStringId, std::uint32_t iconFlags,
                           std::uint32_t seconds)
{
    const std::string title = LoadString(titleStringId);
    const std::string text = LoadString(textStringId);
    TrayIconRecord* r = FindRecord(id);
    if (!r)
        return false;
    r->balloonFlags = iconFlags;
    r->flags |= kTrayBalloon;
    r->balloonTimeoutMs = seconds * 1000;
    r->balloonTitle = Fit(title, 63);
    r->balloonText = Fit(text, 255);
    return m_host.Modify(*r);
}

void SetTrayState(CTrayIconSet& tray, std::uint32_t& state, bool quiet, std::uint32_t count, bool checkFailed)
{
    if (quiet)
        return;
    // One icon at a time; hiding one that is not registered changes nothing.
    const std::uint32_t shown = count > 0 ? kIconUpdates : checkFailed ? kIconCheckFailed : kIconNoUpdates;
    for (std::uint32_t id : {kIconNoUpdates, kIconUpdates, kIconCheckFailed})
        if (id != shown)
            tray.Hide(id);
    tray.Show(shown);
    // The balloon appears only on entering the updates state, so repeated calls with updates do
    // not repeat it; state is recorded after the icons change.
    if (shown == kIconUpdates && state != kIconUpdates)
        tray.Balloon(kIconUpdates, ids::kAppTitle, ids::kTipUpdates, 1, 10);
    state = shown;
}

} // namespace ft
