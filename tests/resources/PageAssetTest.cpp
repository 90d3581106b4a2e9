/*
 * Tests the page asset writers that turn string and bitmap resources into files. CTextAsset writes
 * a string resource as CP932 bytes with one closing NUL. CBitmapAsset writes a 24-bit bottom-up
 * BMP whose pixels are compared with committed PPM pictures. Both are checked through CPageAsset's
 * Write, which replaces files and links but not folders, and WriteIfMissing, which leaves anything
 * already at the path alone. Each case runs in its own TempDir and lists it afterwards, so
 * failures must also leave no stray files and set the expected last-error code.
 */
#include "resources/PageAsset.h"

#include "platform/FileSystem.h"
#include "platform/LastError.h"
#include "platform/TextCodec.h"
#include "resources/StringTable.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using ft::test::ReadFile;
using ft::test::TempDir;
using ft::test::WriteFile;

// Little-endian fields are read through at(), so a file that is too short throws rather than
// reading past its end; bytes 0x36, 0x00 give 54.
std::uint32_t Le16(const std::string& s, std::size_t at)
{
    return static_cast<unsigned char>(s.at(at)) | static_cast<unsigned char>(s.at(at + 1)) << 8;
}

std::uint32_t Le32(const std::string& s, std::size_t at)
{
    // The low half comes first, shifted into place from the two 16-bit reads.
    return Le16(s, at) | Le16(s, at + 2) << 16;
}

// Names in a folder, sorted: shows leftovers such as temporary files.
std::vector<std::string> Entries(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    // Sorting makes the list compare equal whatever order directory_iterator yields.
    std::sort(names.begin(), names.end());
    return names;
}

// A default Ppm, 0 by 0 with no bytes, is what LoadPpm returns for a file that is not an 8-bit P6.
struct Ppm {
    int width = 0;
    int height = 0;
    std::string rgb;
};

// The committed pictures, read independently of the code under test.
Ppm LoadPpm(const std::string& path)
{
    std::string data = ReadFile(path);
    std::istringstream in(data);
    std::string magic;
    int maxValue = 0;
    Ppm ppm;
    in >> magic >> ppm.width >> ppm.height >> maxValue;
    if (magic != "P6" || maxValue != 255)
        return {};
    ppm.rgb = data.substr(static_cast<std::size_t>(in.tellg()) + 1);
    return ppm;
}

// One writer per asset file, as start-up uses them.
struct AssetRow {
    // make builds a fresh writer on each call, so no case inherits state from another.
    const char* name;
    const char* file;
    unsigned id;
    std::function<std::unique_ptr<ft::CPageAsset>()> make;
};

const AssetRow kAssets[] = {
    {"style_sheet", "update.css", ft::kStyleSheetStringId, [] { return std::make_unique<ft::CTextAsset>(); }},
    {"icon", "icon.bmp", ft::kIconBitmapId, [] { return std::make_unique<ft::CBitmapAsset>(); }},
    {"logo", "logo.bmp", ft::kLogoBitmapId, [] { return std::make_unique<ft::CBitmapAsset>(); }},
};

TEST(TextAsset, WritesCp932BytesAndOneNul)
{
    struct Row {
        unsigned id;
        bool ascii;
    };
    // Id 162 is expected to be plain ASCII, so its CP932 bytes equal its UTF-8 text; id 161 is
    // not, so its file must differ from the UTF-8 text.
    for (Row row : {Row{162, true}, Row{161, false}}) {
        SCOPED_TRACE(row.id);
        TempDir dir;
        ft::CTextAsset asset;
        ASSERT_TRUE(asset.Write(dir / "update.css", row.id));
        std::string file = ReadFile(dir / "update.css");
        std::string text = ft::LoadString(row.id);
        std::string cp932;
        ASSERT_TRUE(ft::Utf8ToCp932(text, cp932));
        // The file must be the converted text plus one NUL, and the count shows the text itself
        // contains none.
        EXPECT_EQ(file, cp932 + std::string(1, '\0'));
        EXPECT_EQ(std::count(file.begin(), file.end(), '\0'), 1);
        // The Japanese text really went through the conversion.
        EXPECT_EQ(file == text + std::string(1, '\0'), row.ascii);
        // Only the target name remains, so no temporary file survives a successful write.
        EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"update.css"});
    }
}

