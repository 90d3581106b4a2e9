/*
 * Tests how the thread's last error record (a system errno or a libcurl code, plus an optional
 * server response) becomes text, both into a string and into a message box, and that this record
 * is kept per thread. Also checks that FileError and InternetError messages name the file and the
 * cause, and are cut to kMaxErrorMessage bytes without splitting a UTF-8 character.
 */
#include "transfer/ErrorText.h"
#include "platform/LastError.h"
#include "platform/MessageBox.h"
#include "resources/Language.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <curl/curl.h>
#include <thread>

using namespace ft;

namespace {

// One row of the parameterised suite; name labels the row, and expected is the exact text
// FormatLastError must produce from record.
struct TextCase {
    const char* name;
    ErrorRecord record;
    std::string expected;
};

class LastErrorText : public testing::TestWithParam<TextCase> {};

TEST_P(LastErrorText, FormatsTheThreadsLastError)
{
    SetLastErrorRecord(GetParam().record);
    // Starts non-empty so the test shows FormatLastError replaces the text rather than appending
    // to it.
    std::string text = "stale";
    FormatLastError(text);
    EXPECT_EQ(text, GetParam().expected);
}

// Covers code 0 as "Success", known and unknown codes in both domains, and server responses. A
// response has its last line break removed, but inner line breaks are kept.
INSTANTIATE_TEST_SUITE_P(
    Codes, LastErrorText,
    testing::Values(TextCase{"success_is_not_unknown", {ErrorDomain::System, 0, {}}, "Success"},
                    TextCase{"system_code", {ErrorDomain::System, ENOENT, {}}, "No such file or directory"},
                    TextCase{"unknown_system_code", {ErrorDomain::System, 123456, {}}, "Unknown"},
                    TextCase{"name_not_resolved",
                             {ErrorDomain::Internet, CURLE_COULDNT_RESOLVE_HOST, {}},
                             curl_easy_strerror(CURLE_COULDNT_RESOLVE_HOST)},
                    TextCase{"unknown_internet_code", {ErrorDomain::Internet, 99999, {}}, "Unknown"},
                    // The server's own last response follows after a separator, without its final line break.
                    TextCase{"ftp_server_response",
                             {ErrorDomain::Internet, CURLE_REMOTE_FILE_NOT_FOUND, "550 No such file.\r\n"},
                             std::string(curl_easy_strerror(CURLE_REMOTE_FILE_NOT_FOUND)) + ": 550 No such file."},
                    TextCase{"unknown_with_response", {ErrorDomain::Internet, -4, "421 Bye\r\n"}, "Unknown: 421 Bye"},
                    TextCase{"multi_line_response",
                             {ErrorDomain::Internet, -4, "421-Going down\r\n421 Bye\r\n"},
                             "Unknown: 421-Going down\r\n421 Bye"}),
    ft::test::RowName());

TEST(LastErrorText, IsPerThread)
{
    SetLastSystemError(ENOENT);
    // The other thread sets EACCES and has ended before formatting, yet this thread must still
    // read its own ENOENT.
    std::thread([] { SetLastSystemError(EACCES); }).join();
    std::string text;
    FormatLastError(text);
    EXPECT_EQ(text, "No such file or directory");
}

// Fake box that records each call; style starts at 99 so the test can see that flags were actually
// passed.
class RecordingBox : public IMessageBox {
public:
    void Show(const std::string& text, const std::string& title, unsigned flags) override
    {
        shown.push_back(text);
        caption = title;
        style = flags;
    }
    std::vector<std::string> shown;
    std::string caption;
    unsigned style = 99;
};

TEST(LastErrorText, MessageBoxFormShowsTheSameText)
{
    RecordingBox box;
    SetLastSystemError(EACCES);
    FormatLastError(box);
    ASSERT_EQ(box.shown.size(), 1u);
    EXPECT_EQ(box.shown[0], "Permission denied");
    EXPECT_EQ(box.caption, "Freshtrack");
    EXPECT_EQ(box.style, static_cast<unsigned>(kMbOk));
}

TEST(TransferErrors, FileErrorNamesTheFileAndTheReason)
{
    // The message text depends on the current language, so it is forced to English and restored
    // afterwards for later tests.
    const Language before = CurrentLanguage();
    SetCurrentLanguage(Language::English);
    FileError e(ENOSPC, "/home/u/.local/share/Veltrax/Freshtrack/tool/setup.bin");
    EXPECT_EQ(e.Message(),
              "An error occurred while accessing /home/u/.local/share/Veltrax/Freshtrack/tool/setup.bin: "
              "No space left on device.");
    SetCurrentLanguage(before);
}

TEST(TransferErrors, MessagesAreCutTo1024BytesOnACharacterBoundary)
{
    // The path is 1 + 1000 + 1 bytes plus 18 three-byte characters (54 bytes), or 1056 bytes, so
    // the message must be cut inside the multi-byte part.
    std::string longPath = "/" + std::string(1000, 'a') + "/表示表示表示表示表示表示表示表示表示";
    FileError e(EACCES, longPath);
    std::string m = e.Message();
    EXPECT_LE(m.size(), kMaxErrorMessage);
    // The lower bound allows the cut to back off to the start of a character instead of landing
    // exactly on the limit.
    EXPECT_GE(m.size(), kMaxErrorMessage - 3);
    // Ends on a whole character: the last byte is not the start or middle of a 3-byte sequence.
    EXPECT_EQ(TruncateMessage(m), m);
    // Each character is 3 bytes, so a 4-byte limit would split the second one; only the first 3
    // bytes are kept.
    EXPECT_EQ(std::string(TruncateMessage("表示", 4)), "表");

    // The ASCII response can be cut exactly at the limit. The code must survive the cut unchanged.
    InternetError i(CURLE_FTP_COULDNT_RETR_FILE, std::string(2000, 'r'));
    EXPECT_EQ(i.Message().size(), kMaxErrorMessage);
    EXPECT_EQ(i.Code(), CURLE_FTP_COULDNT_RETR_FILE);
}

} // namespace
