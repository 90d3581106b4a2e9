/*
 * Decides whether signed update information may be used and gathers what that decision rests on:
 * the trusted keys, the highest serial this user accepted, and the cap on how long a signature may
 * stay good. Keys are read by ReadRootFileValue, which opens one descriptor, checks with fstat who
 * could have written the file and reads the value from those same bytes, so the ownership it sees
 * and the key it uses come from one file. TrustedKeysFor joins the two common sources,
 * TrustedKeysForFile unions them over every registration naming one file, and
 * KeepsSignedToolSigned refuses an empty key list once a serial is on record. CheckSignedInfo
 * takes HighestAcceptedSerial's value, and the serial in its verdict is what RecordAcceptedSerial
 * stores.
 */
#include "catalogue/SignedInfo.h"

#include "config/FreshtrackApp.h"
#include "config/RegisteredApp.h"
#include "platform/IniDocument.h"
#include "platform/ProfileStore.h"
#include "platform/TextCodec.h"
#include "platform/TextCompare.h"
#include "platform/UniqueFd.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace ft {

namespace {

// Highest accepted serials live in the state profile (the user's copy, like LastCheckTime): the
// protection is per user, and a user may only lower their own.
constexpr const char* kSerialSection = CFreshtrackApp::kSignedSerialsSection;

// Only digits are accepted, with no sign or spaces, and empty text is no number. A value past
// UINT64_MAX is refused rather than wrapped: 18446744073709551615 is read, 18446744073709551616 is
// not.
bool ParseDecimal(std::string_view text, std::uint64_t& value)
{
    if (text.empty())
        return false;
    std::uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (v > (UINT64_MAX - digit) / 10)
            return false;
        v = v * 10 + digit;
    }
    value = v;
    return true;
}

// The caller has already checked the length, so at + count never passes the end of text.
bool ParseFixedDigits(std::string_view text, std::size_t at, std::size_t count, int& value)
{
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

// YYYY-MM-DDTHH:MM:SSZ exactly, a real date and time of day, as seconds since 1970 (UTC).
bool ParseUtcTime(std::string_view text, std::time_t& when)
{
    // The separators are checked first, then the six digit groups. A day past its month's end,
    // with February 29 only in leap years, is refused before timegm, which would otherwise roll it
    // into the next month.
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':'
        || text[19] != 'Z')
        return false;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!ParseFixedDigits(text, 0, 4, year) || !ParseFixedDigits(text, 5, 2, month)
        || !ParseFixedDigits(text, 8, 2, day) || !ParseFixedDigits(text, 11, 2, hour)
        || !ParseFixedDigits(text, 14, 2, minute) || !ParseFixedDigits(text, 17, 2, second))
        return false;
    if (month < 1 || month > 12 || hour > 23 || minute > 59 || second > 59)
        return false;
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int days = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
    if (day < 1 || day > days)
        return false;
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    when = ::timegm(&tm);
    return true;
}

