#pragma once
#include "config/DataFolders.h"
#include "config/TransferSettings.h"
#include "config/TransferSnapshot.h"
#include "transfer/TransferRegistry.h"

#include <cstdint>
#include <functional>
#include <mutex>

namespace ft {

class ICredentialPrompt;
class IMessageBox;

// What checks and downloads reach besides their arguments: the registry of running transfers
// (cancel, progress, back-off), the settings as each transfer starts, the tick source and
// clock, and who asks the user for proxy credentials or shows a message. One per process, made
// over the application object's settings; tests make their own.
class TransferContext {
public:
    explicit TransferContext(ITransferSettings& settings);
    TransferContext(const TransferContext&) = delete;
    TransferContext& operator=(const TransferContext&) = delete;

    TransferRegistry& Registry() { return m_registry; }
    const TransferRegistry& Registry() const { return m_registry; }
    ITransferSettings& Settings() { return m_settings; }

    // What a transfer reads of the settings, taken once when it starts: a change made meanwhile
    // reaches the next transfer, never this one halfway.
    TransferSnapshot Snapshot() const;
    DataFolders Folders() const { return m_settings.Folders(); }

    // Transfer state: 0 idle, 1 a transfer runs, 2 cancel requested; non-zero while any runs.
    std::int32_t State() const { return m_registry.State(); }
    // Asks the running transfers to stop (the dialog's Cancel).
    void RequestCancel() { m_registry.RequestCancel(); }
    // Progress hook for transfers the calling thread makes; a null pair switches it off.
    void SetTransferCallback(void* context, TransferProgressProc callback)
    {
        m_registry.SetCallback(context, callback);
    }

    // Milliseconds since boot; replaceable so that the back-off can be tested at any moment.
    void SetTickSource(std::function<std::uint32_t()> ticks) { m_ticks = std::move(ticks); }
    std::uint32_t Ticks() const { return m_ticks(); }
    // Seconds since 1970, the application's clock.
    std::int64_t Now() const { return m_settings.Now(); }

    // Asks the user for proxy credentials; null: no one can be asked.
    void SetCredentialPrompt(ICredentialPrompt* prompt);
    ICredentialPrompt* GetCredentialPrompt() const;
    // Shows messages to the user; null: messages are not shown.
    void SetMessageBox(IMessageBox* box);
    IMessageBox* GetMessageBox() const;

private:
    ITransferSettings& m_settings;
    TransferRegistry m_registry;
    std::function<std::uint32_t()> m_ticks;
    // The dialog thread sets these while workers take snapshots.
    mutable std::mutex m_mutex;
    ICredentialPrompt* m_prompt = nullptr;
    IMessageBox* m_messages = nullptr;
};

} // namespace ft
