#pragma once
#include "config/ProfileFile.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ft {

class IniDocument;
class ISourceConfig;

// A patch that rebuilds an item's installer from an earlier one: DeltaNFrom (SHA-256 of the
// earlier installer), DeltaNFile (a path like File), DeltaNBytes and DeltaNSHA256 (of the patch).
struct DeltaSource {
    unsigned index = 0; // N
    std::string from;
    std::string file;
    bool hasBytes = false;
    std::uint64_t bytes = 0;
    std::string sha256;
};

// One section of an update-information file: an installer for one product, or a supplement
// for one product version ("product|supplement").
class CUpdateItem : public CProfileSection {
public:
    CUpdateItem() = default;
    ~CUpdateItem() override;

    // True when the section has a non-empty Version.
    bool LoadItem(const std::string& section, const std::string& file);
    // The same from a parsed copy of `file` (null: none), whose section `sectionIndex`
    // (profile::SectionIndexOf) is the one named `section`: all keys are read in one pass.
    bool LoadItem(const IniDocument* doc, long sectionIndex, const std::string& section, const std::string& file);

    const std::string& GetAlternativeUpdater() const { return m_strAlternativeUpdater; }
    const std::string& GetSuppressOS() const { return m_strSuppressOS; }
    bool HasRequiredVersion() const { return m_bHasRequiredVersion; }
    const std::string& GetRequiredApp() const { return m_strRequiredApp; }
    const std::string& GetRequiredVersion() const { return m_strRequiredVersion; }
    const std::string& GetRequiredProduct() const { return m_strRequiredProduct; }
    const std::string& GetReadmeUrlEnglish() const { return m_strReadmeUrlEnglish; }
    const std::string& GetReadmeUrlJapanese() const { return m_strReadmeUrlJapanese; }
    std::uint32_t GetCrc() const { return m_nCrc; }
    const std::string& GetProductKey() const { return m_strProductKey; }
    std::int32_t GetDefault() const { return m_nDefault; }
    const std::string& GetName() const { return m_strName; }
    const std::string& GetSize() const { return m_strSize; }
    const std::string& GetDescription() const { return m_strDescription; }
    const std::string& GetDescriptionJapanese() const { return m_strDescriptionJapanese; }
    const std::string& GetReadme() const { return m_strReadme; }
    const std::string& GetFile() const { return m_strFile; }
    const std::string& GetParams() const { return m_strParams; }
    bool IsSupplement() const { return m_bIsSupplement; }
    const std::string& GetSupplementName() const { return m_strSupplementName; }
    const std::string& GetInstallFolder() const { return m_strInstallFolder; }
    void SetInstallFolder(const std::string& folder) { m_strInstallFolder = folder; }

    // SHA256 as written (64 hexadecimal digits when sound; ParseSha256 reads it). HasSha256
    // is true only for 64 hexadecimal digits of either case.
    const std::string& GetSha256() const { return m_strSha256; }
    bool HasSha256() const;
    // Bytes, the installer's exact size: present only when it is a decimal number that fits
    // 64 bits (blanks around it allowed); anything else counts as absent.
    bool HasBytes() const { return m_bHasBytes; }
    std::uint64_t GetBytes() const { return m_nBytes; }
    // An item of an update-information file whose signature was verified: its installer must
    // match SHA256 and Bytes before it is offered for running.
    bool IsFromSignedFile() const { return m_bFromSignedFile; }
    void SetFromSignedFile(bool signedFile) { m_bFromSignedFile = signedFile; }

    // Rollout as written: a share or dated steps (catalogue/Rollout); an empty value is none,
    // and the item is offered to all.
    const std::string& GetRollout() const { return m_strRollout; }
    bool HasRollout() const { return !m_strRollout.empty(); }
    // Channel as written; empty means stable.
    const std::string& GetChannel() const { return m_strChannel; }
    // The Delta1..DeltaN patches as written, up to the first N without DeltaNFrom. They count
    // only for an item of a signed file: only its rebuilt installer has a signed hash to meet.
    const std::vector<DeltaSource>& GetDeltas() const { return m_deltas; }

