#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ft {

// One step of a staged rollout: from `at` (seconds since 1970, UTC) the update is offered to
// `percent` of machines. A plain share is one step that has always been in force.
struct RolloutStep {
    double percent = 0;
    std::int64_t at = 0;
    bool always = false; // a plain share: no time
};

// A Rollout value read: one share ("25", "12.5") or steps "PERCENT@YYYY-MM-DDTHH:MM:SSZ"
// separated by commas, times in strictly rising order.
struct RolloutPlan {
    std::vector<RolloutStep> steps;
};

// False with a reason when the value cannot be read: a share that is no number or outside
// 0..100, a time not written as YYYY-MM-DDTHH:MM:SSZ or not a real moment, steps out of order.
bool ParseRollout(const std::string& text, RolloutPlan& plan, std::string& why);

// The share in force at `now`: that of the last step whose time has come, 0 before the first
// step. `next`, when given, gets the step that comes after now, if any.
double ShareAt(const RolloutPlan& plan, std::int64_t now, std::optional<RolloutStep>* next = nullptr);

// This machine's place for one release, in [0, 100): the first 8 bytes of SHA-256 over the
// machine id, the RPL_ID, the item's section name and its Version, each followed by a NUL
// byte, read as a big-endian number and scaled. The update is offered when the place is below
// the share, so a machine offered at one share is offered at every higher share.
double MachinePlace(const std::string& machineId, const std::string& rplId, const std::string& section,
                    const std::string& version);

// The id the places are computed from: FRESHTRACK_MACHINE_ID when set, else the first line of
// /etc/machine-id, else of /var/lib/dbus/machine-id. False with the reason when there is none.
bool ReadMachineId(std::string& id, std::string& why);

// "25", "12.5", "0.25": a share as people write it (at most two decimals).
std::string ShareText(double percent);
// "2027-01-11T00:00:00Z".
std::string UtcText(std::int64_t seconds);
// Reads "YYYY-MM-DDTHH:MM:SSZ" (UTC) strictly; false for anything else or a moment that does
// not exist (a 31st of April).
bool ParseUtcTime(const std::string& text, std::int64_t& seconds);

} // namespace ft
