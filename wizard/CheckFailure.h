#pragma once
#include <string>

namespace ft {

class CFreshtrackApp;
struct CheckOutcome;

// The name a page gives a registered application: its display name, or its key (the folder)
// when it has none.
std::string CheckDisplayName(CFreshtrackApp& app, const std::string& key);

// The paragraph a page shows for an application whose update information could not be read:
// the system's sentence with the name, then the cause — the failure's text (plain, so escaped)
// or the check's own message (markup with makers' names, so cleaned).
std::string CheckFailureParagraph(const std::string& name, const std::string& message, const CheckOutcome& outcome);

// The paragraph that says when the check of the application `key` last succeeded (or that none
// has), under the name `name`: what the user knows of it is that old.
std::string LastSuccessParagraph(CFreshtrackApp& app, const std::string& key, const std::string& name);

} // namespace ft
