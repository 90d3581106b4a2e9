/*
 * Builds the HTML body of a progress page from string-table templates. Cells gives each item a
 * class, and Bar formats one cell per class and closes the bar. Each public function prefixes a
 * heading formatted with the counts and appends the caller's markup.
 */
#include "wizard/ProgressPage.h"

#include "resources/StringFormat.h"

#include <cstring>

namespace ft {

namespace {

std::string Bar(const ProgressPageTexts& texts, const std::vector<const char*>& cells)
{
    std::string out;
    for (const char* cell : cells)
        out += FormatString(texts.cell, cell);
    return out + FormatString(texts.barEnd);
}

std::vector<const char*> Cells(std::size_t current, std::size_t count, const std::vector<bool>& failed)
{
    std::vector<const char*> cells;
    for (std::size_t k = 0; k < count; ++k) {
        if (k < current)
            cells.push_back(k < failed.size() && failed[k] ? "fail" : "done");
        else
            cells.push_back(k == current ? "load" : "todo");
    }
    return cells;
}

} // namespace

std::string RunningProgressBody(const ProgressPageTexts& texts, std::size_t current, std::size_t count,
                                const std::string& after, const std::vector<bool>& failed)
{
    // The heading shows the item under way; the bar's value is the items through before it.
    return FormatString(texts.running, static_cast<int>(current + 1), static_cast<int>(count), static_cast<int>(count),
                        static_cast<int>(current))
        + Bar(texts, Cells(current, count, failed)) + after;
}

std::string FinishedProgressBody(const ProgressPageTexts& texts, std::size_t count, const std::string& after,
                                 const std::vector<bool>& failed)
{
    // Cells(count, count) places every item before the current one, so each cell is done or fail.
    return FormatString(texts.finished, static_cast<int>(count), static_cast<int>(count))
        + Bar(texts, Cells(count, count, failed)) + after;
}

std::string ProgressBodyWithCells(unsigned heading, const ProgressPageTexts& texts,
                                  const std::vector<const char*>& cells, const std::string& after)
{
    int through = 0;
    for (const char* cell : cells)
        if (std::strcmp(cell, "todo") != 0 && std::strcmp(cell, "load") != 0)
            ++through;
    return FormatString(heading, static_cast<int>(cells.size()), through) + Bar(texts, cells) + after;
}

} // namespace ft
