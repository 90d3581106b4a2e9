#pragma once
#include "config/ProfileFile.h"

namespace ft {

// The registration file FRC.DAT: one section per registered application, named by the
// application's installation folder.
class CAppListFile : public CProfileFile {
public:
    explicit CAppListFile(const std::string& path);
    ~CAppListFile() override;
};

} // namespace ft
