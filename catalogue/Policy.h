#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ft {

class CUpdateItem;

// Hours of local time in which nothing scheduled starts: from `from` up to (not including) `to`,
// across midnight when `to` is smaller ("22-06").
struct QuietHours {
    int from = 0;
    int to = 0;
    bool Contains(int hour) const { return from < to ? hour >= from && hour < to : hour >= from || hour < to; }
};

// One value of a policy in effect, with the section and file it comes from.
struct PolicySetting {
    std::string section; // "Policy" or "Policy:<RPL_ID>"
    std::string key;
    std::string value;
    std::string file;
    // "(DeferDays=7 in FILE)", the section named when it is a tool's own.
    std::string Source() const;
};

// The policy in effect for one tool (or, with no RPL_ID, for all): section Policy of the common
// settings profile, and Policy:<RPL_ID> over it for DeferDays and Unattended. Only the common
// profile is read: it is written by root and freshtrack-admins, a user's copy by the user.
struct ToolPolicy {
    std::optional<PolicySetting> deferDays;
    std::uint32_t deferDayCount = 0;
    std::optional<PolicySetting> quietHours;
    QuietHours quiet;
    std::optional<PolicySetting> unattended;
    bool unattendedOn = false;
    std::optional<PolicySetting> versionPrefix;
    // One text per value that could not be read (file, key and value): it is ignored.
    std::vector<std::string> problems;

    bool Unattended() const { return unattended && unattendedOn; }
    // Every value in effect, the common section first.
    std::vector<PolicySetting> InEffect() const;
};

ToolPolicy ReadPolicy(const std::string& commonIni, const std::string& rplId);

// The tools' sections present in the profile ("Policy:<RPL_ID>"), as their RPL_IDs.
std::vector<std::string> PolicyToolIds(const std::string& commonIni);

// Whether the local hour of `now` lies in the policy's quiet hours (false without any).
bool InQuietHours(const ToolPolicy& policy, std::int64_t now);

// The time this machine first saw an item (the tool's RPL_ID, the section and its version) as
// an update it would offer, from section FirstSeen of the state profile; recorded as `now` when
// there is none. A record that cannot be written counts as `now`, so nothing is offered early.
std::int64_t ItemFirstSeen(const std::string& stateIni, const std::string& rplId, const CUpdateItem& item,
                           std::int64_t now);
// The key of an item in section FirstSeen.
std::string FirstSeenKey(const std::string& rplId, const std::string& section, const std::string& version);
constexpr const char* kFirstSeenSection = "FirstSeen";

// What the policy makes of an item that would otherwise be offered: nothing, or the reason it
// is held back ("deferred until 2027-01-20 (DeferDays=7 in FILE)"). `firstSeen` is asked only
// when a DeferDays applies.
struct PolicyGate {
    ToolPolicy policy;
    std::string stateIni;
    std::int64_t now = 0;
};
std::optional<std::string> PolicyHoldsBack(const PolicyGate& gate, const CUpdateItem& item);

} // namespace ft
