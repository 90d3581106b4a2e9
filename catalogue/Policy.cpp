/*
 * Reads the administrators' policy from the common settings profile and applies it to items that
 * would otherwise be offered. ReadPolicy reads section Policy, then Policy:<RPL_ID>, through one
 * Reader that records each unreadable value in the policy's problems. Each setting is kept as a
 * PolicySetting so that messages can name where it came from. PolicyHoldsBack checks VersionPrefix
 * first, then DeferDays. DeferDays counts from a FirstSeen time kept in the state profile, and
 * InQuietHours tests the local hour against QuietHours.
 */
#include "catalogue/Policy.h"

#include "catalogue/UpdateItem.h"
#include "platform/ProfileStore.h"
#include "platform/TextCompare.h"

#include <ctime>

namespace ft {

namespace {

constexpr const char* kPolicySection = "Policy";
constexpr const char* kToolPrefix = "Policy:";
// Ten years of days. Four digits in ReadDays already keep the number below 10000 before this bound
// is checked.
constexpr std::uint32_t kMaxDeferDays = 3650;

// "0007" reads as 7, while "3651" and "-1" fail. `days` is written only on success, so a value
// from an earlier section stays in force.
bool ReadDays(const std::string& text, std::uint32_t& days)
{
    if (text.empty() || text.size() > 4)
        return false;
    std::uint32_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        n = n * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (n > kMaxDeferDays)
        return false;
    days = n;
    return true;
}

// "7" and "07" both read as 7, and "24" fails.
bool ReadHour(const std::string& text, int& hour)
{
    if (text.empty() || text.size() > 2)
        return false;
    hour = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        hour = hour * 10 + (c - '0');
    }
    return hour <= 23;
}

// "HH-HH": two different hours of the day.
bool ReadQuietHours(const std::string& text, QuietHours& quiet)
{
    // The text is split at the first dash: "22-06" gives 22 and 6. "7-7" fails because Contains
    // would then match every hour.
    const auto dash = text.find('-');
    if (dash == std::string::npos)
        return false;
    return ReadHour(text.substr(0, dash), quiet.from) && ReadHour(text.substr(dash + 1), quiet.to)
        && quiet.from != quiet.to;
}

// Only exactly "0" or "1" is taken. "yes" and " 1" are rejected.
bool ReadSwitch(const std::string& text, bool& on)
{
    if (text != "0" && text != "1")
        return false;
    on = text == "1";
    return true;
}

// Holds the file name and the policy by reference, so both must outlive the Reader. ReadPolicy
// keeps them alive for the whole read.
class Reader {
public:
    Reader(const std::string& file, ToolPolicy& policy) : m_file(file), m_policy(policy) {}

    // The value of a present key, or nothing; an empty value counts as absent.
    std::optional<PolicySetting> Get(const std::string& section, const std::string& key) const
    {
        // An absent key reads as the default; a marker no value can hold tells them apart.
        static const std::string kAbsent("\x01");
        std::string value = profile::GetString(m_file, section, key, kAbsent);
        // "Key=" with nothing after it is treated as if the key were not there.
        if (value == kAbsent || value.empty())
            return std::nullopt;
        return PolicySetting{section, key, value, m_file};
    }
    void Bad(const PolicySetting& s, const char* expected)
    {
        m_policy.problems.push_back(s.file + ": [" + s.section + "] " + s.key + "=" + s.value + " cannot be read ("
                                    + expected + "); ignored");
    }

private:
    const std::string& m_file;
    ToolPolicy& m_policy;
};

// DeferDays and Unattended are read from both sections, and QuietHours only from the common one.
// VersionPrefix is read only from a tool's section. A later section's valid value replaces an
// earlier one.
void ReadSection(Reader& reader, ToolPolicy& policy, const std::string& section, bool common)
{
    if (auto s = reader.Get(section, "DeferDays")) {
        if (ReadDays(s->value, policy.deferDayCount))
            policy.deferDays = s;
        else
            reader.Bad(*s, "a number of days from 0 to 3650");
    }
    if (auto s = reader.Get(section, "Unattended")) {
        if (ReadSwitch(s->value, policy.unattendedOn))
            policy.unattended = s;
        else
            reader.Bad(*s, "0 or 1");
    }
    if (common) {
        if (auto s = reader.Get(section, "QuietHours")) {
            if (ReadQuietHours(s->value, policy.quiet))
                policy.quietHours = s;
            else
                reader.Bad(*s, "HH-HH, two different hours from 0 to 23");
        }
    } else if (auto s = reader.Get(section, "VersionPrefix")) {
        // The prefix is taken as written, with no check on its form.
        policy.versionPrefix = s;
    }
}

std::string LocalDateText(std::int64_t seconds)
{
    const std::time_t when = static_cast<std::time_t>(seconds);
    struct tm parts {};
    char text[32] = "";
    // If the time cannot be converted, the text stays empty.
    if (localtime_r(&when, &parts))
        std::strftime(text, sizeof text, "%Y-%m-%d", &parts);
    return text;
}

// '=' would end the key and '%' is the escape itself.
std::string KeyPart(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '%')
            out += "%25";
        else if (c == '=')
            out += "%3D";
        else
            out += c;
    }
    return out;
}

} // namespace

