#pragma once
#include "catalogue/Retrieval.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace ft {

class CFreshtrackApp;

// Checks one registered application (its key is its installation folder) and records the
// counts in FRC.DAT. 0 and no change for an unknown or disabled application. A fetch or a
// record of the counts that failed is marked in `outcome` with a text naming the URL or path
// and the cause; `message` stays what the pages show.
std::uint32_t CheckApplication(CFreshtrackApp& app, const std::string& key, UpdateItemList* list,
                               std::string* message, std::vector<SectionVerdict>* verdicts = nullptr,
                               CheckOutcome* outcome = nullptr);

// Checks every registered application; records the check time first. Once `stop` is set, no
// further application is checked.
std::uint32_t CheckNow(CFreshtrackApp& app, const std::atomic<bool>* stop = nullptr);

} // namespace ft
