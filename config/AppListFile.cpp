#include "config/AppListFile.h"

#include "config/RegisteredApp.h"

namespace ft {

CAppListFile::CAppListFile(const std::string& path) : CProfileFile(path) {}

CAppListFile::~CAppListFile() = default;

bool CAppListFile::LoadApp(const std::string& section, CRegisteredApp* record) const
{
    if (!record)
        return false;
    return record->LoadApp(section, m_strPath);
}

} // namespace ft
