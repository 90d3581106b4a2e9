#pragma once
// A configuration for placing installers, without an application object.
#include "config/SourceConfig.h"

#include <string>

namespace ft::test {

struct FixedSource : ISourceConfig {
    bool useLocal = false;
    std::string rplPath;
    std::string workDir;
    bool IsUseLocal() const override { return useLocal; }
    void GetSourceBase(std::string& base) const override { base = useLocal ? rplPath : "http://unused/"; }
    std::string GetWorkDir() const override { return workDir; }
};

} // namespace ft::test
