#pragma once
#include "app/AutomationService.h"

#include <functional>
#include <string>

namespace ft {

class CDlgFreshtrack;
class CFreshtrackApp;

// Answers the automation object's calls (from clients on the session bus) with the wizard
// window: the counts the last check recorded, the settings dialog, the wizard, and the clients'
// hold on the program.
class CAutomationAdapter : public IAutomationTarget {
public:
    CAutomationAdapter(CFreshtrackApp& app, CDlgFreshtrack& dialog) : m_app(app), m_dialog(dialog) {}

    int UpdateCount(const std::string* key, int& available, int& mandatory) override;
    void Configure(std::function<void()> done) override;
    void UpdateForApplication(const std::string* key) override;
    void SetClientHeld(bool held) override;

private:
    CFreshtrackApp& m_app;
    CDlgFreshtrack& m_dialog;
};

} // namespace ft
