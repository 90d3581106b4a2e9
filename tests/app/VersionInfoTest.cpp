#include "app/VersionInfo.h"
#include "platform/Folders.h"
#include "resources/StringFormat.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

using namespace ft;

namespace {

TEST(VersionInfo, ReadsTheRecordOfItsOwnFile)
{
    // This test program carries a record made by the build, like the agent does.
    CVersionInfo info(ExecutablePath());
    ASSERT_GT(info.m_dwSize, 0u);
    ASSERT_NE(info.m_pFixed, nullptr);
    EXPECT_EQ(info.m_dwLangCodePage, 0x041103A4u);
    EXPECT_EQ(info.GetString("InternalName"), "TestProgram");
    EXPECT_EQ(info.GetString("FileVersion"), "1.0.0");
    // The holder the licence names, in the licence's words.
    const std::string licence = ft::test::ReadFile(FT_SOURCE_DIR "/LICENSE");
    // find gives npos without such a line; npos + 1 wraps to 0, which the next line catches.
    const std::size_t line = licence.find("\nCopyright ") + 1;
    ASSERT_NE(line, 0u);
    const std::string copyright = licence.substr(line, licence.find('\n', line) - line);
    EXPECT_NE(copyright.find("The Freshtrack developers"), std::string::npos) << copyright;
    EXPECT_EQ(info.GetString("LegalCopyright"), copyright);
    EXPECT_EQ(info.GetString("Missing"), "");
    std::string value;
    EXPECT_TRUE(info.Query("\\StringFileInfo\\041103A4\\InternalName", value));
    // The about box's text: four lines.
    EXPECT_EQ(FormatString(165, info.GetString("InternalName").c_str(), info.GetString("FileVersion").c_str(),
                           info.GetString("LegalCopyright").c_str()),
              "Veltrax TestProgram\nVersion: 1.0.0\n\n" + copyright);
}

TEST(VersionInfo, FilesWithoutARecordGiveEmptyValues)
{
    ft::test::TempDir dir;
    ft::test::WriteFile(dir / "text", "not an executable");
    // Split literals stop the hex escape from taking the E as one more hex digit; the length 7 is
    // given explicitly.
    ft::test::WriteFile(dir / "elf-truncated",
                        std::string("\x7f"
                                    "ELF\x02\x01\x01",
                                    7));
    // /bin/sh is a real executable that has no such record.
    for (const std::string& path : {std::string("/bin/sh"), dir / "text", dir / "elf-truncated", dir / "missing"}) {
        CVersionInfo info(path);
        EXPECT_EQ(info.m_dwSize, 0u) << path;
        EXPECT_EQ(info.m_pFixed, nullptr) << path;
        EXPECT_EQ(info.GetString("InternalName"), "") << path;
    }
}

} // namespace
