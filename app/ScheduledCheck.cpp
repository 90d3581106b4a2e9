#include "app/ScheduledCheck.h"

#include "transfer/UpdateCheck.h"
#include "config/FreshtrackApp.h"

namespace ft {

std::uint32_t RunScheduledCheck(CFreshtrackApp& app, const std::atomic<bool>* stop, ScheduledCheckResult* checked)
{
    if (app.IsCheckDue()) {
        std::uint32_t failed = 0;
        const std::uint32_t count = CheckNow(app, stop, nullptr, &failed);
        if (checked)
            *checked = failed > 0 ? ScheduledCheckResult::CheckFailed : ScheduledCheckResult::Checked;
        return count;
    }
    if (checked)
        *checked = ScheduledCheckResult::Recounted;
    return CountAvailableUpdates(app, nullptr, nullptr, nullptr);
}

} // namespace ft
