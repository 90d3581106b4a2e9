/*
 * Reads Rollout values into dated share steps, finds the share in force at a given moment, and
 * gives each machine a fixed place in [0, 100) per release so the two can be compared.
 * ParseRollout builds a RolloutPlan whose steps rise strictly in time, and ShareAt walks those
 * steps in order up to now. MachinePlace hashes the id from ReadMachineId together with the
 * release's names. UtcText and ShareText write times and shares back in the forms the parser
 * reads, for messages. The only state kept between calls is the hash algorithm and the per-thread
 * context in MachinePlace.
 */
#include "catalogue/Rollout.h"

#include <openssl/evp.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <string_view>

namespace ft {

namespace {

// Only spaces and tabs are cut; a newline or other whitespace stays, and a number or time that
// keeps it then fails to parse.
std::string_view Trimmed(std::string_view text)
{
    const auto begin = text.find_first_not_of(" \t");
    if (begin == std::string_view::npos)
        return {};
    const auto end = text.find_last_not_of(" \t");
    return text.substr(begin, end - begin + 1);
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Digits with an optional fraction; no sign, no exponent, nothing a locale could change.
bool ParsePercent(std::string_view text, double& percent, std::string& why)
{
    std::size_t i = 0;
    double value = 0;
    // At most four integer digits are read. "12345" stops early and fails below as not a
    // percentage, while "1000" is read whole and refused as above 100.
    while (i < text.size() && IsDigit(text[i]) && i < 4)
        value = value * 10 + (text[i++] - '0');
    bool ok = i > 0;
    // A fraction needs a digit before the point and at least one after it, so ".5" and "5." both
    // fail.
    if (ok && i < text.size() && text[i] == '.') {
        ++i;
        double scale = 0.1;
        const std::size_t fractionStart = i;
        for (; i < text.size() && IsDigit(text[i]); ++i, scale /= 10)
            value += (text[i] - '0') * scale;
        ok = i > fractionStart;
    }
    // Anything left over, such as a sign, a % or a second point, makes the whole text no
    // percentage.
    if (!ok || i != text.size()) {
        why = "\"" + std::string(text) + "\" is not a percentage";
        return false;
    }
    if (value > 100) {
        why = "the share " + std::string(text) + " % is above 100";
        return false;
    }
    percent = value;
    return true;
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
    // Counting years from March puts the leap day last, so the day of the year needs no leap test.
    // Example 1970-01-01: y becomes 1969, era 4, yoe 369, doy 306, doe 135080, and 4 * 146097 +
    // 135080 - 719468 gives 0.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool ParseUtcTime(std::string_view text, std::int64_t& seconds)
{
    // YYYY-MM-DDTHH:MM:SSZ exactly.
    static constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:ddZ";
    if (text.size() != kShape.size())
        return false;
    // Each d must be a digit and every other character must match exactly, so the number lambda
    // below only ever sees digits.
    for (std::size_t i = 0; i < text.size(); ++i)
        if (kShape[i] == 'd' ? !IsDigit(text[i]) : text[i] != kShape[i])
            return false;
    const auto number = [text](std::size_t at, std::size_t length) {
        unsigned n = 0;
        for (std::size_t i = at; i < at + length; ++i)
            n = n * 10 + static_cast<unsigned>(text[i] - '0');
        return n;
    };
    const unsigned year = number(0, 4), month = number(5, 2), day = number(8, 2);
    const unsigned hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // A 31st of April or a 25th hour is no moment anyone meant.
    if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1] + (month == 2 && leap ? 1 : 0) || hour > 23
        || minute > 59 || second > 59)
        return false;
    // Example: 2000-03-01T00:00:00Z is 11017 days after 1970-01-01, so 951868800 seconds.
    seconds = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    return true;
}

} // namespace

bool ParseUtcTime(const std::string& text, std::int64_t& seconds)
{
    return ParseUtcTime(std::string_view(text), seconds);
}

std::string UtcText(std::int64_t seconds)
{
    const auto t = static_cast<std::time_t>(seconds);
    struct tm tm {};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

std::string ShareText(double percent)
{
    char text[32];
    // The share is printed with two decimals, then trailing zeros and a bare point are dropped: 25
    // prints "25.00" and becomes "25", 12.5 becomes "12.5", and 0 becomes "0".
    std::snprintf(text, sizeof text, "%.2f", percent);
    std::string s = text;
    while (s.back() == '0')
        s.pop_back();
    if (s.back() == '.')
        s.pop_back();
    return s;
}

bool ParseRollout(const std::string& text, RolloutPlan& plan, std::string& why)
{
    // Steps are cleared first; on failure the plan holds the steps read before the one that
    // failed.
    plan.steps.clear();
    const std::string_view value = Trimmed(text);
    if (value.empty()) {
        why = "the value is empty";
        return false;
    }
    // Without any @ the whole value is one plain share, so "10,20" fails as not a percentage. With
    // an @ anywhere, every comma-separated part must be a dated step.
    if (value.find('@') == std::string_view::npos) {
        RolloutStep step;
        step.always = true;
        if (!ParsePercent(value, step.percent, why))
            return false;
        plan.steps.push_back(step);
        return true;
    }
    std::size_t start = 0;
    for (;;) {
        auto comma = value.find(',', start);
        if (comma == std::string_view::npos)
            comma = value.size();
        const std::string_view part = Trimmed(value.substr(start, comma - start));
        const auto at = part.find('@');
        // An empty part, as after a trailing comma, has no @ and fails here.
        if (at == std::string_view::npos) {
            why = "the step \"" + std::string(part) + "\" is not PERCENT@YYYY-MM-DDTHH:MM:SSZ";
            return false;
        }
        RolloutStep step;
        if (!ParsePercent(Trimmed(part.substr(0, at)), step.percent, why))
            return false;
        const std::string_view when = Trimmed(part.substr(at + 1));
        if (!ParseUtcTime(when, step.at)) {
            why = "\"" + std::string(when) + "\" is not a time in UTC written as YYYY-MM-DDTHH:MM:SSZ";
            return false;
        }
        // Equal times count as out of order too. Each step is compared only with the one before
        // it, which suffices because that one was already checked against its own predecessor.
        if (!plan.steps.empty() && step.at <= plan.steps.back().at) {
            why =
                "the step at " + std::string(when) + " does not come after the one at " + UtcText(plan.steps.back().at);
            return false;
        }
        plan.steps.push_back(step);
        if (comma == value.size())
            break;
        start = comma + 1;
    }
    return true;
}

double ShareAt(const RolloutPlan& plan, std::int64_t now, std::optional<RolloutStep>* next)
{
    double share = 0;
    if (next)
        next->reset();
    // Steps rise in time, so the first step still ahead of now ends the walk. Example
    // "10@T1,50@T2" with T1 <= now < T2 gives 10, with next set to 50@T2; before T1 it gives 0,
    // with next set to 10@T1. A plain share is always in force.
    for (const RolloutStep& step : plan.steps) {
        if (step.always || step.at <= now) {
            share = step.percent;
            continue;
        }
        if (next)
            *next = step;
        break;
    }
    return share;
}

double MachinePlace(const std::string& machineId, const std::string& rplId, const std::string& section,
                    const std::string& version)
{
    std::string input;
    input.reserve(machineId.size() + rplId.size() + section.size() + version.size() + 4);
    // Each part ends in a NUL byte so that parts cannot run into each other: ("ab", "c") and ("a",
    // "bc") hash differently.
    for (const std::string* part : {&machineId, &rplId, &section, &version}) {
        input += *part;
        input += '\0';
    }
    // Fetched once, and one context per thread: looking the algorithm up and making a context
    // cost more than hashing these few bytes, for each of thousands of items.
    static EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    thread_local const std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    unsigned char digest[EVP_MAX_MD_SIZE];
    if (!sha256 || !context || !EVP_DigestInit_ex2(context.get(), sha256, nullptr)
        || !EVP_DigestUpdate(context.get(), input.data(), input.size())
        || !EVP_DigestFinal_ex(context.get(), digest, nullptr))
        return std::nextafter(100.0, 0.0); // no hash, no place: only a share of 100 reaches it
    std::uint64_t n = 0;
    // The first 8 digest bytes are taken, most significant first.
    for (int i = 0; i < 8; ++i)
        n = (n << 8) | digest[i];
    // 2^64 as a double; n / 2^64 < 1, and the product stays below 100 (ldexp keeps it exact).
    const double place = std::ldexp(static_cast<double>(n >> 11), -53) * 100;
    // Multiplying by 100 can round up to exactly 100, so the result is held to the largest double
    // below 100. This keeps a machine below a share of 100 in every case.
    return place < 100 ? place : std::nextafter(100.0, 0.0);
}

bool ReadMachineId(std::string& id, std::string& why)
{
    // A non-empty FRESHTRACK_MACHINE_ID wins over both files; an empty one is ignored.
    if (const char* given = std::getenv("FRESHTRACK_MACHINE_ID"); given && *given) {
        id = given;
        return true;
    }
    for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        std::ifstream file(path);
        std::string line;
        // Only the first line counts. A file that is missing, cannot be read or is blank on that
        // line passes on to the next path.
        if (file && std::getline(file, line)) {
            line = std::string(Trimmed(line));
            if (!line.empty()) {
                id = line;
                return true;
            }
        }
    }
    why = "this machine has no id (neither /etc/machine-id nor /var/lib/dbus/machine-id can be read)";
    return false;
}

} // namespace ft
