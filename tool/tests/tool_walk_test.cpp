// The tool walked through its pages as a user does, against the loopback
// server, the test uninstaller and the test setup program, saving a
// screenshot of each page on the way. CTest runs these offscreen and once
// more in a virtual X display.
#include "tool_test_support.h"
#include "update_fixture.h"

#include "checking_widget.h"
#include "content_widget.h"
#include "ui_controller.h"

#include <QFile>
#include <QCoreApplication>
#include <QFontInfo>
#include <QTranslator>
#include <QFileInfo>
#include <QTimer>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <iostream>

using namespace Kyt;
using Kyt::Testing::Tool;
using Kyt::Testing::UpdateFixture;
using Kyt::Testing::waitFor;

namespace
{

// Searches the whole widget tree for an exact text, so "Update" does not match "Update Now".
// isVisible() is false below a hidden parent, so a button on a page that is not showing gives no
// match. The result is null when nothing matches, which lets the tests use the call as a condition
// for waitFor.
QPushButton* visibleButton(QWidget& widget, const QString& text)
{
    for (QPushButton* button : widget.findChildren<QPushButton*>())
    {
        if (button->text() == text && button->isVisible())
        {
            return button;
        }
    }
    return nullptr;
}

//! Lets the event loop paint what has changed, then saves a screenshot of
//! what the screen shows of the window and checks that it is the window.
void shoot(QWidget& window, const QString& name)
{
    // The condition never holds, so the call lasts its full 150 ms and the event loop runs for
    // that time.
    waitFor([] { return false; }, 150);
    // A failed ASSERT returns from shoot only; the test that called it goes on.
    ASSERT_TRUE(Testing::saveScreenshot(window, name)) << name.toStdString();
    const QImage picture(Testing::screenshotPath(name));
    // An image's size counts device pixels, so the logical size is multiplied by the ratio: 750 x
    // 450 at ratio 1, 1500 x 900 at ratio 2. A file that could not be loaded gives a null image
    // and fails here.
    EXPECT_EQ(picture.size(), QSize(750, 450) * picture.devicePixelRatio()) << name.toStdString();
}

//! True when the screen shows the window's current page (as the widgets would
//! draw it now), apart from a little animation.
bool screenShowsCurrentPage(QWidget& window)
{
    // The two pictures are taken one after the other, so an animation may move on between them.
    const QImage screen = Testing::screenPicture(window).toImage();
    // grab() has the widgets draw themselves anew and does not read the screen. A page that was
    // switched to but not yet painted on the screen therefore shows up as a difference.
    const QImage rendered = window.grab().toImage();
    const double share = Testing::differingShare(screen, rendered);
    std::cout << "screen differs from the current page in " << share * 100 << " % of the pixels" << std::endl;
    // The share is a fraction, so fewer than 4 % of the pixels may differ.
    return share < 0.04;
}

// Finds the labels by object name first and then compares only the start of the text, so whatever
// follows "Failed to download" does not matter. Labels that are hidden do not count.
bool downloadShownAsFailed(QWidget& window)
{
    for (QLabel* label : window.findChildren<QLabel*>(QStringLiteral("CommonNormalText_Style5")))
    {
        if (label->isVisible() && label->text().startsWith(QStringLiteral("Failed to download")))
        {
            return true;
        }
    }
    return false;
}

// Compares the whole text, so a version number inside a longer sentence is no match. Hidden labels
// are passed over, and null means that no visible label has the text.
QLabel* labelWithText(QWidget& widget, const QString& text)
{
    for (QLabel* label : widget.findChildren<QLabel*>())
    {
        if (label->text() == text && label->isVisible())
        {
            return label;
        }
    }
    return nullptr;
}

} // namespace

