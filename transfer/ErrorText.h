#pragma once
#include "platform/LastError.h"

#include <cstdint>
#include <stdexcept>
#include <string>

namespace ft {

class IMessageBox;

// Longest error message a transfer passes on, in bytes.
constexpr std::size_t kMaxErrorMessage = 1024;

// Text for an error record: the system's or the internet layer's message for the code, "Unknown"
// when neither knows it, then ": " and the server's response when there is one.
std::string ErrorRecordText(const ErrorRecord& record);

// The calling thread's last error as text. Read it right after the failed call.
void FormatLastError(std::string& text);
// The same text in a message box titled with the application's name.
void FormatLastError(IMessageBox& box);

// An update-information file at `where` (URL or path) over the size limit `limit`.
std::string InfoFileTooLargeText(const std::string& where, std::uint64_t limit);

// The text of a fetch the user cancelled: "The download of URL was cancelled." It names no
// library text; callers tell a cancel by the flag the download hands out, not by this text.
std::string TransferCancelledText(const std::string& where);

// Cuts a message to at most `maxBytes` without splitting a character.
std::string TruncateMessage(std::string text, std::size_t maxBytes = kMaxErrorMessage);

// Raised by the internet layer; carries the failing call's code and, for FTP, the server's
// last response. A limit of the fetch that was reached gives its own text instead.
class InternetError : public std::runtime_error {
public:
    explicit InternetError(int code, std::string serverResponse = {}, std::string text = {});
    int Code() const { return m_record.code; }
    const ErrorRecord& Record() const { return m_record; }
    std::string Message() const;

private:
    ErrorRecord m_record;
    std::string m_text;
};

// Raised when a local file cannot be created, written or copied.
class FileError : public std::runtime_error {
public:
    FileError(int code, std::string path);
    int Code() const { return m_code; }
    const std::string& Path() const { return m_path; }
    std::string Message() const;

private:
    int m_code;
    std::string m_path;
};

// A fetch that failed for a reason other than the connection: the server refused the file
// (HTTP status 400 and above), or proxy authentication failed or was dismissed. It carries
// its own text and does not start the connection back-off.
class TransferFailure : public std::runtime_error {
public:
    explicit TransferFailure(const std::string& text) : std::runtime_error(text) {}
    std::string Message() const { return TruncateMessage(what()); }
};

} // namespace ft
