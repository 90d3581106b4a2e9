/*
 * Keeps this process's proxy settings in step with the common profile that other processes write.
 * The profile file and its folder are both watched; any change rereads the record and hands it to
 * the app only when some field differs from the last one seen.
 */
#include "app/ProxyRecordWatcher.h"

#include "config/FreshtrackApp.h"

#include <QFileInfo>
#include <QString>

namespace ft {

namespace {

bool SameRecord(const CProxySettings& a, const CProxySettings& b)
{
    return a.m_nType == b.m_nType && a.m_nUsePwd == b.m_nUsePwd && a.m_strAddress == b.m_strAddress
        && a.m_strPort == b.m_strPort && a.m_strUsername == b.m_strUsername && a.m_strPassword == b.m_strPassword;
}

} // namespace

ProxyRecordWatcher::ProxyRecordWatcher(CFreshtrackApp& app, QObject* parent)
    : QObject(parent), m_app(app), m_path(app.GetCommonIni())
{
    // The record read here is the baseline the first change is compared against.
    m_stored.ReadProxySettings(m_path);
    // Profiles are rewritten by renaming a new file into place: the folder tells of that, and
    // the file is watched anew.
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, [this] { Reread(); });
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, [this] { Reread(); });
    Watch();
}

void ProxyRecordWatcher::Watch()
{
    const QString file = QString::fromStdString(m_path);
    const QString folder = QFileInfo(file).absolutePath();
    // A file replaced by renaming drops out of the watcher, so Watch runs again on each event. The
    // contains checks avoid adding a path twice, and the exists checks skip paths not present yet.
    if (!m_watcher.directories().contains(folder) && QFileInfo::exists(folder))
        m_watcher.addPath(folder);
    if (!m_watcher.files().contains(file) && QFileInfo::exists(file))
        m_watcher.addPath(file);
}

void ProxyRecordWatcher::Reread()
{
    Watch();
    CProxySettings stored;
    stored.ReadProxySettings(m_path);
    // Folder events also come for other files in the folder, so a record that is unchanged in
    // every field is not passed on.
    if (SameRecord(stored, m_stored))
        return;
    m_stored = stored;
    m_app.SetProxySettings(stored);
}

} // namespace ft
