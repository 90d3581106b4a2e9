#pragma once
#include <cstdint>
#include <string>

namespace ft {

// The system error code for "an object of that name already exists".
constexpr std::uint32_t kErrorAlreadyExists = 183;

// A per-user lock held for the life of the object: flock on
// $XDG_RUNTIME_DIR (else the user data root) + name + ".lock". LastError() is
// kErrorAlreadyExists when another process holds it, 0 when this object holds it, and the
// errno of the failure when the lock file could not be opened (then nothing is held).
class InstanceLock {
public:
    explicit InstanceLock(const std::string& name);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    std::uint32_t LastError() const { return m_lastError; }
    bool IsHeld() const { return m_fd >= 0 && m_lastError == 0; }
    const std::string& LockPath() const { return m_path; }
    void Release();

    // The file the lock for `name` lives in.
    static std::string PathFor(const std::string& name);

private:
    int m_fd = -1;
    std::uint32_t m_lastError = 0;
    std::string m_path;
};

} // namespace ft
