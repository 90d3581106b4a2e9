#include "wizard/ProgressPage.h"

#include "resources/StringFormat.h"

namespace ft {

namespace {

std::string Bar(const ProgressPageTexts& texts, std::size_t current, std::size_t count)
{
    std::string cells;
    for (std::size_t k = 0; k < count; ++k)
        cells += FormatString(texts.cell, k < current ? "done" : k == current ? "load" : "todo");
    return cells + FormatString(texts.barEnd);
}

} // namespace

std::string RunningProgressBody(const ProgressPageTexts& texts, std::size_t current, std::size_t count,
                                const std::string& after)
{
    return FormatString(texts.running, static_cast<int>(current + 1), static_cast<int>(count))
        + Bar(texts, current, count) + after;
}

std::string FinishedProgressBody(const ProgressPageTexts& texts, std::size_t count, const std::string& after)
{
    return FormatString(texts.finished) + Bar(texts, count, count) + after;
}

} // namespace ft
