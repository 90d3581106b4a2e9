/*
 * Asks for proxy credentials in a modal Qt dialog that runs on the object's own thread. A call on
 * that thread shows the dialog at once. A call from any other thread puts the question in a shared
 * Request, hands a closure to QueueCall and then waits on the request's condition variable,
 * checking every 100 ms. Abandon lets such waiting threads give up, and the closure then shows
 * nothing if it has not started.
 */
#include "gui/CredentialDialog.h"

#include "gui/QueuedCall.h"

#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QThread>
#include <QWidget>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace ft {

// The waiter and the closure both hold this through a shared_ptr, so it outlives whichever side
// finishes last; answered, abandoned and the results are written under mutex.
struct QtCredentialPrompt::Request {
    std::mutex mutex;
    std::condition_variable done;
    bool answered = false;
    bool abandoned = false;
    bool ok = false;
    std::string proxy;
    std::string user;
    std::string password;
};

QtCredentialPrompt::QtCredentialPrompt(QWidget* owner) : m_owner(owner) {}

QtCredentialPrompt::~QtCredentialPrompt() = default;

void QtCredentialPrompt::Abandon(bool abandon)
{
    m_abandon = abandon;
}

bool QtCredentialPrompt::Ask(QWidget* owner, const std::string& proxy, std::string& user, std::string& password)
{
    QDialog dialog(owner);
    dialog.setWindowTitle(QStringLiteral("Proxy authentication"));
    auto* form = new QFormLayout(&dialog);
    form->addRow(new QLabel(QStringLiteral("The proxy %1 asks for a user name and password.")
                                .arg(QString::fromStdString(proxy))
                                .toHtmlEscaped()));
    auto* userEdit = new QLineEdit(QString::fromStdString(user));
    auto* passwordEdit = new QLineEdit;
    passwordEdit->setEchoMode(QLineEdit::Password);
    form->addRow(QStringLiteral("User name:"), userEdit);
    form->addRow(QStringLiteral("Password:"), passwordEdit);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    form->addRow(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    user = userEdit->text().toStdString();
    password = passwordEdit->text().toStdString();
    return true;
}

bool QtCredentialPrompt::AskProxyCredentials(const std::string& proxy, std::string& user, std::string& password)
{
    if (QThread::currentThread() == thread())
        return Ask(m_owner, proxy, user, password);
    // An abandon already in force returns false before anything is queued.
    if (m_abandon)
        return false;
    auto request = std::make_shared<Request>();
    request->proxy = proxy;
    request->user = user;
    // QPointer becomes null if the owner widget is destroyed before the closure runs, and the
    // dialog then opens without a parent.
    QPointer<QWidget> owner(m_owner);
    QueueCall(this, [request, owner] {
        {
            std::lock_guard lock(request->mutex);
            if (request->abandoned)
                return;
        }
        // The dialog works on copies so the mutex is not held during exec; the waiter can then
        // still take the lock and return when abandoned.
        std::string u = request->user;
        std::string p;
        const bool ok = Ask(owner.data(), request->proxy, u, p);
        std::lock_guard lock(request->mutex);
        request->ok = ok;
        request->user = std::move(u);
        request->password = std::move(p);
        request->answered = true;
        request->done.notify_all();
    });
    std::unique_lock lock(request->mutex);
    while (!request->answered) {
        // Setting abandoned under the lock keeps a closure that has not yet started from opening
        // the dialog; one already showing it still runs, but its answer is ignored.
        if (m_abandon) {
            request->abandoned = true;
            return false;
        }
        request->done.wait_for(lock, std::chrono::milliseconds(100));
    }
    if (!request->ok)
        return false;
    user = request->user;
    password = request->password;
    return true;
}

} // namespace ft
