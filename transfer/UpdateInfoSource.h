#pragma once
#include "catalogue/UpdateInfoFile.h"

#include <cstdint>

namespace ft {

struct TransferSnapshot;

// Taken in place from the update folder RPL_Path.
class CLocalUpdateInfo : public CUpdateInfoFile {
public:
    CLocalUpdateInfo(CFreshtrackApp& app, std::string rplId);
    ~CLocalUpdateInfo() override;
    bool Fetch(std::string& errorText) override;
    // CurrentRefTime equals the file's modification time.
    bool IsCurrent() override;

private:
    // Reads the file and PATH.minisig, and once the signature is accepted reads on from a copy
    // of those bytes in the working data folder.
    bool TakeSigned(std::uint64_t limit, std::string& errorText);
};

// Downloaded relative to RPL_URL into the working data folder.
class CWebUpdateInfo : public CUpdateInfoFile {
public:
    CWebUpdateInfo(CFreshtrackApp& app, std::string rplId);
    ~CWebUpdateInfo() override;
    // Downloads, then records the file's modification time as CurrentRefTime.
    bool Fetch(std::string& errorText) override;
    bool IsCurrent() override { return false; }

private:
    // Fetches URL.minisig and checks the file just fetched against it.
    bool TakeSigned(const TransferSnapshot& settings, std::string& errorText);
};

} // namespace ft