// Goes through the full update in one run: check, broken download, resumed download,
// uninstallation, installation, closed window. From 1.9.0 to 1.10.0 the versions must be compared
// by number, since as text "1.10.0" sorts before "1.9.0".
TEST(ToolWalk, ChecksDownloadsWithARetryUninstallsAndInstallsToFinish)
{
    UpdateFixture fixture(QStringLiteral("1.9.0"));
    fixture.publish(QStringLiteral("1.10.0"));
    // Breaks off one download of the setup program after 100 bytes; the Retry further down then
    // gets the rest. The range checked at the end depends on this number.
    fixture.server.dropNextAfter(UpdateFixture::setupPath(QStringLiteral("1.10.0")), 100);
    // The uninstaller waits for this file, so the page can be seen while it runs.
    const QString hold = fixture.root() + QStringLiteral("/let-the-uninstaller-go");
    // Has to be set before the update starts, because a child process gets the environment as it
    // is when it is started.
    qputenv("UPKEEPER_TEST_UNINSTALL_HOLD", hold.toLocal8Bit());
    UIController* hub = UIController::instance();
    // The controller is one object shared by the tests of this process, so the status is set here
    // and not taken over from whichever test ran before.
    hub->SetAutoUpdateStatus(false);

    Tool tool;
    tool.window.show();
    tool.window.SetMode(MainWindow::ModeCheckNothingPending);
    EXPECT_EQ(visibleButton(tool.window, QStringLiteral("Update Now")), nullptr) << "nothing to update to yet";
    ASSERT_TRUE(waitFor([&] { return ! tool.window.findChildren<QLabel*>(QStringLiteral("FeatureTitle")).isEmpty(); }))
        << "the check offers 1.10.0 and its release notes load";
    EXPECT_NE(labelWithText(tool.window, QStringLiteral("1.10.0")), nullptr);
    shoot(tool.window, QStringLiteral("1-checking-new-version.png"));

    QPushButton* updateNow = visibleButton(tool.window, QStringLiteral("Update Now"));
    ASSERT_NE(updateNow, nullptr);
    updateNow->click();
    // click() calls the connected slots directly, so the page must have changed by the time it
    // returns and no wait is needed.
    EXPECT_EQ(tool.window.content()->currentIndex(), UIController::DisplayDownloading);
    ASSERT_TRUE(waitFor([&] { return visibleButton(tool.window, QStringLiteral("Retry")) != nullptr; }))
        << "the connection drops after 100 bytes";
    shoot(tool.window, QStringLiteral("2-download-failed.png"));

    // The button is looked up again after each wait instead of being kept. The ASSERT before it
    // has made sure that the lookup does not give null.
    visibleButton(tool.window, QStringLiteral("Retry"))->click();
    ASSERT_TRUE(waitFor([&] { return visibleButton(tool.window, QStringLiteral("Update")) != nullptr; }));
    shoot(tool.window, QStringLiteral("3-download-complete.png"));

    visibleButton(tool.window, QStringLiteral("Update"))->click();
    // The first entry in the log shows that the uninstaller has started. It is still held at this
    // point, so the checks that follow see the page while the work is under way.
    ASSERT_TRUE(waitFor([&] { return ! fixture.scriptLog().isEmpty(); })) << "the uninstaller runs";
    EXPECT_TRUE(tool.window.isVisible());
    EXPECT_EQ(tool.window.content()->currentIndex(), UIController::DisplayUninstalling);
    // The window must refuse this close request. If it accepted, the update would lose its window
    // between removing the old version and installing the new one.
    tool.window.close();
    EXPECT_TRUE(tool.window.isVisible()) << "the tool does not end while the uninstaller runs";
    // Gives the page time to reach the screen before the screen is compared with it.
    waitFor([] { return false; }, 300);
    EXPECT_TRUE(screenShowsCurrentPage(tool.window)) << "the uninstalling page is on the screen while it works";
    shoot(tool.window, QStringLiteral("4-uninstalling.png"));

    // Opening the file for writing creates it, and that alone releases the uninstaller. The test
    // clicks nothing after this: the installation and the closing of the window must follow by
    // themselves.
    QFile(hold).open(QIODevice::WriteOnly);
    ASSERT_TRUE(waitFor([&] { return ! tool.window.isVisible(); })) << "\"Finish\" closes the window";
    // The environment belongs to the whole process; a later test's uninstaller would otherwise
    // wait for a file in this test's folder.
    qunsetenv("UPKEEPER_TEST_UNINSTALL_HOLD");
    const QStringList log = fixture.scriptLog();
    // Guards the two indexed reads below. The order of the entries also proves that the
    // uninstaller ran before the setup program.
    ASSERT_EQ(log.size(), 2);
    EXPECT_TRUE(log[0].startsWith(QStringLiteral("uninstall -Mode=update")));
    EXPECT_EQ(log[1], QStringLiteral("install -Mode=update Administrator"));
    EXPECT_FALSE(QFileInfo::exists(fixture.statusDir()));
    EXPECT_TRUE(QFileInfo::exists(fixture.mainProgramPath())) << "the new version is installed";
    // Byte ranges count from 0: the first try got bytes 0 to 99, so the retry asks from 100 on and
    // does not start over.
    EXPECT_EQ(fixture.server.requests().last().range, QByteArray("bytes=100-"));
}

