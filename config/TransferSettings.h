#pragma once
#include "config/DataFolders.h"
#include "config/TransferSnapshot.h"

#include <cstdint>
#include <memory>
#include <string>

namespace ft {

class CAppListFile;

// What a check and its transfers take from the configuration: a snapshot of the settings as a
// transfer starts, the folders, the registrations and the bookkeeping of a check of every tool.
// The application object implements it; a transfer context is made over it.
class ITransferSettings {
public:
    virtual ~ITransferSettings() = default;
    // The settings as one transfer starts (without the prompt and message box, which the
    // context adds).
    virtual TransferSnapshot SnapshotForTransfer() const = 0;
    virtual DataFolders Folders() const = 0;
    // Seconds since 1970.
    virtual std::int64_t Now() const = 0;
    // The registrations, rebuilt from the working data folder when asked.
    virtual std::shared_ptr<CAppListFile> GetAppList(bool rebuild) = 0;
    // LastCheckTime := now. False, with the thread's last error set, when it could not be written.
    virtual bool RecordCheckTime() = 0;
    // Whether the user's copies follow the common files (ReconcileUserFiles has work to do).
    virtual bool ReconcilesUserCopies() const = 0;
    virtual bool ReconcileUserFiles(std::string* failedPath) = 0;
};

} // namespace ft
