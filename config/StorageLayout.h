#pragma once
#include "platform/OsVersion.h"

namespace ft {

// What the operating-system version record decides, named for what it decides and computed
// once at start. From version 6 on, each user keeps their own state, installs go through the
// elevated helper and the user's copies follow the common files; before it, everything is in
// the common folder and installers run from the agent itself.
class StorageLayout {
public:
    StorageLayout() = default;
    static StorageLayout For(const OsVersionInfo& version)
    {
        StorageLayout layout;
        layout.m_perUser = IsVistaOrLater(version);
        return layout;
    }

    // The working data folder (pages, downloads, counts) and the state profile (LastCheckTime,
    // CurrentRefTime, accepted serials) are the user's; else the common ones.
    bool StateIsPerUser() const { return m_perUser; }
    // Page 6 hands the installers to the elevated helper through the hand-off files; else it
    // runs them itself.
    bool InstallsThroughHelper() const { return m_perUser; }
    // The user's copies of the settings and registrations are brought in line with the common
    // files before they are read.
    bool ReconcilesUserCopies() const { return m_perUser; }

private:
    bool m_perUser = false;
};

} // namespace ft
