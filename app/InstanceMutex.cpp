/*
 * Takes the named instance lock, keeps its last error, and releases the lock unless it came out
 * held.
 */
#include "app/InstanceMutex.h"

namespace ft {

CInstanceMutex::CInstanceMutex() : m_hMutex(std::make_unique<InstanceLock>(kName))
{
    m_dwLastError = m_hMutex->LastError();
    if (!m_hMutex->IsHeld())
        m_hMutex.reset();
}

CInstanceMutex::~CInstanceMutex() = default;

} // namespace ft
