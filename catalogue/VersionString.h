#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace ft {

// A version text such as "2.1.0", "R10" or "3.00a", compared token by token.
class CVersionString {
public:
    CVersionString() = default;
    explicit CVersionString(std::string text) : m_strVersion(std::move(text)) {}
    virtual ~CVersionString();

    const std::string& GetText() const { return m_strVersion; }

    // False only when this version is older than `other`. Tokens beyond the shorter version
    // are ignored, so 1.0 is not older than 1.0.1.
    bool IsNotOlderThan(const std::string& other) const;

    // Negative when token a is older than token b, 0 when equal, positive when newer.
    static int CompareToken(std::string_view a, std::string_view b);
    // The tokens between "." and ",", without empty ones.
    static std::vector<std::string_view> Tokens(std::string_view version);
    // 1 digits only, 2 letters only, 3 both, 0 neither (other signs do not count).
    static int TokenClass(std::string_view token);

private:
    std::string m_strVersion;
};

} // namespace ft