// The download itself completes, but its digest is not the published one. It must be treated as a
// failed download, before the uninstaller has had a chance to remove the working version.
TEST(ToolWalk, ABadSetupProgramLeavesTheInstalledVersionInPlace)
{
    UpdateFixture fixture(QStringLiteral("1.9.0"));
    fixture.publish(QStringLiteral("1.10.0"), UpdateFixture::Published::WrongDigest);
    UIController::instance()->SetAutoUpdateStatus(false);
    Tool tool;
    tool.window.show();
    tool.window.SetMode(MainWindow::ModeCheck);
    ASSERT_TRUE(waitFor([&] { return visibleButton(tool.window, QStringLiteral("Update Now")) != nullptr; }));
    visibleButton(tool.window, QStringLiteral("Update Now"))->click();
    // Round 0 sees the first download refused and clicks Retry; round 1 sees that the second one
    // is refused too, so trying again is no way past the digest check.
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        ASSERT_TRUE(waitFor([&] { return visibleButton(tool.window, QStringLiteral("Retry")) != nullptr; })) << attempt;
        EXPECT_EQ(tool.window.content()->currentIndex(), UIController::DisplayDownloading);
        EXPECT_TRUE(downloadShownAsFailed(tool.window));
        if (attempt == 0)
        {
            shoot(tool.window, QStringLiteral("download-not-the-published-program.png"));
            visibleButton(tool.window, QStringLiteral("Retry"))->click();
        }
    }
    // The uninstaller and the setup program both write to this log, so an empty log means that
    // neither was run.
    EXPECT_TRUE(fixture.scriptLog().isEmpty()) << fixture.scriptLog().join('\n').toStdString();
    EXPECT_TRUE(QFileInfo::exists(fixture.mainProgramPath())) << "the installed version is still there";
}

// Without a digest a download could not be checked, so the page shows the version, its notes and a
// warning but offers only "OK".
TEST(ToolWalk, AVersionWithoutADigestIsShownButCannotBeInstalled)
{
    UpdateFixture fixture(QStringLiteral("1.9.0"));
    fixture.publish(QStringLiteral("1.10.0"), UpdateFixture::Published::NoDigest);
    UIController::instance()->SetAutoUpdateStatus(false);
    Tool tool;
    tool.window.show();
    tool.window.SetMode(MainWindow::ModeCheck);
    ASSERT_TRUE(waitFor([&] { return labelWithText(tool.window, QStringLiteral("1.10.0")) != nullptr; }));
    // Waiting for the version and the notes first gives the missing button below its meaning: the
    // page has its content by then and is not just still loading.
    ASSERT_TRUE(waitFor([&] { return ! tool.window.findChildren<QLabel*>(QStringLiteral("FeatureTitle")).isEmpty(); }));
    EXPECT_EQ(visibleButton(tool.window, QStringLiteral("Update Now")), nullptr);
    EXPECT_NE(visibleButton(tool.window, QStringLiteral("OK")), nullptr);
    const QLabel* note = tool.window.findChild<QLabel*>(QStringLiteral("WarningLabel"));
    bool noteShown = false;
    // Several labels may carry this object name and findChild gives just one of them, which may be
    // hidden. The loop therefore accepts any visible one that mentions the checksum.
    for (const QLabel* label : tool.window.findChildren<QLabel*>(QStringLiteral("WarningLabel")))
    {
        noteShown = noteShown || (label->isVisible() && label->text().contains(QStringLiteral("checksum")));
    }
    EXPECT_NE(note, nullptr);
    EXPECT_TRUE(noteShown);
    shoot(tool.window, QStringLiteral("checking-no-digest.png"));
    // Not offering the button is not enough: the setup program must not have been fetched in the
    // background either.
    for (const auto& request : fixture.server.requests())
    {
        EXPECT_NE(request.path, UpdateFixture::setupPath(QStringLiteral("1.10.0")));
    }
}

