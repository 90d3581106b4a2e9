#pragma once
// Writers of the files every wizard page refers to: the style sheet and the two pictures of
// the brand column. They are written once at start-up into the common data folder.
#include "resources/ResourceIds.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ft {

// Resource ids of the page assets.
inline constexpr unsigned kStyleSheetStringId = ids::kStyleSheet; // "update.css"
inline constexpr unsigned kIconBitmapId = ids::kBitmapIcon;       // "icon.bmp", 104 x 103
inline constexpr unsigned kLogoBitmapId = ids::kBitmapLogo;       // "logo.bmp", 163 x 49

class CPageAsset {
public:
    virtual ~CPageAsset() = default;

    // Writes the asset made from resource `resourceId` to `path`, replacing a file of that
    // name. False when the resource is missing or empty or the file cannot be written; the
    // thread's last error tells why a write failed. Never leaves a partial file behind.
    virtual bool Write(const std::string& path, unsigned resourceId) = 0;

    // Writes only when nothing at all has that name: no file, folder or link (even one that
    // points nowhere). True when this call wrote the file.
    bool WriteIfMissing(const std::string& path, unsigned resourceId);

protected:
    // Puts `bytes` under `path` through a temporary file in the same folder and a rename, so
    // readers see the old state or the whole new file, and a link of that name is replaced,
    // never written through. Inside WriteIfMissing an entry that appeared meanwhile is kept.
    bool SaveFile(const std::string& path, std::string_view bytes);

private:
    bool m_bKeepExisting = false;
};

// Writes a string resource as CP932 bytes followed by one NUL.
class CTextAsset : public CPageAsset {
public:
    bool Write(const std::string& path, unsigned resourceId) override;

private:
    std::string m_strText;
};

// Writes a bitmap resource as a Windows BMP file: headers and bottom-up rows.
class CBitmapAsset : public CPageAsset {
public:
    bool Write(const std::string& path, unsigned resourceId) override;

private:
    // The loaded picture: rows top first, pixels R, G, B.
    struct Picture {
        std::int32_t width = 0;
        std::int32_t height = 0;
        std::uint16_t planes = 0;
        std::uint16_t bitsPerPixel = 0;
        std::vector<unsigned char> rgb;
    };
    static bool LoadPicture(unsigned resourceId, Picture& picture);
    static std::string BuildFile(const Picture& picture);

    Picture m_picture;
    bool m_bLoaded = false;
};

} // namespace ft
