// The About and manual windows: what they say, where their links may lead, and pictures of both
// in a light and a dark palette (written to the test's folder, to look at).

#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollBar>

#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextBrowser>

#include "main/shell/about/AboutContent.h"
#include "main/shell/about/AboutWindow.h"
#include "main/shell/about/HelpWindow.h"
#include "main/shell/update/BuildInfo.h"
#include "main/shell/update/Links.h"
#include "tests/main/shell/popover/ViewPictures.h"
#include "tests/main/shell/support/Pictures.h"

namespace quorvel::shell {
namespace {

// Stands in for the desktop: addresses are kept in the order they arrive and nothing is launched,
// so a test can compare the whole list.
class RecordingOpener final : public UrlOpener {
public:
    void open(const QUrl& url) override { opened.push_back(url.toString()); }
    std::vector<QString> opened;
};

TEST(AboutContent, VersionLineFallsBackWhenTheBuildRecordedNothing) {
    EXPECT_EQ(AboutContent::versionLine("2.3.0", "240"), "Version 2.3.0 (240)");
    // With both texts empty the line still names a version and a build, so the window never shows
    // empty brackets.
    EXPECT_EQ(AboutContent::versionLine("", ""), "Version 2.1.0 (211)");
    EXPECT_EQ(AboutContent::releaseNotesAddress("updates.example.org"),
              "https://updates.example.org/changelog/?app=quorvel");
}

TEST(ManualLinkAction, ScrollsInsideTheManualAndHandsOnlyWebAndMailToTheDesktop) {
    using Kind = ManualLinkAction::Kind;
    // The scheme alone does not decide. Plain http is ignored where https is opened, a mailto
    // without an address and a bare "#" lead nowhere, and a relative page is ignored even though
    // it carries a known anchor.
    const std::pair<const char*, Kind> cases[] = {
        {"#presets", Kind::scrollToAnchor},
        {"https://tarnwyk.com/quorvel/support", Kind::openInBrowser},
        {"mailto:support@tarnwyk.com", Kind::openInBrowser},
        {"http://tarnwyk.com/", Kind::ignore},
        {"file:///etc/passwd", Kind::ignore},
        {"/usr/bin/xterm", Kind::ignore},
        {"other.html#presets", Kind::ignore},
        {"javascript:alert(1)", Kind::ignore},
        {"mailto:", Kind::ignore},
        {"#", Kind::ignore},
    };
    for (const auto& [link, kind] : cases) EXPECT_EQ(ManualLinkAction::of(QUrl(link)).kind, kind) << link;
    // The anchor comes without its "#", the form in which the manual's name attributes hold it.
    EXPECT_EQ(ManualLinkAction::of(QUrl("#presets")).anchor, "presets");
}

TEST(Manual, EverySectionHasItsAnchorAndEveryLinkLeadsSomewhereAllowed) {
    const QString html = HelpWindow::manualHtml();
    // Stops here on an empty text, since every later check would fail for the same reason.
    ASSERT_FALSE(html.isEmpty()) << "the manual is not among the program's resources";
    EXPECT_TRUE(html.contains("<title>Quorvel Manual</title>"));
    EXPECT_TRUE(html.contains("Quorvel™ User Manual"));
    for (const auto& section : kManualSections) {
        EXPECT_TRUE(html.contains(QString("name=\"%1\"").arg(section.anchor))) << section.anchor;
    }
    const QRegularExpression link("href=\"([^\"]*)\"");
    // Counted because the loop below passes without checking anything when the pattern matches no
    // link.
    int links = 0;
    for (const auto& match : link.globalMatch(html)) {
        ++links;
        const QUrl url(match.captured(1));
        const auto action = ManualLinkAction::of(url);
        EXPECT_NE(action.kind, ManualLinkAction::Kind::ignore) << match.captured(1).toStdString();
        if (action.kind == ManualLinkAction::Kind::scrollToAnchor) {
            // An allowed kind is not enough for a link within the page: its target must exist too,
            // or the click would scroll nowhere.
            EXPECT_TRUE(html.contains("name=\"" + action.anchor + "\"")) << match.captured(1).toStdString();
        }
    }
    EXPECT_GT(links, 0);
}

TEST(HelpWindow, ALinkNeverReplacesTheManual) {
    RecordingOpener opener;
    HelpWindow window(opener);
    EXPECT_EQ(window.windowTitle(), "Quorvel Manual & Support");
    // An assertion that stops the test, because item(1) is null in a list that is too short.
    ASSERT_EQ(window.sidebar()->count(), 8);
    EXPECT_EQ(window.sidebar()->item(1)->text(), "Quick Presets & Colors");
    const QString page = window.browser()->toPlainText();
    ASSERT_TRUE(page.contains("1. Tray Icon & Main Popover"));

    for (const char* link : {"mailto:support@tarnwyk.com", "file:///etc/passwd", "https://tarnwyk.com/quorvel/support",
                             "#support"}) {
        // Emits the browser's signal directly, so the window's handling is tested without a mouse
        // or a position on the page. Of the four links two reach the opener: the file link is
        // ignored and "#support" stays inside the manual.
        emit window.browser()->anchorClicked(QUrl(link));
    }
    EXPECT_EQ(opener.opened, (std::vector<QString>{"mailto:support@tarnwyk.com", "https://tarnwyk.com/quorvel/support"}));
    // The plain text covers the whole document, so scrolling leaves it equal and only a replaced
    // page would differ.
    EXPECT_EQ(window.browser()->toPlainText(), page);
}

TEST(HelpWindow, OpensAtItsTopAndTheSidebarFollowsTheSectionInView) {
    RecordingOpener opener;
    HelpWindow window(opener);
    window.resize(780, 600);
    window.show();
    QScrollBar* scroll = window.browser()->verticalScrollBar();
    // Without a scroll range every position below would be 0 and the checks of the top would prove
    // nothing.
    ASSERT_GT(scroll->maximum(), 0);
    // The list's first focus must not take the page past its title.
    window.sidebar()->setFocus();
    // Lets the pending events run first, so a scroll they cause would show up in the next check.
    QApplication::processEvents();
    EXPECT_EQ(scroll->value(), 0);
    EXPECT_EQ(window.sidebar()->currentRow(), 0);

    // Scrolling the page moves the sidebar's mark to the section in view, and no further.
    window.browser()->scrollToAnchor("profiles");
    EXPECT_EQ(window.sidebar()->currentRow(), 2);
    // Kept for two uses: to return to this place by position alone, and to show later that the
    // firewall section lies further down.
    const int atProfiles = scroll->value();
    window.browser()->scrollToAnchor("analytics");
    EXPECT_EQ(window.sidebar()->currentRow(), 5);
    scroll->setValue(scroll->maximum());
    // At the very bottom the mark is on row 7, the last of the eight.
    EXPECT_EQ(window.sidebar()->currentRow(), 7);
    // Moves the bar itself and names no anchor, so the mark has to be derived from the scroll
    // position, upward as well as downward.
    scroll->setValue(atProfiles);
    EXPECT_EQ(window.sidebar()->currentRow(), 2);

    // A page's "?" opens its own section; a window opened again from the menu opens at the top.
    window.showSection("firewall");
    EXPECT_EQ(window.sidebar()->currentRow(), 6);
    EXPECT_GT(scroll->value(), atProfiles);
    window.hide();
    window.show();
    EXPECT_EQ(scroll->value(), 0);
    EXPECT_EQ(window.sidebar()->currentRow(), 0);
}

TEST(AboutWindow, ButtonsCheckForUpdatesAndOpenTheReleaseNotes) {
    RecordingOpener opener;
    int checks = 0;
    AboutWindow window({.links = opener, .checkForUpdates = [&] { ++checks; }});
    EXPECT_EQ(window.windowTitle(), "About Quorvel");
    EXPECT_EQ(window.size(), QSize(390, 300));
    // Clicks every button without naming any. One check and a list of exactly one address then
    // show that no button does a second thing.
    for (auto* button : window.findChildren<QPushButton*>()) button->click();
    EXPECT_EQ(checks, 1);
    // The host is read from the build's own record, so the expectation holds for whichever host
    // that is.
    EXPECT_EQ(opener.opened, std::vector<QString>{QString::fromStdString(
                                 AboutContent::releaseNotesAddress(BuildInfo::updateHost()))});
}

// Not a check: pictures to look at.
TEST(AboutAndManualPictures, LightAndDark) {
    RecordingOpener opener;
    for (const auto& [name, palette] : {std::pair{"light", test::lightPalette()}, std::pair{"dark", test::darkPalette()}}) {
        // The update callback stays empty because no button is clicked here.
        AboutWindow about({.links = opener, .checkForUpdates = {}});
        about.setPalette(palette);
        about.show();
        EXPECT_TRUE(about.grab().save(test::picturePath(QString("about-%1.png").arg(name))));

        HelpWindow help(opener);
        // Set after construction, so the page's colours must follow a change of palette and not
        // just the one the window was built with.
        help.setPalette(palette);
        help.show();
        EXPECT_TRUE(help.grab().save(test::picturePath(QString("manual-%1.png").arg(name))));
        // Adds two scrolled views, so each palette yields four pictures, for example
        // "manual-presets-light.png".
        for (const char* anchor : {"presets", "support"}) {
            help.browser()->scrollToAnchor(anchor);
            EXPECT_TRUE(help.grab().save(test::picturePath(QString("manual-%1-%2.png").arg(anchor, name))));
        }
        // The page follows the palette's lightness.
        EXPECT_EQ(help.browser()->palette().color(QPalette::Base),
                  ManualColors::forDarkAppearance(std::string(name) == "dark").background);
    }
}

}  // namespace
}  // namespace quorvel::shell
