#include "app/ScheduledCheck.h"

#include "transfer/UpdateCheck.h"
#include "config/FreshtrackApp.h"

namespace ft {

std::uint32_t RunScheduledCheck(CFreshtrackApp& app, const std::atomic<bool>* stop)
{
    if (app.IsCheckDue())
        return CheckNow(app, stop);
    return CountAvailableUpdates(app, nullptr, nullptr, nullptr);
}

} // namespace ft