// The request for the notes is still open when the user moves on to the download page. Its failure
// arrives there late and must not be taken for a failure of the download.
TEST(ToolWalk, ReleaseNotesThatFailLateLeaveTheDownloadPageAlone)
{
    UpdateFixture fixture(QStringLiteral("1.9.0"));
    fixture.publish(QStringLiteral("1.10.0"));
    fixture.server.setBehaviour(QStringLiteral("/notes/en_US.json"), Testing::UpdateServer::Behaviour::CutAfterDelay,
                                1000);
    UIController::instance()->SetAutoUpdateStatus(false);
    Tool tool;
    tool.window.show();
    tool.window.SetMode(MainWindow::ModeCheck);
    ASSERT_TRUE(waitFor([&] { return labelWithText(tool.window, QStringLiteral("1.10.0")) != nullptr; }));
    ASSERT_TRUE(waitFor([&] { return visibleButton(tool.window, QStringLiteral("Update Now")) != nullptr; }));
    // The button has to work while the notes are still loading, otherwise the download could not
    // be finished before they fail.
    visibleButton(tool.window, QStringLiteral("Update Now"))->click();
    ASSERT_TRUE(waitFor([&] { return visibleButton(tool.window, QStringLiteral("Update")) != nullptr; }));
    // The notes fail when their connection breaks, a second after it began.
    waitFor([] { return false; }, 1500);
    // The wait is longer than the delay, so the failure falls inside it however fast the download
    // was: with a download done after 200 ms, the notes break at about 1000 ms and these checks
    // run at about 1700 ms.
    EXPECT_EQ(tool.window.content()->currentIndex(), UIController::DisplayDownloading);
    EXPECT_NE(visibleButton(tool.window, QStringLiteral("Update")), nullptr);
    EXPECT_EQ(visibleButton(tool.window, QStringLiteral("Retry")), nullptr);
    EXPECT_FALSE(downloadShownAsFailed(tool.window)) << "the finished download is not shown as failed";
}

// Cancelling must close the window without waiting for the server's answer.
TEST(ToolWalk, ACheckAgainstASlowServerCanBeCancelled)
{
    UpdateFixture fixture(QStringLiteral("1.9.0"));
    fixture.publish(QStringLiteral("2.0.0"));
    fixture.server.setBehaviour(QStringLiteral("/velmora_windows/updateTest.json"),
                                Kyt::Testing::UpdateServer::Behaviour::Trickle, 1000);
    UIController::instance()->SetAutoUpdateStatus(false);
    Tool tool;
    tool.window.show();
    tool.window.SetMode(MainWindow::ModeCheck);
    ASSERT_TRUE(waitFor([&] { return visibleButton(tool.window, QStringLiteral("Cancel")) != nullptr; }));
    shoot(tool.window, QStringLiteral("checking-cancel.png"));
    visibleButton(tool.window, QStringLiteral("Cancel"))->click();
    // The limit of 2000 ms is part of the test: a window that closes only after the slow answer
    // has come in is to fail here.
    EXPECT_TRUE(waitFor([&] { return ! tool.window.isVisible(); }, 2000));
}

