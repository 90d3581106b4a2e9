/*
 * Guards the credential prompt and message box pointers with m_mutex, so the dialog thread can
 * change them while workers take snapshots.
 */
#include "transfer/TransferContext.h"

#include "platform/TickCount.h"

namespace ft {

// GetTickCount32 is the tick source until SetTickSource replaces it.
TransferContext::TransferContext(ITransferSettings& settings) : m_settings(settings), m_ticks(&GetTickCount32) {}

TransferSnapshot TransferContext::Snapshot() const
{
    // The settings snapshot is taken before the lock, so m_mutex is held only while the two
    // pointers are copied.
    TransferSnapshot s = m_settings.SnapshotForTransfer();
    std::lock_guard lock(m_mutex);
    s.prompt = m_prompt;
    s.messages = m_messages;
    return s;
}

void TransferContext::SetCredentialPrompt(ICredentialPrompt* prompt)
{
    std::lock_guard lock(m_mutex);
    m_prompt = prompt;
}

ICredentialPrompt* TransferContext::GetCredentialPrompt() const
{
    std::lock_guard lock(m_mutex);
    return m_prompt;
}

void TransferContext::SetMessageBox(IMessageBox* box)
{
    std::lock_guard lock(m_mutex);
    m_messages = box;
}

IMessageBox* TransferContext::GetMessageBox() const
{
    std::lock_guard lock(m_mutex);
    return m_messages;
}

} // namespace ft