// DeferDays=7 from Policy:abc gives "(DeferDays=7 in [Policy:abc] of FILE)". From Policy itself,
// only the file is named.
std::string PolicySetting::Source() const
{
    std::string where = section == kPolicySection ? file : "[" + section + "] of " + file;
    return "(" + key + "=" + value + " in " + where + ")";
}

std::vector<PolicySetting> ToolPolicy::InEffect() const
{
    std::vector<PolicySetting> all;
    for (const auto* s : {&quietHours, &deferDays, &unattended, &versionPrefix})
        if (*s)
            all.push_back(**s);
    return all;
}

// With an empty rplId only the common section counts. Otherwise the tool's section is read second,
// so its DeferDays and Unattended win.
ToolPolicy ReadPolicy(const std::string& commonIni, const std::string& rplId)
{
    ToolPolicy policy;
    Reader reader(commonIni, policy);
    ReadSection(reader, policy, kPolicySection, true);
    if (!rplId.empty())
        ReadSection(reader, policy, kToolPrefix + rplId, false);
    return policy;
}

std::vector<std::string> PolicyToolIds(const std::string& commonIni)
{
    std::vector<std::string> ids;
    const std::string prefix = kToolPrefix;
    // The prefix is compared ignoring case, and the id keeps the file's spelling. The size test
    // skips a bare "Policy:".
    for (const std::string& section : profile::DistinctSectionNames(commonIni))
        if (section.size() > prefix.size()
            && EqualsIgnoreCaseMb(std::string_view(section).substr(0, prefix.size()), prefix))
            ids.push_back(section.substr(prefix.size()));
    return ids;
}

bool InQuietHours(const ToolPolicy& policy, std::int64_t now)
{
    if (!policy.quietHours)
        return false;
    const std::time_t when = static_cast<std::time_t>(now);
    struct tm parts {};
    // An hour that cannot be converted counts as outside quiet hours.
    if (!localtime_r(&when, &parts))
        return false;
    return policy.quiet.Contains(parts.tm_hour);
}

std::string FirstSeenKey(const std::string& rplId, const std::string& section, const std::string& version)
{
    // The three parts are joined with ':', and KeyPart leaves ':' unescaped.
    return KeyPart(rplId) + ":" + KeyPart(section) + ":" + KeyPart(version);
}

std::int64_t ItemFirstSeen(const std::string& stateIni, const std::string& rplId, const CUpdateItem& item,
                           std::int64_t now)
{
    const std::string key = FirstSeenKey(rplId, item.GetSection(), item.GetVersion());
    const std::string text = profile::GetString(stateIni, kFirstSeenSection, key);
    std::int64_t seconds = 0;
    // At most 18 digits, so that `seconds` cannot overflow a 64-bit integer, whose largest value
    // has 19.
    bool sound = !text.empty() && text.size() <= 18;
    for (char c : text) {
        if (c < '0' || c > '9') {
            sound = false;
            break;
        }
        seconds = seconds * 10 + (c - '0');
    }
    // A time in the future (a clock set back) is taken as now rather than deferring for ever.
    if (sound && seconds <= now)
        return seconds;
    // A missing, malformed or future record is replaced by `now`, which later checks read back.
    profile::WriteString(stateIni, kFirstSeenSection, key, std::to_string(now));
    return now;
}

std::optional<std::string> PolicyHoldsBack(const PolicyGate& gate, const CUpdateItem& item)
{
    const ToolPolicy& p = gate.policy;
    // Only the first prefix-length characters are compared. Prefix "2." offers "2.4" and holds
    // back "10.1", and a version shorter than the prefix never matches.
    if (p.versionPrefix && item.GetVersion().compare(0, p.versionPrefix->value.size(), p.versionPrefix->value) != 0)
        return "version " + item.GetVersion() + " does not start with " + p.versionPrefix->value + " "
            + p.versionPrefix->Source();
    // DeferDays=0 holds nothing back and writes no record.
    if (p.deferDays && p.deferDayCount > 0) {
        // DeferDays=7 with a first sighting at T gives T+604800. The item is held back until `now`
        // reaches that time.
        const std::int64_t due = ItemFirstSeen(gate.stateIni, item.GetRplId(), item, gate.now)
            + static_cast<std::int64_t>(p.deferDayCount) * 86400;
        if (gate.now < due)
            return "deferred until " + LocalDateText(due) + " " + p.deferDays->Source();
    }
    // Without DeferDays nothing is recorded: a durable write for each item offered would make a
    // check of a large file many times slower; a DeferDays set later counts from the next check.
    return std::nullopt;
}

} // namespace ft
