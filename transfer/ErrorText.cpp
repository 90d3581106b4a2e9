/*
 * Turns error records and the two exception types into text for the user. ErrorRecordText chooses
 * the system description or the curl message by the record's domain, falls back to the
 * unknown-error text, and appends the server's reply. FormatLastError applies it to the thread's
 * last error. InternetError and FileError build their messages from the same parts, and every
 * message passes through TruncateMessage.
 */
#include "transfer/ErrorText.h"
#include "resources/ResourceIds.h"

#include "config/TransferSnapshot.h"
#include "platform/MessageBox.h"
#include "platform/TextCodec.h"
#include "resources/StringFormat.h"
#include "resources/StringTable.h"

#include <cstring>
#include <curl/curl.h>

namespace ft {

namespace {

constexpr const char* kAppName = "Freshtrack";

std::string InternetMessage(int code)
{
    // Codes outside curl's range have no message; the empty result makes ErrorRecordText fall back
    // to the unknown-error text.
    if (code < 0 || code >= static_cast<int>(CURL_LAST))
        return {};
    return curl_easy_strerror(static_cast<CURLcode>(code));
}

} // namespace

std::string ErrorRecordText(const ErrorRecord& record)
{
    std::string text =
        record.domain == ErrorDomain::System ? SystemErrorDescription(record.code) : InternetMessage(record.code);
    if (text.empty())
        text = LoadString(ids::kUnknownError);
    // The reply keeps its inner line breaks; the one that ends it adds nothing to a message.
    std::string response = record.serverResponse;
    // For example, a reply of "550 No such file\r\n" is appended as ": 550 No such file".
    while (!response.empty() && (response.back() == '\r' || response.back() == '\n'))
        response.pop_back();
    if (!response.empty())
        text += ": " + response;
    return text;
}

void FormatLastError(std::string& text)
{
    // Copy first: nothing below may change what the failed call left.
    ErrorRecord record = GetLastErrorRecord();
    text = ErrorRecordText(record);
}

void FormatLastError(IMessageBox& box)
{
    std::string text;
    FormatLastError(text);
    box.Show(text, kAppName, kMbOk);
}

std::string InfoFileTooLargeText(const std::string& where, std::uint64_t limit)
{
    // The limit is given in decimal bytes, with the key of the setting that sets it.
    return FormatString(ids::kInfoTooLarge, where.c_str(), std::to_string(limit).c_str(), kMaxInfoFileSizeKey);
}

std::string TransferCancelledText(const std::string& where)
{
    return FormatString(ids::kTransferCancelled, where.c_str());
}

std::string TruncateMessage(std::string text, std::size_t maxBytes)
{
    text.resize(Utf8PrefixLength(text, maxBytes));
    return text;
}

InternetError::InternetError(int code, std::string serverResponse, std::string text)
    : std::runtime_error("internet error"), m_record{ErrorDomain::Internet, code, std::move(serverResponse)},
      m_text(std::move(text))
{
}

std::string InternetError::Message() const
{
    // A text given at construction, such as a reached fetch limit, takes the place of the code's
    // description.
    return TruncateMessage(m_text.empty() ? ErrorRecordText(m_record) : m_text);
}

FileError::FileError(int code, std::string path)
    : std::runtime_error("file error"), m_code(code), m_path(std::move(path))
{
}

std::string FileError::Message() const
{
    std::string reason = SystemErrorDescription(m_code);
    // A code the system cannot describe still gets a reason, so the message never ends in an empty
    // cause.
    if (reason.empty())
        reason = LoadString(ids::kUnknownError);
    return TruncateMessage(FormatString(ids::kFileAccessError, m_path.c_str(), reason.c_str()));
}

} // namespace ft
