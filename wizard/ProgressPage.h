#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace ft {

// The string-table ids of one stage's progress page.
struct ProgressPageTexts {
    unsigned running;  // heading while it runs, formatted with the 1-based item and the count,
                       // then the bar's maximum (the count) and value (the items through)
    unsigned finished; // heading once all are done, formatted with the bar's maximum and value
    unsigned cell;     // one cell of the bar, formatted with its class: done, fail, load or todo
    unsigned barEnd;   // closes the bar
};

// The body of a progress page while item `current` (0-based) of `count` is under way: the
// heading with "n of m", a bar whose cells before it are done (or fail, where `failed` marks
// them) and whose cell for it is loading, then `after`.
std::string RunningProgressBody(const ProgressPageTexts& texts, std::size_t current, std::size_t count,
                                const std::string& after, const std::vector<bool>& failed = {});

// The body once all `count` items are through: the closing heading, a full bar (cells marked
// in `failed` fail), then `after`.
std::string FinishedProgressBody(const ProgressPageTexts& texts, std::size_t count, const std::string& after,
                                 const std::vector<bool>& failed = {});

// The body under a heading of its own (formatted with the bar's maximum and value), with a cell of the class
// given for each item, then `after`.
std::string ProgressBodyWithCells(unsigned heading, const ProgressPageTexts& texts,
                                  const std::vector<const char*>& cells, const std::string& after);

} // namespace ft
