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

} // namespace ft