// Nothing is published at first, so the check has no description to read and fails.
TEST(ToolWalk, AFailedCheckShowsTheFailureAndRetriesIt)
{
    UpdateFixture fixture(QStringLiteral("1.9.0"));
    UIController::instance()->SetAutoUpdateStatus(false);
    Tool tool;
    tool.window.show();
    tool.window.SetMode(MainWindow::ModeCheck);
    shoot(tool.window, QStringLiteral("0-checking.png"));
    ASSERT_TRUE(waitFor([&] { return visibleButton(tool.window, QStringLiteral("Retry")) != nullptr; }))
        << "the server has no update description";
    shoot(tool.window, QStringLiteral("checking-failed.png"));

    // Has to come before the click, so that the retried check finds a description where the first
    // found none.
    fixture.publish(QStringLiteral("2.0.0"));
    visibleButton(tool.window, QStringLiteral("Retry"))->click();
    ASSERT_TRUE(waitFor([&] { return visibleButton(tool.window, QStringLiteral("Update Now")) != nullptr; }));
    ASSERT_TRUE(waitFor([&] {
        const QLabel* offered = tool.window.findChild<QLabel*>(QStringLiteral("CommonNormalText_Style4"));
        // The label may not be there yet or may still hold another text while this is polled, so
        // both are checked on each turn.
        return offered != nullptr && offered->text() == QStringLiteral("2.0.0");
    }));
}

// The server offers something older than what is installed. Compared as text, "1.9.0" would sort
// after "1.10.0" and be offered as an update.
TEST(ToolWalk, TheInstalledVersionIsTheLatestAndNoOlderNotesShow)
{
    UpdateFixture fixture(QStringLiteral("1.10.0"));
    fixture.publish(QStringLiteral("1.9.0"));
    UIController::instance()->SetAutoUpdateStatus(false);
    Tool tool;
    tool.window.show();
    tool.window.SetMode(MainWindow::ModeCheck);
    ASSERT_TRUE(waitFor([&] { return visibleButton(tool.window, QStringLiteral("OK")) != nullptr; }));
    EXPECT_EQ(visibleButton(tool.window, QStringLiteral("Update Now")), nullptr);
    // That something does not appear cannot be waited for as a condition, so notes get half a
    // second in which they could show up.
    waitFor([] { return false; }, 500);
    EXPECT_TRUE(tool.window.findChildren<QLabel*>(QStringLiteral("FeatureTitle")).isEmpty())
        << "1.9.0's \"New Features\" are not news under \"already the latest\"";
    // The notes must not even be asked for, which a look at the page alone would not tell.
    for (const auto& request : fixture.server.requests())
    {
        EXPECT_FALSE(request.path.startsWith(QStringLiteral("/notes/"))) << request.path.toStdString();
    }
    shoot(tool.window, QStringLiteral("checking-latest.png"));
}

