#include "app/ScheduledCheck.h"

#include "transfer/UpdateCheck.h"
#include "config/FreshtrackApp.h"

namespace ft {

std::uint32_t RunScheduledCheck(CFreshtrackApp& app)
{
    if (app.IsCheckDue())
        return CheckNow(app);
    return CountAvailableUpdates(app, nullptr, nullptr, nullptr);
}

} // namespace ft
