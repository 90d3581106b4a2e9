#pragma once
#include "config/ProxySettings.h"

#include <QFileSystemWatcher>
#include <QObject>
#include <string>

namespace ft {

class CFreshtrackApp;

// Takes a proxy record stored in the common profile by another process (the helper's settings
// dialog, the settings dialog of the window's process) at once, as the schedule and the update
// source are, which are read where they are used. Only a change of the stored record replaces the
// record in memory, so that one set here and not stored stays until the file says otherwise.
class ProxyRecordWatcher : public QObject {
public:
    explicit ProxyRecordWatcher(CFreshtrackApp& app, QObject* parent = nullptr);

private:
    void Reread();
    void Watch();

    CFreshtrackApp& m_app;
    std::string m_path;
    QFileSystemWatcher m_watcher;
    CProxySettings m_stored; // the record as the file held it when last read
};

} // namespace ft