    // Download size in bytes from the Size text ("1,234 KB", "12 MB", "800"), in 64 bits:
    // installers beyond 4 GiB exist. A text without digits, or a negative one, gives 0.
    std::uint64_t GetSizeBytes() const;
    static std::uint64_t ParseSizeBytes(const std::string& size);
    // A Bytes value: decimal digits only (blanks around them allowed), fitting 64 bits.
    static bool ParseExactBytes(const std::string& text, std::uint64_t& bytes);

    // False, with a text naming the update information, the section and the value, when File
    // cannot name a regular file inside the update source (or the download folder): empty,
    // absolute, climbing out with "..", naming a folder ("." or ".." at the end, a separator
    // at the end), holding a NUL byte, or with a part longer than a file name can be.
    bool CheckFile(std::string& errorText) const;
    // The relative path File names, with '\' turned into '/'; false when CheckFile fails.
    static bool InstallerPath(const std::string& file, std::string& relative);

    // The update identifier of the information file the item came from, for texts about it.
    const std::string& GetRplId() const { return m_strRplId; }
    void SetRplId(const std::string& rplId) { m_strRplId = rplId; }

    // The installer's place on this machine: the update folder (used in place) or the
    // working data folder (downloads), followed by File with '\' turned into '/'. Computed on
    // first use, then kept. Empty when CheckFile fails: such a file is never placed anywhere.
    const std::string& GetLocalPath(const ISourceConfig& config);
    // Installers used in place count as available; downloads when their file exists.
    bool IsAvailable(const ISourceConfig& config);

    // The SHA-256 (64 hexadecimal digits) and size of the installer bytes this agent last
    // checked and accepted at the local path (DownloadAndVerify): what the elevated helper is
    // told to run. Empty until then, and cleared when a new check begins.
    void SetVerifiedDigest(std::string sha256, std::uint64_t bytes)
    {
        m_strVerifiedSha256 = std::move(sha256);
        m_nVerifiedBytes = bytes;
    }
    const std::string& GetVerifiedSha256() const { return m_strVerifiedSha256; }
    std::uint64_t GetVerifiedBytes() const { return m_nVerifiedBytes; }

private:
    // The keys an item reads and where each value goes (catalogue/UpdateItem.cpp).
    struct Key;
    static const Key s_keys[];
    void LoadDeltas(const IniDocument* doc, long sectionIndex);

    std::string m_strAlternativeUpdater;
    std::string m_strSuppressOS;
    bool m_bHasRequiredVersion = false;
    std::string m_strRequiredApp;
    std::string m_strRequiredVersion;
    std::string m_strRequiredProduct;
    std::string m_strReadmeUrlEnglish;
    std::string m_strReadmeUrlJapanese;
    std::uint32_t m_nCrc = 0;
    std::string m_strProductKey;
    std::int32_t m_nDefault = 1;
    std::string m_strName;
    std::string m_strSize;
    std::string m_strDescription;
    std::string m_strDescriptionJapanese;
    std::string m_strReadme;
    std::string m_strFile;
    std::string m_strParams;
    bool m_bIsSupplement = false;
    std::string m_strSupplementName;
    std::string m_strLocalPath;
    std::string m_strInstallFolder;
    std::string m_strRplId;
    std::string m_strSha256;
    bool m_bHasBytes = false;
    std::uint64_t m_nBytes = 0;
    bool m_bFromSignedFile = false;
    std::string m_strRollout;
    std::string m_strChannel;
    std::vector<DeltaSource> m_deltas;
    bool m_bHasDeltas = false;
    std::string m_strVerifiedSha256;
    std::uint64_t m_nVerifiedBytes = 0;
};

// A list of update items; the list owns them.
using UpdateItemList = std::vector<std::unique_ptr<CUpdateItem>>;

} // namespace ft