// The notes have to scroll in an area of their own; if the whole page scrolled, the two version
// numbers would leave the view with them.
TEST(ToolWalk, ManyReleaseNotesScrollBelowVersionsThatStayInView)
{
    UpdateFixture fixture(QStringLiteral("1.9.0"));
    fixture.publish(QStringLiteral("2.0.0"));
    // As many labels as the notes may show, each wrapping over a few lines.
    QByteArray features;
    QByteArray keys;
    // Round 0 adds "f0" to keys and round 1 adds ,"f1", so the list has no leading comma. Each
    // entry in features does begin with one, because it follows the "New Features" object. An
    // entry holds a title label "t" and a text label "x", and the text is one sentence repeated
    // six times.
    for (int i = 0; i < 100; ++i)
    {
        const QByteArray key = "f" + QByteArray::number(i);
        keys += (i > 0 ? "," : "") + ("\"" + key + "\"");
        features += ",\"" + key + R"(": {"children": ["t", "x"], "t": {"type": "QLabel", "style": "FeatureTitle", )"
                    R"("text": "Feature )" + QByteArray::number(i) + R"("}, "x": {"type": "QLabel", "style": )"
                    R"("FeatureText", "text": ")" + QByteArray("A change worth telling about, in words enough to wrap. ").repeated(6) +
                    "\"}}";
    }
    // Replaces the notes that publish() set up, so it has to come after publish() and before the
    // check starts. The children of "New Features" name the keys of the objects that follow it.
    fixture.server.setFile(QStringLiteral("/notes/en_US.json"), R"({"New Features": {"children": [)" + keys + "]}" +
                                                                     features + "}");
    UIController::instance()->SetAutoUpdateStatus(false);
    Tool tool;
    tool.window.show();
    tool.window.SetMode(MainWindow::ModeCheck);
    // Each of the 100 entries has one title, so this count is reached only when none was dropped.
    ASSERT_TRUE(
        waitFor([&] { return tool.window.findChildren<QLabel*>(QStringLiteral("FeatureTitle")).size() == 100; }));
    // Lets the layout settle, since the positions measured below are final only after that.
    waitFor([] { return false; }, 200);
    // Both versions where the first view shows them, above the notes.
    const QRect window = tool.window.rect();
    for (const QString& version : {QStringLiteral("2.0.0"), QStringLiteral("1.9.0")})
    {
        const QLabel* label = labelWithText(tool.window, version);
        ASSERT_NE(label, nullptr) << version.toStdString();
        // A label's own position is relative to its parent, so its corner is mapped to the window
        // before the two are compared.
        const QRect where(label->mapTo(&tool.window, QPoint(0, 0)), label->size());
        EXPECT_TRUE(window.contains(where)) << version.toStdString();
        // In a window 450 high the label must end above 150, in the top third.
        EXPECT_LT(where.bottom(), window.height() / 3) << version.toStdString();
    }
    // The notes scroll, all the way to the last of them.
    QScrollArea* notes = tool.window.findChild<QScrollArea*>();
    ASSERT_NE(notes, nullptr);
    // A maximum of 0 would mean that everything fits and there is nothing to scroll.
    EXPECT_GT(notes->verticalScrollBar()->maximum(), 0);
    shoot(tool.window, QStringLiteral("checking-many-notes.png"));
    notes->verticalScrollBar()->setValue(notes->verticalScrollBar()->maximum());
    // findChildren gives siblings in the order they were added, so the last text belongs to the
    // last note.
    const QLabel* last = tool.window.findChildren<QLabel*>(QStringLiteral("FeatureText")).last();
    const QRect lastWhere(last->mapTo(notes->viewport(), QPoint(0, 0)), last->size());
    // Measured against the viewport, which is the part in view: a label cut off at the lower edge
    // would reach past its rectangle and fail.
    EXPECT_TRUE(notes->viewport()->rect().contains(lastWhere));
    EXPECT_NE(labelWithText(tool.window, QStringLiteral("2.0.0")), nullptr) << "still there after scrolling";
    shoot(tool.window, QStringLiteral("checking-many-notes-end.png"));
}

// Each language gets its own translator, fixture and tool, so nothing from the first round is left
// in the second.
TEST(ToolWalk, ChineseAndJapanesePagesAreDrawnWithTheBundledFont)
{
    for (const char* code : {"zh_CN", "ja_JP"})
    {
        QTranslator translator;
        ASSERT_TRUE(translator.load(QStringLiteral(":/i18n/") + QLatin1String(code)));
        // Installed before the tool is built, so that its widgets find the translations when they
        // set their texts.
        QCoreApplication::installTranslator(&translator);
        UpdateFixture fixture(QStringLiteral("1.9.0"));
        fixture.publish(QStringLiteral("1.10.0"));
        UIController::instance()->SetAutoUpdateStatus(false);
        {
            // The enclosing block destroys the tool before the translator is removed, so the
            // window has its language for as long as it exists.
            Tool tool;
            tool.window.show();
            tool.window.SetMode(MainWindow::ModeCheck);
            // The expected text comes from the translation file itself, looked up under the
            // widget's class name as context. It is empty if there is no such entry, which would
            // make the search below meaningless.
            const QString updateNow = translator.translate("Kyt::CheckingWidget", "Update Now");
            ASSERT_FALSE(updateNow.isEmpty());
            ASSERT_TRUE(waitFor([&] { return visibleButton(tool.window, updateNow) != nullptr; })) << code;
            ASSERT_TRUE(
                waitFor([&] { return ! tool.window.findChildren<QLabel*>(QStringLiteral("FeatureTitle")).isEmpty(); }));
            // QFontInfo tells which font is really used, while families() below lists those asked
            // for. DejaVu Sans comes first, and characters it lacks are drawn from the next family
            // that has them.
            EXPECT_TRUE(QFontInfo(visibleButton(tool.window, updateNow)->font()).family().startsWith("DejaVu Sans"));
            EXPECT_TRUE(visibleButton(tool.window, updateNow)->font().families().contains("WenQuanYi Micro Hei"));
            shoot(tool.window, QStringLiteral("checking-%1.png").arg(QLatin1String(code)));
        }
        // Puts the texts back to English, which the next round and the other tests search for.
        QCoreApplication::removeTranslator(&translator);
    }
}