TEST(TextAsset, StyleSheetIsTwentyRulesEndingInCrLfNul)
{
    TempDir dir;
    ft::CTextAsset asset;
    ASSERT_TRUE(asset.Write(dir / "update.css", ft::kStyleSheetStringId));
    std::string file = ReadFile(dir / "update.css");
    ASSERT_GE(file.size(), 3u);
    // The file ends with the last rule's CR LF followed by the NUL.
    EXPECT_EQ(file.substr(file.size() - 3), std::string("\r\n\0", 3));
    std::size_t crlf = 0;
    // Counting "\r\n" and bare '\n' separately shows that all 20 line feeds follow a CR.
    for (std::size_t at = file.find("\r\n"); at != std::string::npos; at = file.find("\r\n", at + 2))
        ++crlf;
    EXPECT_EQ(crlf, 20u);
    EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 20);
    // That rule is 31 bytes, and the NUL makes 32, so it must be the very last rule.
    EXPECT_EQ(file.rfind("div.main{top:0px;left:173px;}\r\n"), file.size() - 32);

    struct stat st {};
    ASSERT_EQ(stat((dir / "update.css").c_str(), &st), 0);
    // The mode must be 0666 less the umask, as for a newly created file.
    EXPECT_EQ(st.st_mode & 07777, 0666 & ~ft::CurrentUmask());
}

struct BitmapRow {
    const char* name;
    unsigned id;
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t stride;
    const char* picture;
};

// gtest calls this to print a parameter, so each case is shown by the row's name.
void PrintTo(const BitmapRow& row, std::ostream* os)
{
    *os << row.name;
}

class BitmapAsset : public testing::TestWithParam<BitmapRow> {};

