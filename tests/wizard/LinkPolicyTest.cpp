/*
 * Builds a temporary tree with an update folder, two data folders and files of many kinds, then
 * runs MayOpenLink over a table of links. It checks which links open and the exact target
 * returned. Web and mail links pass unchanged. A file link must land, after decoding, dot-dot
 * removal and symlink resolution, on an existing document of an allowed type inside the update
 * folder. That folder must itself be set and lie outside the data folders.
 */
#include "wizard/LinkPolicy.h"
#include "tests/support/TestSupport.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace ft;
using ft::test::WriteFile;

namespace {

TEST(LinkPolicy, WebAndMailOpenLocalFilesOnlyAsReadmesOfTheUpdateFolder)
{
    ft::test::TempDir dir;
    // The user and common folders are the data folders that MayOpenLink receives as places it must
    // never open.
    const std::string updates = dir / "updates";
    const std::string user = dir / "user/Veltrax/Freshtrack";
    const std::string common = dir / "common/Veltrax/Freshtrack";
    WriteFile(updates + "/readme.txt", "notes");
    WriteFile(updates + "/docs/r x.html", "<p>notes</p>");
    WriteFile(updates + "/setup.sh", "#!/bin/sh\necho\n");
    // The literal is split because a hex escape swallows the hex digits after it; in one piece E
    // and F would join the \x7f escape.
    WriteFile(updates + "/setup.bin",
              std::string("\x7f"
                          "ELF\x02\x01",
                          6));
    WriteFile(updates + "/run.txt", "notes");
    // Mode 0755 sets the execute bits, which alone make an otherwise allowed readme refused.
    chmod((updates + "/run.txt").c_str(), 0755);
    WriteFile(updates + "/README.TXT", "notes");
    WriteFile(updates + "/manual.pdf", "%PDF-1.4\n");
    WriteFile(updates + "/notes.htm", "<p>notes</p>");
    WriteFile(updates + "/tool.desktop", "[Desktop Entry]\nType=Application\nExec=sh -c id\n");
    WriteFile(updates + "/tool.jar", "PK\x03\x04");
    WriteFile(updates + "/notes.csv", "a,b");
    WriteFile(updates + "/README", "notes");
    // Only the last extension counts, so readme.txt.desktop is judged as a desktop entry.
    WriteFile(updates + "/readme.txt.desktop", "[Desktop Entry]\n");
    // A .txt name pointing at a desktop entry shows that the type is judged after the link is
    // followed.
    std::filesystem::create_symlink(updates + "/tool.desktop", updates + "/linked.txt");
    WriteFile(user + "/Freshtrack.INI", "[Config]\r\n");
    WriteFile(common + "/FRC.DAT", "[x]\r\n");
    WriteFile(common + "/updates/readme.txt", "notes");
    WriteFile(dir / "outside.txt", "notes");
    // These three links leave the update folder: into a data folder, to a file beside the update
    // folder, and to the temporary root, so any path through up resolves outside.
    std::filesystem::create_symlink(user + "/Freshtrack.INI", updates + "/settings.txt");
    std::filesystem::create_symlink(dir / "outside.txt", updates + "/outside.txt");
    std::filesystem::create_symlink(dir.Path(), updates + "/up");

    // The second member lists the data folders. none has no update folder, and insideData puts it
    // inside the common data folder; every file link is refused in both.
    const LinkFolders normal{updates, {user, common}};
    const LinkFolders none{"", {user, common}};
    const LinkFolders insideData{common + "/updates", {user, common}};
    struct Case {
        const char* what;
        std::string url;
        const LinkFolders& folders;
        // Empty means MayOpenLink must refuse; otherwise this is the exact target, for example
        // with localhost and the fragment removed but %20 kept encoded.
        std::string target; // empty: refused
    } cases[] = {
        {"web page", "https://example.invalid/notes?a=1#b", normal, "https://example.invalid/notes?a=1#b"},
        {"plain web page", "http://example.invalid/", normal, "http://example.invalid/"},
        {"mail", "mailto:support@example.invalid", normal, "mailto:support@example.invalid"},
        {"script", "javascript:alert(1)", normal, ""},
        {"data", "data:text/html,<p>x</p>", normal, ""},
        {"ftp", "ftp://example.invalid/x", normal, ""},
        {"engine page", "chrome://settings", normal, ""},
        {"readme", "file://" + updates + "/readme.txt", normal, "file://" + updates + "/readme.txt"},
        {"readme through localhost", "file://localhost" + updates + "/readme.txt", normal,
         "file://" + updates + "/readme.txt"},
        {"readme with an encoded blank and a fragment", "file://" + updates + "/docs/r%20x.html#part", normal,
         "file://" + updates + "/docs/r%20x.html"},
        {"dot-dot staying inside", "file://" + updates + "/docs/../readme.txt", normal,
         "file://" + updates + "/readme.txt"},
        {"dot-dot leading out", "file://" + updates + "/../outside.txt", normal, ""},
        {"link leading out", "file://" + updates + "/outside.txt", normal, ""},
        {"link into a data folder", "file://" + updates + "/settings.txt", normal, ""},
        {"folder link leading out", "file://" + updates + "/up/outside.txt", normal, ""},
        {"data folder", "file://" + user + "/Freshtrack.INI", normal, ""},
        {"script file", "file://" + updates + "/setup.sh", normal, ""},
        {"ELF file", "file://" + updates + "/setup.bin", normal, ""},
        {"executable text", "file://" + updates + "/run.txt", normal, ""},
        {"folder", "file://" + updates + "/docs", normal, ""},
        {"text in capitals", "file://" + updates + "/README.TXT", normal, "file://" + updates + "/README.TXT"},
        {"PDF", "file://" + updates + "/manual.pdf", normal, "file://" + updates + "/manual.pdf"},
        {"short HTML name", "file://" + updates + "/notes.htm", normal, "file://" + updates + "/notes.htm"},
        {"desktop entry", "file://" + updates + "/tool.desktop", normal, ""},
        {"Java archive", "file://" + updates + "/tool.jar", normal, ""},
        {"other document type", "file://" + updates + "/notes.csv", normal, ""},
        {"no extension", "file://" + updates + "/README", normal, ""},
        {"document name before the real type", "file://" + updates + "/readme.txt.desktop", normal, ""},
        {"readme name linked to a desktop entry", "file://" + updates + "/linked.txt", normal, ""},
        {"missing file", "file://" + updates + "/missing.txt", normal, ""},
        {"other host", "file://server" + updates + "/readme.txt", normal, ""},
        {"encoded NUL", "file://" + updates + "/readme.txt%00.sh", normal, ""},
        {"no local update folder", "file://" + updates + "/readme.txt", none, ""},
        {"update folder inside a data folder", "file://" + common + "/updates/readme.txt", insideData, ""},
        {"web page without a local update folder", "https://example.invalid/", none, "https://example.invalid/"},
    };
    for (const Case& c : cases) {
        // A sentinel value: on refusal target is not checked, only that error names the refused
        // link.
        std::string target = "unchanged";
        std::string error;
        const bool open = MayOpenLink(c.url, c.folders, target, error);
        // The result must match whether a target is expected, and error is printed to explain a
        // wrong answer.
        EXPECT_EQ(open, !c.target.empty()) << c.what << ": " << error;
        if (open)
            EXPECT_EQ(target, c.target) << c.what;
        else
            EXPECT_NE(error.find(c.url), std::string::npos) << c.what << ": the reason names the link: " << error;
    }
}

} // namespace
