#include "app/AutomationAdapter.h"

#include "app/DlgFreshtrack.h"
#include "catalogue/Retrieval.h"
#include "config/AppListFile.h"
#include "config/FreshtrackApp.h"

namespace ft {

int CAutomationAdapter::UpdateCount(const std::string* key, int& available, int& mandatory)
{
    // The reply carries the counts, so they are read here: from the registrations on disk,
    // never from the network.
    std::uint32_t a = static_cast<std::uint32_t>(available);
    std::uint32_t m = static_cast<std::uint32_t>(mandatory);
    const std::uint32_t count = CountAvailableUpdates(m_app.GetAppList(false).get(), key, &a, &m);
    available = static_cast<int>(a);
    mandatory = static_cast<int>(m);
    m_dialog.SetTrayState(count);
    return static_cast<int>(count);
}

void CAutomationAdapter::Configure(std::function<void()> done)
{
    m_dialog.Configure(std::move(done));
}

void CAutomationAdapter::UpdateForApplication(const std::string* key)
{
    if (!key) {
        m_dialog.OnUpdate();
        return;
    }
    m_dialog.RestoreFromTray();
    m_dialog.StartFolder(*key);
}

void CAutomationAdapter::SetClientHeld(bool held)
{
    m_dialog.SetClientHeld(held);
}

} // namespace ft