std::string UtcText(std::time_t when)
{
    std::tm tm{};
    ::gmtime_r(&when, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

// Empty text counts as blank too.
bool IsBlank(const std::string& text)
{
    return text.find_first_not_of(" \t") == std::string::npos;
}

// A value of a profile file, read through one descriptor together with what that descriptor
// says of who may have written the file.
struct RootFileValue {
    std::string text;      // the value as the profile layer gives it; empty when absent
    bool rootOnly = false; // a regular file owned by root, neither group nor others may write
    std::string why;       // when not: "is owned by uid 1000 and has mode 0664"
};

// Files of settings are small; more than this is no settings file.
constexpr std::size_t kMaxTrustFileBytes = 16 * 1024 * 1024;

// The low twelve mode bits are written as four octal digits, with the setuid, setgid and sticky
// bits in the first digit: a file its group may write reads as "0664".
std::string ModeText(mode_t mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// False with a cause only when an existing file cannot be read; an absent file has no value.
bool ReadRootFileValue(const std::string& path, const std::string& section, const std::string& key,
                       RootFileValue& value, std::string& cause)
{
    // The value is reset first, so one left from an earlier call never stands for an absent file.
    value = RootFileValue{};
    bool link = false;
    // O_NOFOLLOW makes open fail with ELOOP when the path itself is a symbolic link. O_NONBLOCK
    // keeps a FIFO at the path from hanging the open, and the regular-file check below refuses it.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0 && errno == ELOOP) {
        // Read what it leads to, so that a key there is refused with the reason, not ignored.
        link = true;
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    }
    if (fd < 0) {
        // A missing file, or a missing folder on its path, is no error: it gives no value.
        if (errno == ENOENT || errno == ENOTDIR)
            return true;
        cause = "cannot read the file: " + std::string(std::strerror(errno));
        return false;
    }
    UniqueFd owned(fd);
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        cause = "cannot read the file: " + std::string(std::strerror(errno));
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        cause = "cannot read the file: it is not a regular file";
        return false;
    }
    // The size is checked before reading and again while reading, since the file may grow between
    // fstat and read.
    if (static_cast<std::uint64_t>(st.st_size) > kMaxTrustFileBytes) {
        cause = "cannot read the file: it is larger than " + std::to_string(kMaxTrustFileBytes) + " bytes";
        return false;
    }
    std::string content;
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        // A read cut short by a signal is retried.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            cause = "cannot read the file: " + std::string(std::strerror(errno));
            return false;
        }
        if (n == 0)
            break;
        content.append(buffer, static_cast<std::size_t>(n));
        if (content.size() > kMaxTrustFileBytes) {
            cause = "cannot read the file: it is larger than " + std::to_string(kMaxTrustFileBytes) + " bytes";
            return false;
        }
    }
    // Only the first reason is kept, tested in this order: link, then owner, then group or other
    // write bits. A root-owned file with mode 0644 leaves why empty and so counts as root only.
    if (link)
        value.why = "is a symbolic link";
    else if (st.st_uid != 0)
        value.why = "is owned by uid " + std::to_string(st.st_uid) + " and has mode " + ModeText(st.st_mode);
    else if (st.st_mode & (S_IWGRP | S_IWOTH))
        value.why = "has mode " + ModeText(st.st_mode) + ", which lets others than root write it";
    value.rootOnly = value.why.empty();
    // The same reading as the profile layer's, on the bytes of this descriptor.
    std::string diskSection, diskKey;
    // A section or key that cannot be written in CP932 cannot be in the file, so it gives no
    // value; so does a key not found in that section.
    if (!Utf8ToCp932(section, diskSection) || !Utf8ToCp932(key, diskKey))
        return true;
    const IniDocument doc(std::move(content));
    std::optional<std::string_view> found = doc.FindIn(doc.SectionIndex(diskSection), diskKey);
    if (!found)
        return true;
    std::string_view raw = *found;
    // A long value is cut to at most kMaxValueBytes, at the length Cp932PrefixLength gives, before
    // it is turned into UTF-8.
    if (raw.size() > profile::kMaxValueBytes)
        raw = raw.substr(0, Cp932PrefixLength(raw, profile::kMaxValueBytes));
    value.text = Cp932ToUtf8(raw);
    return true;
}

} // namespace

bool ParseTrustedComment(std::string_view text, TrustedComment& comment, std::string& error)
{
    // The comment is reset first, so fields absent from text read as absent rather than as those
    // of an earlier comment.
    comment = TrustedComment{};
    bool hasFile = false;
    std::size_t at = 0;
    while (at < text.size()) {
        // minisign's own comments separate fields by tabs, makers' by spaces.
        const std::size_t end = std::min(text.find_first_of(" \t", at), text.size());
        const std::string_view field = text.substr(at, end - at);
        // After the last field this passes the size by one, which ends the loop.
        at = end + 1;
        const std::size_t colon = field.find(':');
        if (field.empty() || colon == std::string_view::npos)
            continue;
        const std::string_view key = field.substr(0, colon);
        // Only the first colon splits, so a value may itself hold colons, as the expiry's time
        // does.
        const std::string_view value = field.substr(colon + 1);
        // A field given twice could be read either way; the maker must say it once.
        const auto once = [&](bool& seen) {
            // The error is set only the second time a key is seen, and the caller then returns
            // false.
            if (seen)
                error = "the trusted comment gives " + std::string(key) + ": twice";
            const bool first = !seen;
            seen = true;
            return first;
        };
        // Any other key is ignored. A missing field is no error here, because CheckSignedInfo
        // refuses a comment without file, serial or expiry.
        if (key == "file") {
            if (!once(hasFile))
                return false;
            comment.file = std::string(value);
        } else if (key == "serial") {
            if (!once(comment.hasSerial))
                return false;
            if (!ParseDecimal(value, comment.serial)) {
                error = "the trusted comment's serial \"" + std::string(value) + "\" is not a decimal number";
                return false;
            }
        } else if (key == "expires") {
            if (!once(comment.hasExpires))
                return false;
            if (!ParseUtcTime(value, comment.expires)) {
                error = "the trusted comment's expiry \"" + std::string(value)
                    + "\" is not a UTC time of the form YYYY-MM-DDTHH:MM:SSZ";
                return false;
            }
        }
    }
    return true;
}

