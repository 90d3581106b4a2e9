#pragma once
#include "platform/InstanceLock.h"

#include <cstdint>
#include <memory>

namespace ft {

// Keeps a second interactive instance from running: held from start to exit. Only whether
// another process holds it matters; nobody waits on it.
class CInstanceMutex {
public:
    static constexpr const char* kName = "{5E2C8B17-3D94-4A6F-B0C1-7F28D4E9A653}";

    CInstanceMutex();
    ~CInstanceMutex();
    CInstanceMutex(const CInstanceMutex&) = delete;
    CInstanceMutex& operator=(const CInstanceMutex&) = delete;

    // 183 when another process already holds it.
    std::uint32_t m_dwLastError = 0;
    bool AnotherInstanceRuns() const { return m_dwLastError == kErrorAlreadyExists; }

private:
    std::unique_ptr<InstanceLock> m_hMutex;
};

} // namespace ft
