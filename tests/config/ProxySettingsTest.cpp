/*
 * Checks how CProxySettings writes and reads the Proxy section of an INI file through the profile
 * store. Username and Password go to disk as lower-case hexadecimal of their scrambled bytes, two
 * digits per byte, while Type, UsePwd, Address and Port stay plain and the object keeps the clear
 * text. The scramble key comes from the ScrambleKey setting in the Config section, and
 * kDefaultScrambleKey is used when that setting is absent or empty. A credential that cannot be
 * stored makes the write fail before anything reaches disk, and damaged stored hexadecimal still
 * reads without failing.
 */
#include "config/ProxySettings.h"
#include "platform/ProfileStore.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

using namespace ft;
using ft::test::TempDir;
using ft::test::WriteFile;

namespace {

TEST(ProxySettings, StoresTheScrambledFormByteForByte)
{
    TempDir dir;
    const std::string ini = dir / "Freshtrack.INI";
    CProxySettings proxy;
    proxy.m_nType = ProxyType::Manual;
    proxy.m_nUsePwd = 1;
    proxy.m_strAddress = "proxy.example";
    proxy.m_strPort = "8080";
    proxy.m_strUsername = "proxyuser";
    proxy.m_strPassword = "P@ssw0rd!";
    ASSERT_TRUE(proxy.WriteProxySettings(ini));

    // Values a settings file of the original holds for these credentials under the built-in key.
    EXPECT_EQ(profile::GetString(ini, "Proxy", "Username"), "ff97bfdfa4509d6d4a");
    EXPECT_EQ(profile::GetString(ini, "Proxy", "Password"), "dff124d3f001605dfc");
    // ProxyType::Manual is stored as its number, 2.
    EXPECT_EQ(profile::GetString(ini, "Proxy", "Type"), "2");
    EXPECT_EQ(profile::GetString(ini, "Proxy", "UsePwd"), "1");
    // Memory keeps the clear text.
    EXPECT_EQ(proxy.m_strPassword, "P@ssw0rd!");

    CProxySettings read;
    read.ReadProxySettings(ini);
    EXPECT_EQ(read.m_nType, ProxyType::Manual);
    EXPECT_EQ(read.m_nUsePwd, 1);
    EXPECT_EQ(read.m_strAddress, "proxy.example");
    EXPECT_EQ(read.m_strPort, "8080");
    EXPECT_EQ(read.m_strUsername, "proxyuser");
    EXPECT_EQ(read.m_strPassword, "P@ssw0rd!");
}

TEST(ProxySettings, AbsentSectionGivesDefaultsAndEmptyCredentialsStayEmpty)
{
    TempDir dir;
    const std::string ini = dir / "Freshtrack.INI";
    CProxySettings read;
    read.m_strUsername = "stale";
    // Reading overwrites fields even when the file has no Proxy section: the stale username
    // becomes the empty string.
    read.ReadProxySettings(ini);
    EXPECT_EQ(read.m_nType, ProxyType::Direct);
    EXPECT_EQ(read.m_nUsePwd, 0);
    EXPECT_EQ(read.m_strUsername, "");
    EXPECT_EQ(read.m_strPassword, "");

    CProxySettings empty;
    ASSERT_TRUE(empty.WriteProxySettings(ini));
    EXPECT_EQ(ft::test::ReadFile(ini),
              "[Proxy]\r\nType=0\r\nUsePwd=0\r\nAddress=\r\nPort=\r\nPassword=\r\nUsername=\r\n");
}

TEST(ProxySettings, JapaneseCredentialsAreScrambledInTheFileCodePage)
{
    TempDir dir;
    const std::string ini = dir / "Freshtrack.INI";
    CProxySettings proxy;
    proxy.m_strUsername = "ユーザ";
    proxy.m_strPassword = "ﾊﾟｽ";
    ASSERT_TRUE(proxy.WriteProxySettings(ini));
    // Six CP932 bytes and three: twice as many hexadecimal digits.
    EXPECT_EQ(profile::GetString(ini, "Proxy", "Username").size(), 12u);
    EXPECT_EQ(profile::GetString(ini, "Proxy", "Password").size(), 6u);
    CProxySettings read;
    read.ReadProxySettings(ini);
    // Reading converts back from the file's code page, so the in-memory strings equal the UTF-8
    // text that was written.
    EXPECT_EQ(read.m_strUsername, "ユーザ");
    EXPECT_EQ(read.m_strPassword, "ﾊﾟｽ");
}

TEST(ProxySettings, UnstorableCredentialWritesNothing)
{
    TempDir dir;
    const std::string ini = dir / "Freshtrack.INI";
    CProxySettings proxy;
    proxy.m_strAddress = "host";
    proxy.m_strPassword = "caf\xC3\xA9";
    // This password cannot be stored in the file's code page, so WriteProxySettings returns false.
    EXPECT_FALSE(proxy.WriteProxySettings(ini));
    // The file is not even created, so when one credential fails no key is written, Address
    // included.
    EXPECT_FALSE(std::filesystem::exists(ini));
}

TEST(ProxySettings, ScrambleKeyComesFromTheSettingWithTheBuiltInDefault)
{
    TempDir dir;
    const std::string ini = dir / "Freshtrack.INI";
    EXPECT_EQ(CProxySettings::ScrambleKey(ini), kDefaultScrambleKey);
    WriteFile(ini, "[Config]\r\nScrambleKey=\r\n");
    EXPECT_EQ(CProxySettings::ScrambleKey(ini), kDefaultScrambleKey) << "an empty key counts as not configured";

    WriteFile(ini, "[Config]\r\nScrambleKey=k3y\r\n");
    CProxySettings proxy;
    proxy.m_strUsername = "hello world";
    ASSERT_TRUE(proxy.WriteProxySettings(ini));
    // The configured key gives hexadecimal different from the default key's; the 11 bytes of
    // "hello world" give 22 digits.
    EXPECT_EQ(profile::GetString(ini, "Proxy", "Username"), "652d86f2bbcd03a7f15a81");
    CProxySettings read;
    read.ReadProxySettings(ini);
    // The reader takes the same ScrambleKey from the file, so the round trip holds only while that
    // setting is unchanged between write and read.
    EXPECT_EQ(read.m_strUsername, "hello world");
}

TEST(ProxySettings, DamagedStoredValuesReadAsGarbleNotACrash)
{
    TempDir dir;
    const std::string ini = dir / "Freshtrack.INI";
    // Odd length, a zero pair and non-hexadecimal characters.
    WriteFile(ini, "[Proxy]\r\nUsername=ff97b\r\nPassword=zz00qq\r\n");
    CProxySettings read;
    read.ReadProxySettings(ini);
    // ff 97 bf (the missing digit counts as 15) against the keystream 8f e5 d0.
    EXPECT_EQ(read.m_strUsername, "pro");
    // The "00" pair makes hex decoding report failure; the test requires only that reading gives
    // some non-empty value, not a particular one.
    EXPECT_FALSE(read.m_strPassword.empty());
}

} // namespace
