#pragma once
#include "config/ProfileFile.h"

#include <string>

namespace ft {

class CFreshtrackApp;

// An application's update-information file <RPL_ID>.DAT, made readable by Fetch.
class CUpdateInfoFile : public CProfileFile {
public:
    CUpdateInfoFile(CFreshtrackApp& app, std::string rplId);
    ~CUpdateInfoFile() override;

    // Makes the file readable at GetPath(); false with a text for the user otherwise.
    virtual bool Fetch(std::string& errorText) = 0;
    virtual bool IsCurrent() = 0;

    const std::string& GetRplId() const { return m_strRplId; }
    const std::string& GetSourceName() const { return m_strSourceName; }
    bool IsFetched() const { return m_bFetched; }

protected:
    // RPL_ID + ".DAT", refused with a text when it could name a file outside its folder.
    bool CheckFileName(std::string& errorText) const;
    // The profile that holds CurrentRefTime: the user copy from Vista on.
    const std::string& StateProfile() const;

    CFreshtrackApp& m_app;
    std::string m_strRplId;
    std::string m_strSourceName;
    bool m_bFetched = false;
};

} // namespace ft
