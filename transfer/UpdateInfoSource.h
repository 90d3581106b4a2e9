#pragma once
#include "catalogue/UpdateInfoFile.h"

namespace ft {

// Taken in place from the update folder RPL_Path.
class CLocalUpdateInfo : public CUpdateInfoFile {
public:
    CLocalUpdateInfo(CFreshtrackApp& app, std::string rplId);
    ~CLocalUpdateInfo() override;
    bool Fetch(std::string& errorText) override;
    // CurrentRefTime equals the file's modification time.
    bool IsCurrent() override;
};

// Downloaded relative to RPL_URL into the working data folder.
class CWebUpdateInfo : public CUpdateInfoFile {
public:
    CWebUpdateInfo(CFreshtrackApp& app, std::string rplId);
    ~CWebUpdateInfo() override;
    // Downloads, then records the file's modification time as CurrentRefTime.
    bool Fetch(std::string& errorText) override;
    bool IsCurrent() override { return false; }
};

} // namespace ft
