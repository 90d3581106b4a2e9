#include "app/ScheduledCheck.h"

#include "transfer/UpdateCheck.h"
#include "config/FreshtrackApp.h"

namespace ft {

std::uint32_t RunScheduledCheck(CFreshtrackApp& app, const std::atomic<bool>* stop)
{
    // A check the user asked for (or freshtrack-tool) running meanwhile covers the tools; this
    // one stays due and runs at its next turn.
    if (app.IsCheckDue())
        return CheckNow(app, stop, nullptr, WhenChecksBusy::Skip);
    return CountAvailableUpdates(app, nullptr, nullptr, nullptr);
}

} // namespace ft