TEST_P(BitmapAsset, HeadersAndBottomUpPaddedRows)
{
    const BitmapRow& row = GetParam();
    TempDir dir;
    ft::CBitmapAsset asset;
    ASSERT_TRUE(asset.Write(dir / "out.bmp", row.id));
    std::string bmp = ReadFile(dir / "out.bmp");
    // BMP rows are padded to a multiple of 4 bytes. Width 104 gives 2496 bits, already a multiple
    // of 32, which is 312 bytes. Width 163 gives 3912 bits, rounded up to 3936, which is 492
    // bytes.
    const std::uint32_t imageSize = ((row.width * 24 + 31) & ~31u) / 8 * row.height;
    ASSERT_EQ(imageSize, row.stride * row.height);
    // A 14-byte file header and a 40-byte info header come before the pixels.
    ASSERT_EQ(bmp.size(), 54 + imageSize);

    // The fields follow the file and info header layouts. The size is at 2, the reserved words at
    // 6 and 8, the pixel offset at 10 and the info header size at 14. Width and height are at 18
    // and 22, one plane and 24 bits follow, then compression 0 at 30 and the image size at 34. The
    // resolutions and palette counts from 38 to 50 are zero.
    EXPECT_EQ(bmp.substr(0, 2), "BM");
    EXPECT_EQ(Le32(bmp, 2), 54 + imageSize);
    EXPECT_EQ(Le16(bmp, 6), 0u);
    EXPECT_EQ(Le16(bmp, 8), 0u);
    EXPECT_EQ(Le32(bmp, 10), 54u);
    EXPECT_EQ(Le32(bmp, 14), 40u);
    EXPECT_EQ(Le32(bmp, 18), row.width);
    EXPECT_EQ(Le32(bmp, 22), row.height);
    EXPECT_EQ(Le16(bmp, 26), 1u);
    EXPECT_EQ(Le16(bmp, 28), 24u);
    EXPECT_EQ(Le32(bmp, 30), 0u);
    EXPECT_EQ(Le32(bmp, 34), imageSize);
    for (std::size_t at : {38u, 42u, 46u, 50u})
        EXPECT_EQ(Le32(bmp, at), 0u) << "offset " << at;

    // A positive height means rows are stored bottom-up, so the top row is the last one stored;
    // for the icon, yFromTop 0 reads at 54 + 102 * 312.
    auto pixel = [&](std::uint32_t x, std::uint32_t yFromTop) {
        return bmp.substr(54 + (row.height - 1 - yFromTop) * row.stride + x * 3, 3);
    };
    // These three bytes are compared as stored and are expected at three corners.
    const std::string brandRed("\x21\x29\xF7", 3);
    EXPECT_EQ(bmp.substr(54, 3), brandRed); // bottom left, the first pixel stored
    EXPECT_EQ(pixel(0, 0), brandRed);
    EXPECT_EQ(pixel(row.width - 1, 0), brandRed);
    EXPECT_EQ(pixel(row.width - 1, row.height - 1), brandRed);

    // Every pixel matches the committed picture, flipped to bottom-up, in B, G, R order, and
    // the padding is zero.
    Ppm ppm = LoadPpm(std::string(FT_PICTURES_DIR) + "/" + row.picture);
    ASSERT_EQ(ppm.width, static_cast<int>(row.width));
    ASSERT_EQ(ppm.height, static_cast<int>(row.height));
    ASSERT_EQ(ppm.rgb.size(), std::size_t{row.width} * row.height * 3);
    // white counts pixels whose three bytes are all 0xF0 or above.
    std::size_t mismatches = 0, white = 0;
    for (std::uint32_t y = 0; y < row.height; ++y) {
        for (std::uint32_t x = 0; x < row.width; ++x) {
            // PPM rows run top-down in R, G, B order, so the stored bytes must be those three
            // reversed.
            const char* rgb = ppm.rgb.data() + (std::size_t{y} * row.width + x) * 3;
            std::string bgr = pixel(x, y);
            if (bgr != std::string{rgb[2], rgb[1], rgb[0]})
                ++mismatches;
            if (std::all_of(bgr.begin(), bgr.end(), [](char c) { return static_cast<unsigned char>(c) >= 0xF0; }))
                ++white;
        }
        // This indexes stored row y directly; since every row is visited, the order does not
        // matter. For the logo, 163 * 3 = 489 pixel bytes leave 3 padding bytes, and the icon has
        // none.
        std::string padding = bmp.substr(54 + y * row.stride + row.width * 3, row.stride - row.width * 3);
        EXPECT_EQ(padding, std::string(padding.size(), '\0')) << "row " << y;
    }
    EXPECT_EQ(mismatches, 0u);
    // The artwork is there: white strokes cover a good part of the picture.
    EXPECT_GT(white, std::size_t{row.width} * row.height / 20);
}

// Each stride must match the padding formula, which the test asserts before anything else.
INSTANTIATE_TEST_SUITE_P(Pictures, BitmapAsset,
                         testing::Values(BitmapRow{"icon", ft::kIconBitmapId, 104, 103, 312, "icon.ppm"},
                                         BitmapRow{"logo", ft::kLogoBitmapId, 163, 49, 492, "logo.ppm"}),
                         ft::test::RowName());

TEST(PageAsset, UnknownOrEmptyResourcesWriteNothing)
{
    // Each writer first writes a real asset, so a stale resource from that call would show.
    struct Row {
        const char* what;
        bool bitmap;
        unsigned id;
    };
    // The string ids chosen must have no text, which the loop asserts first; bitmap rows use ids
    // that are expected to give nothing.
    const Row rows[] = {
        {"bitmap 0", true, 0},    {"bitmap 135", true, 135},  {"bitmap 138", true, 138},  {"bitmap 162", true, 162},
        {"string 99", false, 99}, {"string 101", false, 101}, {"string 136", false, 136}, {"string 239", false, 239},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if (!row.bitmap) {
            // Without this guard, a string id that does have text would make the failure check
            // meaningless.
            ASSERT_TRUE(ft::LoadString(row.id).empty());
        }
        TempDir dir;
        std::unique_ptr<ft::CPageAsset> asset;
        if (row.bitmap)
            asset = std::make_unique<ft::CBitmapAsset>();
        else
            asset = std::make_unique<ft::CTextAsset>();
        const unsigned good = row.bitmap ? ft::kLogoBitmapId : ft::kStyleSheetStringId;
        ASSERT_TRUE(asset->Write(dir / "good", good));
        EXPECT_FALSE(asset->Write(dir / "bad", row.id));
        EXPECT_FALSE(asset->WriteIfMissing(dir / "bad", row.id));
        // Only "good" is left, so neither failing call created a file, temporary or otherwise.
        EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"good"});
    }
}

