#pragma once
#include <string>

namespace ft {

// What the catalogue needs of the configuration to place an installer: whether installers are
// used in place from the update folder, that folder, and the folder downloads land in.
class ISourceConfig {
public:
    virtual ~ISourceConfig() = default;
    virtual bool IsUseLocal() const = 0;
    // RPL_Path when installers are used in place, else RPL_URL.
    virtual void GetSourceBase(std::string& base) const = 0;
    virtual std::string GetWorkDir() const = 0;
};

} // namespace ft
