#pragma once
#include "config/ProfileFile.h"

#include <string>

namespace ft {

// One installed product of an application, a section of its FRM.DAT.
class CProductSection : public CProfileSection {
public:
    CProductSection() = default;
    ~CProductSection() override;

    const std::string& GetMainDir() const { return m_strMainDir; }
    const std::string& GetSupplements() const { return m_strSupplements; }

private:
    friend class CProductFile;
    std::string m_strMainDir;
    std::string m_strSupplements;
};

// FRM.DAT in an application's installation folder, written by the application's own
// installation: one section per installed product.
class CProductFile : public CProfileFile {
public:
    explicit CProductFile(const std::string& path);
    ~CProductFile() override;

    // The product file of the application installed in `appKey`.
    static std::string PathFor(const std::string& appKey) { return appKey + "/FRM.DAT"; }

    virtual bool LoadProduct(const std::string& productKey, CProductSection* section) const;
    // True when the product is installed with a non-empty version.
    bool GetProductVersion(const std::string& productKey, std::string& version) const;
    // True when the product's Supplements value contains the name (an empty name always does).
    bool HasSupplement(const std::string& productKey, const std::string& supplement) const;
};

} // namespace ft