bool TrustedKeysFor(const DataFolders& folders, const std::string& appKey, std::vector<MinisignPublicKey>& keys,
                    std::string& error)
{
    keys.clear();
    // Only the common files: what root installs must not be chosen by a process of the user.
    struct Source {
        std::string path, section, key;
    };
    // Both sources are always read, in this order. Their keys are joined in that order without
    // removing duplicates.
    const Source sources[] = {
        {folders.commonIni, "Config", "TrustedKeys"},
        {folders.commonDir + CFreshtrackApp::kAppListName, appKey, "PublicKey"},
    };
    for (const Source& source : sources) {
        const std::string where = source.key + " of section [" + source.section + "] in " + source.path;
        RootFileValue value;
        std::string cause;
        // Each failure clears keys, so false never comes with a partial list.
        if (!ReadRootFileValue(source.path, source.section, source.key, value, cause)) {
            error = where + ": " + cause;
            keys.clear();
            return false;
        }
        // The folder's group may replace the file: a key is taken only from root's own file.
        if (!IsBlank(value.text) && !value.rootOnly) {
            error = where
                + ": the key is not used, as keys are taken only from a file that root owns and only root "
                  "can write; this file "
                + value.why;
            keys.clear();
            return false;
        }
        std::vector<MinisignPublicKey> listed;
        if (!ParseMinisignKeyList(value.text, listed, cause)) {
            error = where + ": " + cause;
            keys.clear();
            return false;
        }
        keys.insert(keys.end(), listed.begin(), listed.end());
    }
    return true;
}

bool TrustedKeysForFile(const DataFolders& folders, const std::string& fileName, std::vector<MinisignPublicKey>& keys,
                        std::string& error)
{
    keys.clear();
    const std::string list = folders.commonDir + CFreshtrackApp::kAppListName;
    // No section of that name: TrustedKeys alone.
    std::vector<std::string> sections{std::string()};
    // Every section of the common list whose registration loads, and whose RPL_ID plus ".DAT"
    // equals fileName in any letter case, adds its PublicKey. A section that does not load is
    // passed over.
    for (const std::string& section : profile::SectionNames(list)) {
        CRegisteredApp record;
        if (record.LoadApp(section, list) && EqualsIgnoreAsciiCase(record.GetRplId() + ".DAT", fileName))
            sections.push_back(section);
    }
    // TrustedKeys is read again for each section, so keys are deduplicated by key id and key
    // bytes. An error from any section ends the search with false.
    for (const std::string& section : sections) {
        std::vector<MinisignPublicKey> found;
        if (!TrustedKeysFor(folders, section, found, error))
            return false;
        for (const MinisignPublicKey& key : found) {
            bool known = false;
            for (const MinisignPublicKey& k : keys)
                known = known || (k.keyId == key.keyId && k.key == key.key);
            if (!known)
                keys.push_back(key);
        }
    }
    return true;
}

bool IsTrustedKeyName(const std::string& key)
{
    // Letter case is ignored, so trustedkeys counts as TrustedKeys.
    return EqualsIgnoreAsciiCase(key, "TrustedKeys") || EqualsIgnoreAsciiCase(key, "PublicKey");
}

bool HoldsTrustedKeys(const std::string& path)
{
    // A key name counts only when its value is not blank.
    for (const std::string& section : profile::DistinctSectionNames(path))
        for (const std::string& key : profile::KeyNames(path, section))
            if (IsTrustedKeyName(key) && !IsBlank(profile::GetString(path, section, key)))
                return true;
    return false;
}

std::string OnlyRootChangesKeysText(const std::string& path, const std::string& key)
{
    const std::string rule = "trusted keys are taken only from a file that root owns and only root can write";
    // With a key, this gives the short text for that one setting; without one, it gives the longer
    // text for the whole file, saying what would fail.
    if (!key.empty())
        return "Only root can set " + key + " in " + path + ": " + rule + ".";
    return "Only root can change " + path + ": it holds trusted keys (TrustedKeys, PublicKey), and " + rule
        + "; changed by another user, its keys would be refused and every check of a signed tool would fail.";
}

std::uint32_t MaxSignatureDays(const DataFolders& folders)
{
    // The value is held unsigned, so reading it back as a signed 32-bit number sends 0 and
    // negative values to the default and keeps 1 to 2147483647. For example, a stored -5 is held
    // as 4294967291, reads back as -5, and gives 400.
    const std::uint32_t days = profile::GetInt(folders.commonIni, "Config", kMaxSignatureDaysKey, 0);
    return static_cast<std::int32_t>(days) > 0 ? days : kDefaultMaxSignatureDays;
}

