/*
 * Ties the registration file to its path; every lookup is inherited from CProfileFile.
 */
#include "catalogue/AppListFile.h"

namespace ft {

CAppListFile::CAppListFile(const std::string& path) : CProfileFile(path) {}

CAppListFile::~CAppListFile() = default;

} // namespace ft
