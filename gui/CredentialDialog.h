#pragma once
#include "platform/CredentialPrompt.h"

#include <QObject>
#include <atomic>
#include <memory>

class QWidget;

namespace ft {

// Asks for the proxy's user name and password in a modal dialog on the user-interface thread.
// A transfer thread waits for the answer; while the dialog winds the wizard down (Abandon),
// waiting threads get "dismissed" at once so that nobody waits on a thread that waits on them.
class QtCredentialPrompt : public QObject, public ICredentialPrompt {
public:
    explicit QtCredentialPrompt(QWidget* owner);
    ~QtCredentialPrompt() override;

    bool AskProxyCredentials(const std::string& proxy, std::string& user, std::string& password) override;
    void Abandon(bool abandon);

    // The dialog itself, on the calling (UI) thread.
    static bool Ask(QWidget* owner, const std::string& proxy, std::string& user, std::string& password);

private:
    struct Request;
    QWidget* m_owner;
    std::atomic<bool> m_abandon{false};
};

} // namespace ft
