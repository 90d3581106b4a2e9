#pragma once
// Temporary data folders for an agent under test: the all-users and per-user roots, the state
// folder that holds the user's log, a folder
// for an update site, TMPDIR, and no proxy taken from the environment.
#include "tests/support/TestSupport.h"

#include <string>

namespace ft::test {

struct AgentFolders {
    std::string Common(const std::string& name) const { return m_dir / ("common/Veltrax/Freshtrack/" + name); }
    std::string AppKey(const std::string& name) const { return m_dir / ("apps/" + name); }
    std::string LogPath() const { return m_dir / "state/Veltrax/Freshtrack/freshtrack.log"; }

    TempDir m_dir;
    TempDir m_site;
    TempDir m_tmp;
    ScopedEnv m_common{"FRESHTRACK_COMMON_APPDATA", m_dir / "common"};
    ScopedEnv m_user{"XDG_DATA_HOME", m_dir / "user"};
    // The user's log of this agent, apart from the real one.
    ScopedEnv m_state{"XDG_STATE_HOME", m_dir / "state"};
    ScopedEnv m_tmpdir{"TMPDIR", m_tmp.Path()};
    ScopedEnv m_httpProxy{"http_proxy", ""};
};

} // namespace ft::test
