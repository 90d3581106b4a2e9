/*
 * Reads product sections of FRM.DAT from a shared snapshot of the file. LoadProduct fills a
 * CProductSection, and GetProductVersion and HasSupplement each load one through it.
 */
#include "catalogue/ProductFile.h"

#include "platform/IniDocument.h"
#include "platform/ProfileStore.h"

#include <iterator>
#include <optional>
#include <string_view>

namespace ft {

CProductSection::~CProductSection() = default;

CProductFile::CProductFile(const std::string& path) : CProfileFile(path) {}

CProductFile::~CProductFile() = default;

bool CProductFile::LoadProduct(const std::string& productKey, CProductSection* section) const
{
    // A null section fails without reading anything.
    if (!section)
        return false;
    // One copy of the file and one pass over the section's entries (a check asks for each
    // item's product).
    static constexpr std::string_view kKeys[] = {"Version", "Maindir", "Supplements"};
    std::optional<std::string_view> values[std::size(kKeys)];
    const std::shared_ptr<const IniDocument> doc = profile::Snapshot(m_strPath);
    // Without a snapshot every value stays absent, so all fields come out empty and the call
    // returns false. `values` follows the order of kKeys.
    if (doc)
        doc->ReadKeys(profile::SectionIndexOf(*doc, productKey), kKeys, std::size(kKeys), values);
    section->m_strSection = productKey;
    section->m_strFile = m_strPath;
    section->m_strVersion = profile::ValueText(values[0]);
    section->m_strMainDir = profile::ValueText(values[1]);
    section->m_strSupplements = profile::ValueText(values[2]);
    // The fields are filled either way. Success means a non-empty Version.
    return !section->m_strVersion.empty();
}

bool CProductFile::GetProductVersion(const std::string& productKey, std::string& version) const
{
    CProductSection product;
    bool ok = LoadProduct(productKey, &product);
    version = product.GetVersion();
    // `version` is still assigned, empty, when the product is missing.
    return ok && !version.empty();
}

bool CProductFile::HasSupplement(const std::string& productKey, const std::string& supplement) const
{
    CProductSection product;
    LoadProduct(productKey, &product);
    // The load result is ignored and this is a substring test: "Pro" is found in "ProMax". An
    // empty name is found even for a missing product.
    return product.GetSupplements().find(supplement) != std::string::npos;
}

} // namespace ft
