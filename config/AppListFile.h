#pragma once
#include "config/ProfileFile.h"

namespace ft {

class CRegisteredApp;

// The registration file FRC.DAT: one section per registered application, named by the
// application's installation folder, in file order.
class CAppListFile : public CProfileFile {
public:
    explicit CAppListFile(const std::string& path);
    ~CAppListFile() override;

    // Loads one registration into `record`; false without a record or a usable registration.
    virtual bool LoadApp(const std::string& section, CRegisteredApp* record) const;
};

// Whether the registration file at `path` can be taken for a registration list. True when it
// does not exist (no tool registered yet), or when it is a profile: empty, only comments, or
// with section headers and no NUL byte. Otherwise false, with `errorText` naming the path and
// the cause ("Cannot read PATH: Permission denied", "PATH is not a registration list: it holds
// NUL bytes ...") and, when given, `cause` the same without the path ("cannot read: ...", "not a
// registration list: ...") for callers that name the path themselves.
bool CheckAppListFile(const std::string& path, std::string& errorText, std::string* cause = nullptr);

} // namespace ft
