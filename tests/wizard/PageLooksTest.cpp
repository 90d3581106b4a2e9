// How the pages look in the real Qt WebEngine at the wizard's browser size: the welcome page
// fits without a scrollbar, and a dark desktop palette gives dark, readable pages.
#include "gui/PageColourScheme.h"
#include "resources/DialogTemplates.h"
#include "resources/Language.h"
#include "resources/StringFormat.h"
#include "resources/StringTable.h"
#include "tests/wizard/WizardFixture.h"
#include "wizard/PageFile.h"
#include "wizard/ProgressPage.h"
#include "wizard/WebPageDocument.h"

#include <QApplication>
#include <QEventLoop>
#include <QPalette>
#include <QTimer>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <cmath>
#include <cstdio>
#include <cstdlib>

using namespace ft;
using ft::test::WriteFile;

namespace {

// The browser's room in the wizard dialog's template.
QSize BrowserSize()
{
    return {DialogUnitsToPixelsX(414), DialogUnitsToPixelsY(250)};
}

QPalette DarkPalette()
{
    QPalette p;
    p.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
    p.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
    p.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
    p.setColor(QPalette::AlternateBase, QColor(0x2b, 0x2b, 0x2b));
    p.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
    p.setColor(QPalette::Button, QColor(0x35, 0x35, 0x35));
    p.setColor(QPalette::ButtonText, QColor(0xee, 0xee, 0xee));
    p.setColor(QPalette::Highlight, QColor(0x3d, 0x7a, 0xd6));
    p.setColor(QPalette::HighlightedText, Qt::white);
    return p;
}

// Relative luminance of an sRGB colour, as the contrast rule defines it.
double Luminance(const QColor& c)
{
    auto channel = [](int v) {
        const double s = v / 255.0;
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}

double Contrast(const QColor& a, const QColor& b)
{
    const double la = Luminance(a), lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// "rgb(r, g, b)" or "rgba(r, g, b, a)" as computed styles give them; invalid otherwise.
QColor CssColour(const QString& text)
{
    int r = 0, g = 0, b = 0;
    const QByteArray bytes = text.toLatin1();
    if (std::sscanf(bytes.constData(), "rgb(%d, %d, %d)", &r, &g, &b) == 3
        || std::sscanf(bytes.constData(), "rgba(%d, %d, %d", &r, &g, &b) == 3)
        return QColor(r, g, b);
    return QColor();
}

// The palette of this run: ctest runs the tests once with the platform's light palette and
// once with FT_PAGE_PALETTE=dark, as the engine takes its colour scheme once per process.
bool DarkRun()
{
    const char* palette = std::getenv("FT_PAGE_PALETTE");
    return palette && std::string(palette) == "dark";
}

class PageLooks : public ft::test::WizardFixture {
protected:
    void SetUp() override
    {
        m_language = CurrentLanguage();
        // Before the engine starts, as the agent does at its start.
        if (DarkRun())
            QApplication::setPalette(DarkPalette());
        EXPECT_EQ(FollowDesktopColourScheme(), DarkRun());
    }
    void TearDown() override { SetCurrentLanguage(m_language); }

    // Shows the file in a view of the browser's size, with the application palette given.
    void Show(QWebEngineView& view, const std::string& file)
    {
        view.resize(BrowserSize());
        view.show();
        QEventLoop loop;
        bool ok = false;
        auto connection = QObject::connect(view.page(), &QWebEnginePage::loadFinished, [&](bool done) {
            ok = done;
            loop.quit();
        });
        QTimer::singleShot(20000, &loop, &QEventLoop::quit);
        view.load(QUrl::fromLocalFile(QString::fromStdString(file)));
        loop.exec();
        QObject::disconnect(connection);
        ASSERT_TRUE(ok) << file;
    }
    QVariant Ask(QWebEngineView& view, const char* script)
    {
        QVariant answer;
        EXPECT_TRUE(RunApplicationScript(*view.page(), QString::fromUtf8(script), answer)) << script;
        return answer;
    }
    QColor Computed(QWebEngineView& view, const char* selector, const char* property)
    {
        const std::string script = std::string("(function(){var e=document.querySelector(\"") + selector
            + "\");return e?getComputedStyle(e)." + property + ":'';})()";
        const QVariant answer = Ask(view, script.c_str());
        const QColor colour = CssColour(answer.toString());
        EXPECT_TRUE(colour.isValid()) << selector << " " << property << ": " << answer.toString().toStdString();
        return colour;
    }

    // A page of the retrieval stage with a finished bar and a readme link, written by the
    // wizard's own templates into its working folder.
    std::string WriteStagePage()
    {
        const ProgressPageTexts texts{ids::kRetrievalRunning, ids::kRetrievalDone, ids::kRetrievalCell,
                                      ids::kRetrievalTail};
        const std::string body =
            RunningProgressBody(texts, 1, 3, FormatString(ids::kReadmeLink, "http://example.invalid/"));
        const std::string file = Page("Looks.html");
        WriteFile(file,
                  EncodePageText(m_wizard->FormatHeader(ids::kRetrievalTitle) + body
                                 + m_wizard->FormatFooter(ids::kBlankHint)));
        return file;
    }

    Language m_language = Language::Japanese;
};

TEST_F(PageLooks, WelcomeFitsTheBrowserWithoutAScrollbar)
{
    for (Language language : {Language::Japanese, Language::English}) {
        SCOPED_TRACE(language == Language::Japanese ? "Japanese" : "English");
        SetCurrentLanguage(language);
        Start("6.0");
        // With a web site the note is shown too: the longest welcome.
        SetConfig("RPL_URL", "http://updates.example/tools/");
        m_wizard->ShowCurrent();
        QWebEngineView view;
        Show(view, Page("Page1.html"));
        const QVariantList sizes = Ask(view,
                                       "(function(){var s=document.scrollingElement;"
                                       "return [s.scrollHeight,s.clientHeight,s.scrollWidth,s.clientWidth];})()")
                                       .toList();
        ASSERT_EQ(sizes.size(), 4);
        EXPECT_GT(sizes[1].toInt(), 0);
        EXPECT_LE(sizes[0].toInt(), sizes[1].toInt())
            << "height: content " << sizes[0].toInt() << ", room " << sizes[1].toInt();
        EXPECT_LE(sizes[2].toInt(), sizes[3].toInt())
            << "width: content " << sizes[2].toInt() << ", room " << sizes[3].toInt();
        // The hint is still inside the room, below the text.
        const QVariantList hint =
            Ask(view,
                "(function(){var r=document.querySelector('div.buttoninfo').getBoundingClientRect();"
                "var m=document.querySelector('div.main').getBoundingClientRect();"
                "return [r.top,r.bottom,m.bottom];})()")
                .toList();
        ASSERT_EQ(hint.size(), 3);
        EXPECT_LE(hint[1].toDouble(), sizes[1].toDouble());
        EXPECT_GE(hint[0].toDouble(), hint[2].toDouble()) << "the hint overlaps the text";
    }
}

TEST_F(PageLooks, PaletteDecidesTheColoursAndTheyStayReadable)
{
    Start("6.0");
    const std::string file = WriteStagePage();
    const bool dark = DarkRun();
    QWebEngineView view;
    Show(view, file);
    EXPECT_EQ(Ask(view, "matchMedia('(prefers-color-scheme: dark)').matches").toBool(), dark);
    const QColor background = Computed(view, "body", "backgroundColor");
    const QColor text = Computed(view, "body", "color");
    const QColor heading = Computed(view, "h1", "color");
    const QColor link = Computed(view, "a", "color");
    const QColor fill = Computed(view, "td.done", "backgroundColor");
    const QColor cell = Computed(view, "td.todo", "backgroundColor");
    if (dark)
        EXPECT_LT(Luminance(background), 0.05) << background.name().toStdString();
    else
        EXPECT_GT(Luminance(background), 0.9) << background.name().toStdString();
    EXPECT_GE(Contrast(text, background), 4.5)
        << text.name().toStdString() << " on " << background.name().toStdString();
    EXPECT_GE(Contrast(heading, background), 4.5) << heading.name().toStdString();
    EXPECT_GE(Contrast(link, background), 4.5) << link.name().toStdString();
    // The bar's fill stands out from the empty cells around it.
    EXPECT_GE(Contrast(fill, cell), 3.0) << fill.name().toStdString() << " beside " << cell.name().toStdString();

    // A link reached from the keyboard shows a ring that stands out from the page.
    view.setFocus();
    Ask(view, "document.querySelector('a').focus()");
    const QString ring = Ask(view,
                             "(function(){var s=getComputedStyle(document.querySelector('a'));"
                             "return s.outlineStyle+' '+s.outlineWidth;})()")
                             .toString();
    EXPECT_EQ(ring.toStdString(), "solid 2px");
    const QColor ringColour = Computed(view, "a", "outlineColor");
    EXPECT_GE(Contrast(ringColour, background), 3.0) << ringColour.name().toStdString();
}

} // namespace
