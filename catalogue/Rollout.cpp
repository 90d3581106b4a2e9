#include "catalogue/Rollout.h"

#include <openssl/sha.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>

namespace ft {

namespace {

std::string Trimmed(const std::string& text)
{
    const auto begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos)
        return {};
    const auto end = text.find_last_not_of(" \t");
    return text.substr(begin, end - begin + 1);
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Digits with an optional fraction; no sign, no exponent, nothing a locale could change.
bool ParsePercent(const std::string& text, double& percent, std::string& why)
{
    std::size_t i = 0;
    double value = 0;
    while (i < text.size() && IsDigit(text[i]) && i < 4)
        value = value * 10 + (text[i++] - '0');
    bool ok = i > 0;
    if (ok && i < text.size() && text[i] == '.') {
        ++i;
        double scale = 0.1;
        const std::size_t fractionStart = i;
        for (; i < text.size() && IsDigit(text[i]); ++i, scale /= 10)
            value += (text[i] - '0') * scale;
        ok = i > fractionStart;
    }
    if (!ok || i != text.size()) {
        why = "\"" + text + "\" is not a percentage";
        return false;
    }
    if (value > 100) {
        why = "the share " + text + " % is above 100";
        return false;
    }
    percent = value;
    return true;
}

} // namespace

bool ParseUtcTime(const std::string& text, std::int64_t& seconds)
{
    // YYYY-MM-DDTHH:MM:SSZ exactly.
    static const char kShape[] = "dddd-dd-ddTdd:dd:ddZ";
    if (text.size() != sizeof kShape - 1)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (kShape[i] == 'd' ? !IsDigit(text[i]) : text[i] != kShape[i])
            return false;
    const auto number = [&text](std::size_t at, std::size_t length) {
        return std::atoi(text.substr(at, length).c_str());
    };
    struct tm tm {};
    tm.tm_year = number(0, 4) - 1900;
    tm.tm_mon = number(5, 2) - 1;
    tm.tm_mday = number(8, 2);
    tm.tm_hour = number(11, 2);
    tm.tm_min = number(14, 2);
    tm.tm_sec = number(17, 2);
    const struct tm asked = tm;
    const std::time_t t = timegm(&tm);
    // timegm moves a 31st of April to the 1st of May: such a moment was not meant.
    if (tm.tm_year != asked.tm_year || tm.tm_mon != asked.tm_mon || tm.tm_mday != asked.tm_mday
        || tm.tm_hour != asked.tm_hour || tm.tm_min != asked.tm_min || tm.tm_sec != asked.tm_sec)
        return false;
    seconds = static_cast<std::int64_t>(t);
    return true;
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
    plan.steps.clear();
    const std::string value = Trimmed(text);
    if (value.empty()) {
        why = "the value is empty";
        return false;
    }
    if (value.find('@') == std::string::npos) {
        RolloutStep step;
        step.always = true;
        if (!ParsePercent(value, step.percent, why))
            return false;
        plan.steps.push_back(step);
        return true;
    }
    std::size_t start = 0;
    while (start <= value.size()) {
        auto comma = value.find(',', start);
        if (comma == std::string::npos)
            comma = value.size();
        const std::string part = Trimmed(value.substr(start, comma - start));
        start = comma + 1;
        const auto at = part.find('@');
        if (at == std::string::npos) {
            why = "the step \"" + part + "\" is not PERCENT@YYYY-MM-DDTHH:MM:SSZ";
            return false;
        }
        RolloutStep step;
        if (!ParsePercent(Trimmed(part.substr(0, at)), step.percent, why))
            return false;
        const std::string when = Trimmed(part.substr(at + 1));
        if (!ParseUtcTime(when, step.at)) {
            why = "\"" + when + "\" is not a time in UTC written as YYYY-MM-DDTHH:MM:SSZ";
            return false;
        }
        if (!plan.steps.empty() && step.at <= plan.steps.back().at) {
            why = "the step at " + when + " does not come after the one at " + UtcText(plan.steps.back().at);
            return false;
        }
        plan.steps.push_back(step);
        if (comma == value.size())
            break;
    }
    return true;
}

double ShareAt(const RolloutPlan& plan, std::int64_t now, std::optional<RolloutStep>* next)
{
    double share = 0;
    if (next)
        next->reset();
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
    for (const std::string* part : {&machineId, &rplId, &section, &version}) {
        input += *part;
        input += '\0';
    }
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
    std::uint64_t n = 0;
    for (int i = 0; i < 8; ++i)
        n = (n << 8) | digest[i];
    // 2^64 as a double; n / 2^64 < 1, and the product stays below 100 (ldexp keeps it exact).
    const double place = std::ldexp(static_cast<double>(n >> 11), -53) * 100;
    return place < 100 ? place : std::nextafter(100.0, 0.0);
}

bool ReadMachineId(std::string& id, std::string& why)
{
    if (const char* given = std::getenv("FRESHTRACK_MACHINE_ID"); given && *given) {
        id = given;
        return true;
    }
    for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        std::ifstream file(path);
        std::string line;
        if (file && std::getline(file, line)) {
            line = Trimmed(line);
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
