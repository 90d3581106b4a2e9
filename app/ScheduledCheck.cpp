#include "app/ScheduledCheck.h"

#include "catalogue/Policy.h"
#include "config/AppListFile.h"
#include "config/FreshtrackApp.h"
#include "transfer/UpdateCheck.h"

namespace ft {

std::uint32_t RunScheduledCheck(CFreshtrackApp& app, TransferContext& transfers, const std::atomic<bool>* stop,
                                ScheduledCheckResult* checked)
{
    // A check the user asked for (or freshtrack-tool) running meanwhile covers the tools; this
    // one stays due and runs at its next turn.
    // Inside the machine's quiet hours nothing scheduled starts; the check stays due and runs
    // at the first turn after them.
    if (app.IsCheckDue() && !InQuietHours(ReadPolicy(app.GetCommonIni(), {}), app.Now())) {
        std::uint32_t failed = 0;
        const std::uint32_t count = CheckNow(transfers, stop, nullptr, WhenChecksBusy::Skip, &failed);
        if (checked) {
            // A skipped check recorded no check time: it is still due, and nothing was checked.
            if (app.IsCheckDue())
                *checked = ScheduledCheckResult::Recounted;
            else
                *checked = failed > 0 ? ScheduledCheckResult::CheckFailed : ScheduledCheckResult::Checked;
        }
        return count;
    }
    if (checked)
        *checked = ScheduledCheckResult::Recounted;
    return CountAvailableUpdates(app.GetAppList(false).get(), nullptr, nullptr, nullptr);
}

} // namespace ft