TEST(PageAsset, WriteIfMissingKeepsWhateverHasTheName)
{
    struct Row {
        const char* what;
        std::function<void(const std::string& dir, const std::string& path)> plant;
    };
    // Each row plants something at the asset's name before WriteIfMissing runs. The planted things
    // are a file with other contents, an empty file, a folder, a link to nothing and a link to a
    // file.
    const Row rows[] = {
        {"different file", [](const std::string&, const std::string& path) { WriteFile(path, "old contents"); }},
        {"empty file", [](const std::string&, const std::string& path) { WriteFile(path, ""); }},
        {"folder", [](const std::string&, const std::string& path) { fs::create_directory(path); }},
        {"dangling link",
         [](const std::string& dir, const std::string& path) { fs::create_symlink(dir + "target", path); }},
        {"link to a file",
         [](const std::string& dir, const std::string& path) {
             WriteFile(dir + "target", "target contents");
             fs::create_symlink(dir + "target", path);
         }},
    };
    for (const AssetRow& asset : kAssets) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(asset.name) + ", " + row.what);
            TempDir dir;
            const std::string path = dir / asset.file;
            row.plant(dir.Path(), path);
            const auto before = Entries(dir.Path());
            // symlink_status examines the link itself, so a link keeps its own type instead of
            // reporting its target's.
            const auto status = fs::symlink_status(path).type();
            // Only a regular file at the path is read; a link is left unread here, even when it
            // leads to a file.
            const std::string contents = fs::is_regular_file(fs::symlink_status(path)) ? ReadFile(path) : "";
            const std::string target = fs::exists(dir / "target") ? ReadFile(dir / "target") : "";

            // The call must return false for every planted kind, even for an empty file or a link
            // that leads nowhere.
            EXPECT_FALSE(asset.make()->WriteIfMissing(path, asset.id));

            EXPECT_EQ(Entries(dir.Path()), before);
            EXPECT_EQ(fs::symlink_status(path).type(), status);
            if (status == fs::file_type::regular) {
                EXPECT_EQ(ReadFile(path), contents);
            } else if (status == fs::file_type::directory) {
                EXPECT_TRUE(fs::is_empty(path));
            } else {
                // Anything that is neither a regular file nor a folder here is one of the links,
                // and it must still point at the same target.
                EXPECT_EQ(fs::read_symlink(path), fs::path(dir / "target"));
            }
            // The target is unchanged too, so nothing was written through the link.
            EXPECT_EQ(fs::exists(dir / "target") ? ReadFile(dir / "target") : "", target);
        }
    }
}

TEST(PageAsset, WriteIfMissingWritesWhatWriteWrites)
{
    for (const AssetRow& asset : kAssets) {
        SCOPED_TRACE(asset.name);
        TempDir dir;
        auto writer = asset.make();
        // The plain Write output serves as the expected bytes for WriteIfMissing.
        ASSERT_TRUE(writer->Write(dir / "reference", asset.id));
        EXPECT_TRUE(writer->WriteIfMissing(dir / asset.file, asset.id));
        EXPECT_EQ(ReadFile(dir / asset.file), ReadFile(dir / "reference"));
        // The second call finds the file in place and returns false.
        EXPECT_FALSE(writer->WriteIfMissing(dir / asset.file, asset.id));
        std::vector<std::string> expected{asset.file, "reference"};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(Entries(dir.Path()), expected);
    }
}

