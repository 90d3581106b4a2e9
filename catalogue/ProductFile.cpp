#include "catalogue/ProductFile.h"

#include "platform/ProfileStore.h"

namespace ft {

CProductSection::~CProductSection() = default;

CProductFile::CProductFile(const std::string& path) : CProfileFile(path) {}

CProductFile::~CProductFile() = default;

bool CProductFile::LoadProduct(const std::string& productKey, CProductSection* section) const
{
    if (!section)
        return false;
    profile::ReadScope scope(m_strPath);
    bool ok = section->Open(productKey, m_strPath);
    section->m_strMainDir = section->ReadString("Maindir");
    section->m_strSupplements = section->ReadString("Supplements");
    return ok;
}

bool CProductFile::GetProductVersion(const std::string& productKey, std::string& version) const
{
    CProductSection product;
    bool ok = LoadProduct(productKey, &product);
    version = product.GetVersion();
    return ok && !version.empty();
}

bool CProductFile::HasSupplement(const std::string& productKey, const std::string& supplement) const
{
    CProductSection product;
    LoadProduct(productKey, &product);
    return product.GetSupplements().find(supplement) != std::string::npos;
}

} // namespace ft
