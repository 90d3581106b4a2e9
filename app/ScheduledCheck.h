#pragma once
#include <atomic>
#include <cstdint>

namespace ft {

class CFreshtrackApp;
class TransferContext;

// What the hourly timer does (and a wake-up or the network's return, after the spread delay):
// check every application anew when the schedule says a check is due, else count the updates
// the last check recorded. Returns the count for the tray. Once `stop` is set, no further
// application is checked. A due check that finds another check of the user's tools running is
// skipped with a line in the log, and stays due; so does a due check inside the QuietHours of
// the common policy.
// `checked`, when given, says what was done: a recount (nothing was due, or the check was
// skipped), or a check that succeeded or in which some tool's check failed.
enum class ScheduledCheckResult { Recounted, Checked, CheckFailed };
std::uint32_t RunScheduledCheck(CFreshtrackApp& app, TransferContext& transfers,
                                const std::atomic<bool>* stop = nullptr, ScheduledCheckResult* checked = nullptr);

} // namespace ft