TEST(PageAsset, WriteReplacesFilesAndLinksButNotFolders)
{
    for (const AssetRow& asset : kAssets) {
        SCOPED_TRACE(asset.name);
        TempDir dir;
        auto writer = asset.make();
        ASSERT_TRUE(writer->Write(dir / "reference", asset.id));
        const std::string expected = ReadFile(dir / "reference");

        WriteFile(dir / "file", "old contents");
        EXPECT_TRUE(writer->Write(dir / "file", asset.id));
        EXPECT_EQ(ReadFile(dir / "file"), expected);

        // The link is replaced by the file; what it pointed to stays as it was.
        WriteFile(dir / "target", "target contents");
        fs::create_symlink(dir / "target", dir / "link");
        // Write must replace the link with a regular file rather than write through it.
        EXPECT_TRUE(writer->Write(dir / "link", asset.id));
        EXPECT_EQ(fs::symlink_status(dir / "link").type(), fs::file_type::regular);
        EXPECT_EQ(ReadFile(dir / "link"), expected);
        EXPECT_EQ(ReadFile(dir / "target"), "target contents");

        fs::create_directory(dir / "folder");
        // A folder at the path makes Write fail and stays, still empty.
        EXPECT_FALSE(writer->Write(dir / "folder", asset.id));
        EXPECT_TRUE(fs::is_directory(dir / "folder"));
        EXPECT_TRUE(fs::is_empty(dir / "folder"));

        // No temporary or other extra name is left after all three writes.
        EXPECT_EQ(Entries(dir.Path()), (std::vector<std::string>{"file", "folder", "link", "reference", "target"}));
    }
}

TEST(PageAsset, UnwritableFolderFailsAndLeavesNothing)
{
    struct Row {
        const char* what;
        const char* relative;
        int error;
    };
    const Row rows[] = {
        {"under a regular file", "plain/asset", ENOTDIR},
        {"in a missing folder", "missing/asset", ENOENT},
        {"read-only folder", "locked/asset", EACCES},
    };
    for (const AssetRow& asset : kAssets) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(asset.name) + ", " + row.what);
            TempDir dir;
            // plain is a regular file, so plain/asset fails with ENOTDIR. missing does not exist,
            // which gives ENOENT. locked has only read and execute permission, so creating a file
            // in it gives EACCES.
            WriteFile(dir / "plain", "plain contents");
            fs::create_directory(dir / "locked");
            fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec);
            // Root writes into read-only folders; that row means nothing then.
            if (row.error == EACCES && geteuid() == 0)
                continue;
            EXPECT_FALSE(asset.make()->WriteIfMissing(dir / row.relative, asset.id));
            // The code is read from the last-error record that the writer fills in.
            EXPECT_EQ(ft::GetLastErrorRecord().code, row.error);
            EXPECT_EQ(Entries(dir.Path()), (std::vector<std::string>{"locked", "plain"}));
            EXPECT_TRUE(fs::is_empty(dir / "locked"));
            EXPECT_EQ(ReadFile(dir / "plain"), "plain contents");
            // Full permissions are restored before the next row and before TempDir removes the
            // folder.
            fs::permissions(dir / "locked", fs::perms::owner_all);
        }
    }
}

// A writer that finds another one has created the file between the check and the rename.
class RacedAsset : public ft::CPageAsset {
public:
    // The competing file exists before SaveFile runs. When WriteIfMissing calls this, SaveFile
    // finds the name taken; when it is called directly, as at the end of the test, SaveFile
    // replaces it.
    bool Write(const std::string& path, unsigned) override
    {
        WriteFile(path, "the other writer's file");
        return SaveFile(path, "ours");
    }
};

TEST(PageAsset, WriteIfMissingKeepsAFileCreatedMeanwhile)
{
    TempDir dir;
    RacedAsset asset;
    // This writer ignores the id, so 0 is as good as any.
    EXPECT_FALSE(asset.WriteIfMissing(dir / "update.css", 0));
    // EEXIST shows the existing file was kept deliberately, not lost in a failed write.
    EXPECT_EQ(ft::GetLastErrorRecord().code, EEXIST);
    EXPECT_EQ(ReadFile(dir / "update.css"), "the other writer's file");
    EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"update.css"});

    // A plain Write afterwards replaces as usual.
    EXPECT_TRUE(asset.Write(dir / "update.css", 0));
    EXPECT_EQ(ReadFile(dir / "update.css"), "ours");
    // A single name is left after either outcome, so nothing temporary survives.
    EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"update.css"});
}

} // namespace
