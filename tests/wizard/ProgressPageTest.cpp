// The progress pages of the check, download and install stages: the HTML each stage shows.
#include "wizard/ProgressPage.h"
#include "resources/StringFormat.h"

#include <gtest/gtest.h>

using namespace ft;

namespace {

// Markup that closes the bar's nested tables. Every expected body is the heading, then the cells,
// then this, then the trailing HTML that was passed in.
const std::string kBarEnd = "\n </tr></table></td></tr></table></p>";

// Builds one empty cell per class name, in the order given. For example, {"done", "load"} gives
// two cells, and an empty list gives an empty string, which is how a bar of no items is expected.
std::string Cells(const std::vector<const char*>& classes)
{
    std::string cells;
    for (const char* c : classes)
        cells += std::string("<td class=") + c + ">&nbsp;</td>";
    return cells;
}

TEST(ProgressPage, EachStageShowsItsHeadingABarAndWhatFollows)
{
    // The ProgressPageTexts fields are used by name below: the running template and, through
    // FinishedProgressBody, the finished one.
    struct Row {
        const char* name;
        ProgressPageTexts texts;
        const char* counter; // the heading's "n of m" for the second of three
        const char* done;    // the closing heading's first words
    } rows[] = {
        {"check",
         {138, 141, 139, 140},
         "アップデート情報 2/3",
         "<p>選択したアプリケーションのアップデート情報を取得しました。"},
        {"download",
         {143, 146, 144, 145},
         "アップデートのダウンロード 2/3",
         "<p>選択したアップデートがダウンロードされました。"},
        {"install", {148, 151, 149, 150}, "アップデート実行 2 of 3", "<p>選択したアップデートを実行しました。"},
    };
    // Each stage is run at the second of three items and then finished with all three through.
    for (const Row& r : rows) {
        // Index 1 of 3 is zero-based: the item before it is done, the item at it is loading and
        // the one after it is still to do.
        const std::string running = RunningProgressBody(r.texts, 1, 3, "<p>after</p>");
        const std::string cells = Cells({"done", "load", "todo"}) + kBarEnd + "<p>after</p>";
        // Guards the substr below, which throws if asked for a suffix longer than the body.
        ASSERT_GT(running.size(), cells.size()) << r.name;
        EXPECT_EQ(running.substr(running.size() - cells.size()), cells) << r.name;
        EXPECT_NE(running.find(r.counter), std::string::npos) << r.name;
        // The running template gets 2 and 3 for the counter (the one-based position and the
        // total), then 3 and 1 for the bar's maximum and current value. The whole body must be
        // that heading plus the cells, with nothing in between.
        EXPECT_EQ(running, FormatString(r.texts.running, 2, 3, 3, 1) + cells) << r.name;
        // A screen reader hears the bar as one of three through, named by the page and counter.
        EXPECT_NE(running.find("role=progressbar aria-labelledby='pagetitle progresstitle' aria-valuemin=0 "
                               "aria-valuemax=3 aria-valuenow=1 "),
                  std::string::npos)
            << r.name;
        // The counter sits inside the span named by the bar's aria-labelledby, so the label read
        // out includes it.
        EXPECT_NE(running.find(std::string("<span class=title id=progresstitle>") + r.counter + "</span>"),
                  std::string::npos)
            << r.name;

        // Empty trailing HTML, so the body must end exactly at the bar.
        const std::string finished = FinishedProgressBody(r.texts, 3, "");
        // An rfind at position 0 only matches at the start, so this checks that the body begins
        // with the closing heading.
        EXPECT_EQ(finished.rfind(r.done, 0), 0u) << r.name;
        // The headings are templates: their "%%" is shown as one '%'.
        EXPECT_NE(finished.find("width=100%>"), std::string::npos) << r.name;
        EXPECT_EQ(finished.find("%%"), std::string::npos) << r.name;
        // Once finished, the bar is labelled by the page title alone and its current value equals
        // its maximum.
        EXPECT_NE(finished.find(
                      "role=progressbar aria-labelledby=pagetitle aria-valuemin=0 aria-valuemax=3 aria-valuenow=3 "),
                  std::string::npos)
            << r.name;
        const std::string full = Cells({"done", "done", "done"}) + kBarEnd;
        EXPECT_EQ(finished.substr(finished.size() - full.size()), full) << r.name;
    }
}

// Zero items gives a heading and a bar with no cells. One item running at index 0 gives counter 1
// of 1, bar value 0 and a single loading cell.
TEST(ProgressPage, BarsOfNoneAndOfOne)
{
    const ProgressPageTexts texts{148, 151, 149, 150};
    EXPECT_EQ(FinishedProgressBody(texts, 0, "x"), FormatString(151, 0, 0) + kBarEnd + "x");
    EXPECT_EQ(RunningProgressBody(texts, 0, 1, ""), FormatString(148, 1, 1, 1, 0) + Cells({"load"}) + kBarEnd);
}

TEST(ProgressPage, CellsOfFailedItemsFailOnceTheyAreThrough)
{
    const ProgressPageTexts texts{138, 141, 139, 140};
    struct Row {
        const char* name;
        std::string body;
        std::vector<const char*> cells;
    } rows[] = {
        {"running, the second failed", RunningProgressBody(texts, 2, 3, "", {false, true}), {"done", "fail", "load"}},
        {"marks of items not yet through are ignored",
         RunningProgressBody(texts, 1, 3, "", {true, true, true}),
         {"fail", "load", "todo"}},
        {"finished", FinishedProgressBody(texts, 3, "", {true, false, true}), {"fail", "done", "fail"}},
        {"fewer marks than items", FinishedProgressBody(texts, 2, "", {true}), {"fail", "done"}},
    };
    for (const Row& r : rows) {
        const std::string tail = Cells(r.cells) + kBarEnd;
        // Keeps the substr below in range.
        ASSERT_GE(r.body.size(), tail.size()) << r.name;
        EXPECT_EQ(r.body.substr(r.body.size() - tail.size()), tail) << r.name;
    }
    // A heading of its own, cells as given.
    EXPECT_EQ(ProgressBodyWithCells(177, {143, 146, 144, 145}, {"done", "fail", "todo"}, "<p>x</p>"),
              FormatString(177, 3, 2) + Cells({"done", "fail", "todo"}) + kBarEnd + "<p>x</p>");
}

} // namespace