// The description names notes for zh_CN only, while the tool runs in English here. Missing notes
// must not hold up the update.
TEST(ToolWalk, UpdateNowWorksWhenTheNotesHaveNoEntryForTheLanguage)
{
    UpdateFixture fixture(QStringLiteral("1.0.0"));
    fixture.publish(QStringLiteral("1.1.0"));
    const QString setupUrl = fixture.server.url(QStringLiteral("/setup/VELMORA_LUX_1.1.0.exe"));
    // Overwrites the description that publish() made. The digest and size are those of the real
    // test setup program, so that the download passes its checks.
    fixture.server.setFile(QStringLiteral("/velmora_windows/updateTest.json"),
                           UpdateFixture::description(QStringLiteral("1.1.0"), setupUrl,
                                                      QStringLiteral("zh_CN:") + fixture.server.url("/notes/zh.json"),
                                                      UpdateFixture::sha256Of(UpdateFixture::setupProgram()),
                                                      QByteArray::number(UpdateFixture::setupProgram().size())));
    UIController::instance()->SetAutoUpdateStatus(false);
    Tool tool;
    tool.window.show();
    tool.window.SetMode(MainWindow::ModeCheck);
    ASSERT_TRUE(waitFor([&] {
        const QLabel* offered = tool.window.findChild<QLabel*>(QStringLiteral("CommonNormalText_Style4"));
        return offered != nullptr && offered->text() == QStringLiteral("1.1.0");
    }));
    visibleButton(tool.window, QStringLiteral("Update Now"))->click();
    ASSERT_TRUE(waitFor([&] { return visibleButton(tool.window, QStringLiteral("Update")) != nullptr; }))
        << "the setup program downloads although no release notes came";
}

// The automatic check must stay out of sight until it finds something newer, and skipping that
// version must be written down for later checks.
TEST(ToolWalk, TheAutomaticCheckOpensTheWindowForANewerVersionAndSkipsIt)
{
    UpdateFixture fixture(QStringLiteral("1.0.0"));
    fixture.publish(QStringLiteral("1.1.0"));
    Tool tool;
    bool skipped = false;
    // The window runs its own loop until it closes; the user's click comes from inside it.
    QTimer user;
    // Plays the user: it looks for the button on each tick and does nothing until the button is
    // visible.
    QObject::connect(&user, &QTimer::timeout, [&] {
        if (QPushButton* skip = visibleButton(tool.window, QStringLiteral("Skip this version")))
        {
            shoot(tool.window, QStringLiteral("checking-automatic.png"));
            skipped = true;
            skip->click();
        }
    });
    user.start(20);
    tool.window.SetMode(MainWindow::ModeAutoCheck);
    EXPECT_FALSE(tool.window.isVisible()) << "nothing shows before a newer version is known";
    // The window is hidden at the start as well, so being hidden proves nothing alone; with
    // skipped set, it means that the window opened and closed again.
    ASSERT_TRUE(waitFor([&] { return skipped && ! tool.window.isVisible(); }));
    // The slot refers to local variables and must not fire again once the user's part is over.
    user.stop();
    UIController::instance()->SetAutoUpdateStatus(false);
    EXPECT_FALSE(tool.window.isVisible());
    QFile skip(fixture.toolDir() + QStringLiteral("/skipversion.ini"));
    ASSERT_TRUE(skip.open(QIODevice::ReadOnly));
    // Compares the whole file, so even a line break at the end would fail.
    EXPECT_EQ(skip.readAll(), QByteArray("skipversion=1.1.0"));
}