std::uint64_t HighestAcceptedSerial(const DataFolders& folders, const std::string& rplId)
{
    std::uint64_t serial = 0;
    // An absent, empty, non-decimal or overflowing value reads as 0, the same as no serial
    // accepted.
    if (!ParseDecimal(profile::GetString(folders.stateIni, kSerialSection, rplId), serial))
        return 0;
    return serial;
}

bool KeepsSignedToolSigned(const DataFolders& folders, const std::string& rplId,
                           const std::vector<MinisignPublicKey>& keys, std::string& error)
{
    // With keys present, the signature check itself applies. With no serial on record, the tool
    // was never taken signed, so going on unsigned is allowed.
    if (!keys.empty())
        return true;
    const std::uint64_t serial = HighestAcceptedSerial(folders, rplId);
    if (serial == 0)
        return true;
    error = rplId + ".DAT was signed when it was last taken (serial " + std::to_string(serial)
        + "), but the common files name no trusted key for it now (TrustedKeys in " + folders.commonIni
        + ", PublicKey in " + folders.commonDir + CFreshtrackApp::kAppListName
        + "): its update information is not taken unsigned. If its maker has stopped signing it, remove " + rplId
        + " from section [" + kSerialSection + "] of " + folders.stateIni + ".";
    return false;
}

bool RecordAcceptedSerial(const DataFolders& folders, const std::string& rplId, std::uint64_t serial)
{
    // Read and written under the profile's lock: two checks at once never lower it.
    profile::Transaction state(folders.stateIni);
    std::uint64_t stored = 0;
    // A stored value equal to or above the new one is kept and nothing is written. A stored value
    // that is not a decimal number is replaced.
    if (ParseDecimal(state.GetString(kSerialSection, rplId), stored) && stored >= serial)
        return true;
    return state.WriteString(kSerialSection, rplId, std::to_string(serial)) && state.Commit();
}

SignedInfoVerdict CheckSignedInfo(std::string_view data, std::string_view signatureText, std::string_view fileName,
                                  const std::vector<MinisignPublicKey>& keys, std::uint64_t highestSerial,
                                  std::time_t now, std::uint32_t maxDays)
{
    // The checks run in a fixed order and the first one to fail gives the reason; ok stays false
    // until all of them have passed.
    SignedInfoVerdict verdict;
    if (keys.empty()) {
        verdict.reason = "no trusted key is listed";
        return verdict;
    }
    MinisignSignature signature;
    std::string cause;
    if (!ParseMinisignSignature(signatureText, signature, cause)) {
        verdict.reason = "the signature cannot be read: " + cause;
        return verdict;
    }
    // VerifyMinisign writes its own reason on failure. The trusted comment's fields are read only
    // from a signature that has verified.
    if (!VerifyMinisign(data, signature, keys, verdict.reason))
        return verdict;
    TrustedComment comment;
    if (!ParseTrustedComment(signature.trustedComment, comment, verdict.reason))
        return verdict;
    if (comment.file.empty()) {
        verdict.reason = "the signature names no file (file:)";
        return verdict;
    }
    if (!EqualsIgnoreAsciiCase(comment.file, fileName)) {
        verdict.reason = "the signature was made for " + comment.file;
        return verdict;
    }
    if (!comment.hasSerial) {
        verdict.reason = "the signature has no serial (serial:)";
        return verdict;
    }
    // A serial equal to the highest one accepted passes, so the same file may be fetched again;
    // only a lower serial is refused.
    if (comment.serial < highestSerial) {
        verdict.reason = "serial " + std::to_string(comment.serial) + " is lower than " + std::to_string(highestSerial)
            + " already accepted";
        return verdict;
    }
    if (!comment.hasExpires) {
        verdict.reason = "the signature has no expiry (expires:)";
        return verdict;
    }
    // At the exact moment of expiry the file is still accepted.
    if (now > comment.expires) {
        verdict.reason = "it expired on " + UtcText(comment.expires);
        return verdict;
    }
    // maxDays is widened to time_t before the multiply, so large values are not multiplied in 32
    // bits. The default of 400 allows 34560000 seconds.
    if (comment.expires - now > static_cast<std::time_t>(maxDays) * 86400) {
        verdict.reason = "it is valid until " + UtcText(comment.expires) + ", more than " + std::to_string(maxDays)
            + " days from now (Config " + kMaxSignatureDaysKey + ")";
        return verdict;
    }
    verdict.ok = true;
    verdict.serial = comment.serial;
    return verdict;
}

} // namespace ft
