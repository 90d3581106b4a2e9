#pragma once
#include "catalogue/Retrieval.h"
#include "transfer/CheckLock.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace ft {

class TransferContext;
class UserLog;

// Checks one registered application (its key is its installation folder) and records the
// counts in FRC.DAT. 0 and no change for an unknown or disabled application. A fetch or a
// record of the counts that failed is marked in `outcome` with a text naming the URL or path
// and the cause; `message` stays what the pages show.
//
// A tool with trusted keys (TrustedKeysFor) takes only update information signed with one of
// them: a signature refused fails the check with its text, nothing is offered and the counts
// recorded are 0; an accepted serial is recorded once the check has succeeded.
//
// Each check of a registered, enabled application appends one line to the user's log (`log`,
// or a log of the call's own): "check" with "N updates offered", "failure" with the text, or
// for a download the user cancelled "check" with the text that says so, under the tool's
// display name (its key when it has none) and the URL or path.
//
// Checks of one user's tools take turns (CheckLock): while another check holds the lock this
// one waits, after a "waiting" line in the log; a cancel of the application's transfers (or the
// stop of the worker) that ends the wait returns 0 with nothing fetched or recorded and the
// outcome marked cancelled (CheckLock::CancelledText).
std::uint32_t CheckApplication(TransferContext& transfers, const std::string& key, UpdateItemList* list,
                               std::string* message, std::vector<SectionVerdict>* verdicts = nullptr,
                               CheckOutcome* outcome = nullptr, UserLog* log = nullptr);

// A write that failed: the file's path and the cause.
struct WriteFailure {
    std::string path;
    std::string cause;
};

// What a check of every application does first: records the check time and, from Vista on,
// brings the user's copies in line with the common files and reloads the registrations. A
// write that fails is logged as a failure with the file's path and the cause ("cannot record
// the check time: ...", "cannot copy the common registrations and settings: ...") and, when
// `failures` is given, handed out there too.
void BeginCheckOfAll(TransferContext& transfers, UserLog& log, std::vector<WriteFailure>* failures = nullptr);

// Checks every registered application; records the check time first. Once `stop` is set, no
// further application is checked. A check time or reconciliation that cannot be written is
// logged as a failure with the file's path and the cause; each check is logged as above.
//
// The whole run holds the lock of the user's checks. While another check holds it, a run that
// waits (`whenBusy`) does so until it is free or stopped, a run that does not is skipped; either
// way a line in the log says so, and a run that did not check returns the counts the last check
// recorded and records no check time, so that a scheduled check stays due.
// `failed`, when given, gets the number of tools whose check failed (cancelled ones aside).
std::uint32_t CheckNow(TransferContext& transfers, const std::atomic<bool>* stop = nullptr, UserLog* log = nullptr,
                       WhenChecksBusy whenBusy = WhenChecksBusy::Wait, std::uint32_t* failed = nullptr);

} // namespace ft
