/*
 * Checks that CInstanceMutex admits one instance per XDG_RUNTIME_DIR: the first holds a lock file
 * there, a second sees it and reports 183, and destroying the holder frees it.
 */
#include "app/InstanceMutex.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

using namespace ft;
using ft::test::ScopedEnv;
using ft::test::TempDir;

namespace {

TEST(InstanceMutex, FirstRunsSecondSeesAnotherInstance)
{
    TempDir dir;
    ScopedEnv runtime("XDG_RUNTIME_DIR", dir.Path());
    auto first = std::make_unique<CInstanceMutex>();
    EXPECT_EQ(first->m_dwLastError, 0u);
    EXPECT_FALSE(first->AnotherInstanceRuns());
    EXPECT_TRUE(std::filesystem::exists(dir / "{5E2C8B17-3D94-4A6F-B0C1-7F28D4E9A653}.lock"));
    {
        CInstanceMutex second;
        EXPECT_EQ(second.m_dwLastError, 183u);
        EXPECT_TRUE(second.AnotherInstanceRuns());
    }
    // Destroying the holder releases the lock, so a later instance runs.
    first.reset();
    CInstanceMutex third;
    EXPECT_FALSE(third.AnotherInstanceRuns());
}

TEST(InstanceMutex, EachUserHasTheirOwn)
{
    TempDir a, b;
    std::unique_ptr<CInstanceMutex> first;
    {
        ScopedEnv runtime("XDG_RUNTIME_DIR", a.Path());
        first = std::make_unique<CInstanceMutex>();
    }
    // A different runtime folder stands for another user, whose lock ignores the first folder's.
    ScopedEnv runtime("XDG_RUNTIME_DIR", b.Path());
    CInstanceMutex otherUser;
    EXPECT_FALSE(otherUser.AnotherInstanceRuns());
}

} // namespace
