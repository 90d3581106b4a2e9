#pragma once
// Whether a signed update-information file may be used: the signature, and what the trusted
// comment says about the file's name, its serial and how long it may be used.
#include "catalogue/Minisign.h"

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace ft {

struct DataFolders;

// The fields of a trusted comment: space-separated key:value pairs; unknown keys are ignored.
struct TrustedComment {
    std::string file;       // "file:"
    bool hasSerial = false; // "serial:<decimal>"
    std::uint64_t serial = 0;
    bool hasExpires = false; // "expires:YYYY-MM-DDTHH:MM:SSZ" (UTC)
    std::time_t expires = 0;
};

// False with a text when a known field is malformed (a serial that is no decimal, an expiry that
// is no such UTC time).
bool ParseTrustedComment(std::string_view text, TrustedComment& comment, std::string& error);

// The keys a tool's update information must be signed with: TrustedKeys of section Config of the
// common settings profile, and PublicKey of the tool's section of the common registration list
// (never a per-user copy). Empty when there are none: the tool is not signed. False with a text
// naming the setting and the file when a listed key cannot be parsed, or when a key stands in a
// file that root does not own or others than root may write (checked with fstat on the
// descriptor the key is read from): the all-users folder's group may replace its files, so it
// may change settings but not choose what is trusted, and the check fails rather than go on
// unsigned.
bool TrustedKeysFor(const DataFolders& folders, const std::string& appKey, std::vector<MinisignPublicKey>& keys,
                    std::string& error);

// The keys this machine trusts for the update-information file `fileName` (RPL_ID + ".DAT", in
// any letter case), as a check of the tools that take it would: TrustedKeys, and PublicKey of
// each tool of the common registration list whose RPL_ID names that file, each key once. False
// as TrustedKeysFor is.
bool TrustedKeysForFile(const DataFolders& folders, const std::string& fileName, std::vector<MinisignPublicKey>& keys,
                        std::string& error);

// Whether `key` names a trusted key (TrustedKeys, PublicKey), and whether the profile file at
// `path` gives one in any section. A user other than root who rewrites such a file makes it
// theirs, so the agent would refuse its keys: the tool and the settings dialog say so instead.
bool IsTrustedKeyName(const std::string& key);
bool HoldsTrustedKeys(const std::string& path);
// The text said then: only root can change `path`, or set `key` when it is not empty.
std::string OnlyRootChangesKeysText(const std::string& path, const std::string& key = {});

// The highest serial this user accepted for an RPL_ID (0 when none), and recording a new one.
// Kept in the state profile (DataFolders::stateIni, the user's copy from Vista on, like LastCheckTime),
// section SignedSerials, key RPL_ID, as a decimal. Recording never lowers the stored value.
std::uint64_t HighestAcceptedSerial(const DataFolders& folders, const std::string& rplId);
bool RecordAcceptedSerial(const DataFolders& folders, const std::string& rplId, std::uint64_t serial);

// A tool whose signed information this user has accepted before stays signed: with no trusted key
// now (`keys` empty) but an accepted serial on record, false with a text that says so and how to
// undo it. A member of the all-users folder's group may replace a common file with one that holds
// no key; this keeps that from turning a signed tool into an unsigned one for users who know it.
bool KeepsSignedToolSigned(const DataFolders& folders, const std::string& rplId,
                           const std::vector<MinisignPublicKey>& keys, std::string& error);

// How far in the future a signature's expiry may lie: MaxSignatureDays of section Config of the
// common profile, in days. 0, a negative number, no number or no key means the default, so no
// value lifts the cap; the largest value is 2147483647.
inline constexpr const char* kMaxSignatureDaysKey = "MaxSignatureDays";
inline constexpr std::uint32_t kDefaultMaxSignatureDays = 400;
std::uint32_t MaxSignatureDays(const DataFolders& folders);

struct SignedInfoVerdict {
    bool ok = false;
    std::string reason; // why it was refused, without the location (the caller adds it)
    std::uint64_t serial = 0;
};

// Decides whether `data` (the fetched "<RPL_ID>.DAT", named `fileName`) may be used, given the
// text of its ".minisig", the trusted keys, the highest serial accepted so far and the time now:
// the signature verifies with a listed key, the trusted comment's file matches `fileName`
// without regard to letter case, its serial is not lower than `highestSerial`, and it has an
// expiry that has not passed and lies at most `maxDays` days after `now` (a key that leaked
// must not sign files that stay good for ever). A comment without file, serial or expiry is
// refused. On success `serial` is the comment's serial, for RecordAcceptedSerial.
SignedInfoVerdict CheckSignedInfo(std::string_view data, std::string_view signatureText, std::string_view fileName,
                                  const std::vector<MinisignPublicKey>& keys, std::uint64_t highestSerial,
                                  std::time_t now, std::uint32_t maxDays = kDefaultMaxSignatureDays);

} // namespace ft
