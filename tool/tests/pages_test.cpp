// The pages: what they show for each state the hub tells them, and the
// requests their buttons make; the release notes and what of them is shown.
#include "checking_widget.h"
#include "downloading_widget.h"
#include "safe_rich_text.h"
#include "step_pages.h"
#include "title_bar.h"
#include "ui_controller.h"
#include "update_fixture.h"

#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace Kyt;

namespace
{

// Finds hidden buttons as well, at any depth, so a result other than null says nothing about
// visibility. The texts compared are the English source texts, which holds as long as no
// translator replaces them.
QPushButton* buttonWithText(QWidget& page, const QString& text)
{
    for (QPushButton* button : page.findChildren<QPushButton*>())
    {
        if (button->text() == text)
        {
            return button;
        }
    }
    return nullptr;
}

// Matches the beginning only, because some labels go on with a changing part, such as the
// percentage after "Downloading... ". Like buttonWithText, it also returns hidden labels.
QLabel* labelStartingWith(QWidget& page, const QString& start)
{
    for (QLabel* label : page.findChildren<QLabel*>())
    {
        if (label->text().startsWith(start))
        {
            return label;
        }
    }
    return nullptr;
}

// Writes to the same name each time, so a second call with the same folder replaces the first
// notes. The file is flushed and closed when it goes out of scope, before the caller reads the
// path; the folder must outlive that reading, as it deletes its contents when destroyed.
QString writeNotes(const QTemporaryDir& folder, const QByteArray& text)
{
    const QString path = folder.path() + QStringLiteral("/notes.json");
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(text);
    return path;
}

} // namespace

TEST(DownloadPage, TheUpdateButtonShowsAtExactlyOneHundredPercent)
{
    DownloadingWidget page;
    // isVisible() is true only if the parents are shown too, so without this the visibility checks
    // below would fail whatever the page did.
    page.show();
    UIController* hub = UIController::instance();
    // The test plays the part of the hub's other users by emitting its signal itself. The page
    // lives in the same thread, so its slots have run by the time emit returns.
    emit hub->updateDownloadingPercent(99);
    EXPECT_EQ(buttonWithText(page, QStringLiteral("Update")), nullptr);
    QLabel* status = labelStartingWith(page, QStringLiteral("Downloading... "));
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->text(), QStringLiteral("Downloading... 99%"));
    EXPECT_FALSE(page.findChild<QLabel*>(QStringLiteral("WarningLabel"))->isVisible());

    emit hub->updateDownloadingPercent(100);
    QPushButton* update = buttonWithText(page, QStringLiteral("Update"));
    ASSERT_NE(update, nullptr);
    EXPECT_TRUE(update->isVisible());
    EXPECT_TRUE(page.findChild<QLabel*>(QStringLiteral("WarningLabel"))->isVisible());
    EXPECT_EQ(page.findChild<QProgressBar*>()->value(), 100);

    // The lambda keeps the statuses in their own enum type, so the list can be compared directly.
    // It holds a reference to this local list while the hub outlives the test, which is why the
    // connection has to be cut before the test ends.
    QList<UIController::EnumDisplayStatus> shown;
    const QMetaObject::Connection recording = QObject::connect(
        hub, &UIController::SetupStatusChanged, [&](UIController::EnumDisplayStatus status) { shown << status; });
    QSignalSpy uninstall(hub, &UIController::retryUninstallingEvent);
    update->click();
    QObject::disconnect(recording);
    // One click makes one page change, to the uninstalling page, and starts the step with the same
    // signal that page's "Retry" sends.
    EXPECT_EQ(shown, QList<UIController::EnumDisplayStatus>{UIController::DisplayUninstalling});
    EXPECT_EQ(uninstall.size(), 1);

    // Going back from 100 to 99 hides the button and the warning again: the page follows the
    // latest percentage and does not remember having reached the end.
    emit hub->updateDownloadingPercent(99);
    EXPECT_FALSE(update->isVisible());
    EXPECT_FALSE(page.findChild<QLabel*>(QStringLiteral("WarningLabel"))->isVisible());
}

TEST(DownloadPage, AnUnknownSizeShowsNoPercentageAndABusyBar)
{
    DownloadingWidget page;
    page.show();
    UIController* hub = UIController::instance();
    // A negative percentage stands for a download whose total size is not known.
    emit hub->updateDownloadingPercent(-1);
    QLabel* status = labelStartingWith(page, QStringLiteral("Downloading... "));
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->text(), QStringLiteral("Downloading... "));
    QProgressBar* bar = page.findChild<QProgressBar*>();
    // QProgressBar shows a busy indicator when minimum and maximum are both 0.
    EXPECT_EQ(bar->maximum(), 0) << "a busy bar";
    EXPECT_EQ(buttonWithText(page, QStringLiteral("Update")), nullptr);
    // The first real percentage must bring back the range up to 100 as well as set the value, or
    // the bar would stay busy.
    emit hub->updateDownloadingPercent(30);
    EXPECT_EQ(status->text(), QStringLiteral("Downloading... 30%"));
    EXPECT_EQ(bar->maximum(), 100);
    EXPECT_EQ(bar->value(), 30);
}

TEST(DownloadPage, AFailedDownloadShowsItsPercentageInTheWarningLookAndRetries)
{
    DownloadingWidget page;
    page.show();
    UIController* hub = UIController::instance();
    emit hub->updateDownloadingPercent(40);
    emit hub->downloadingStatusChanged(UIController::DownloadFailed);
    // Finding the label under the name of the warning style is itself the check that the look has
    // changed. The pointer is kept, since the same label is expected to get its normal name back
    // further down.
    QLabel* status = page.findChild<QLabel*>(QStringLiteral("CommonNormalText_Style5"));
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->text(), QStringLiteral("Failed to download... 40%"));
    EXPECT_NE(page.findChild<QProgressBar*>(QStringLiteral("ProgressBar_Warning")), nullptr);

    QSignalSpy retry(hub, &UIController::retryDownloadingEvent);
    QPushButton* button = buttonWithText(page, QStringLiteral("Retry"));
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isVisible());
    button->click();
    EXPECT_EQ(retry.size(), 1);

    // A late percentage can still arrive after the failure. It must not make the page look as if
    // the download were running again.
    emit hub->updateDownloadingPercent(41);
    EXPECT_NE(page.findChild<QProgressBar*>(QStringLiteral("ProgressBar_Warning")), nullptr)
        << "only a status change restores the normal look";
    emit hub->downloadingStatusChanged(UIController::Downloading);
    EXPECT_NE(page.findChild<QProgressBar*>(QStringLiteral("ProgressBar")), nullptr);
    EXPECT_EQ(status->objectName(), QStringLiteral("CommonNormalText_Style1"));
    EXPECT_FALSE(button->isVisible());

    // "Quit" makes two requests, one to clear and one to quit. The spies count them but do not
    // check their order.
    QSignalSpy clear(hub, &UIController::clearTmp);
    QSignalSpy quit(hub, &UIController::requestQuit);
    buttonWithText(page, QStringLiteral("Quit"))->click();
    EXPECT_EQ(clear.size(), 1);
    EXPECT_EQ(quit.size(), 1);
}

TEST(StepPages, FailuresShowRetryAndRetryAsksForTheStepAgain)
{
    UIController* hub = UIController::instance();
    // Both pages are alive at once and listen to the same hub, so a page that reacted to the
    // other's signals would be noticed.
    UninstallingWidget uninstalling;
    InstallingWidget installing;
    uninstalling.show();
    installing.show();
    emit hub->uninstallingStatusChanged(UIController::UninstallFailed);
    emit hub->installingStatusChanged(UIController::InstallFailed);
    EXPECT_NE(labelStartingWith(uninstalling, QStringLiteral("Failed to Uninstall")), nullptr);
    EXPECT_NE(labelStartingWith(installing, QStringLiteral("Failed to Install")), nullptr);

    QSignalSpy retryUninstall(hub, &UIController::retryUninstallingEvent);
    QSignalSpy retryInstall(hub, &UIController::retryInstallingEvent);
    buttonWithText(uninstalling, QStringLiteral("Retry"))->click();
    buttonWithText(installing, QStringLiteral("Retry"))->click();
    // Both buttons have been clicked by now, so a count of 1 for each signal shows that neither
    // page sends the other's request.
    EXPECT_EQ(retryUninstall.size(), 1);
    EXPECT_EQ(retryInstall.size(), 1);

    // The step starting again is what takes the button away; the click before it only sent the
    // request.
    emit hub->uninstallingStatusChanged(UIController::Uninstalling);
    EXPECT_NE(labelStartingWith(uninstalling, QStringLiteral("Uninstalling...")), nullptr);
    EXPECT_FALSE(buttonWithText(uninstalling, QStringLiteral("Retry"))->isVisible());
}

TEST(CheckingPage, AFailedCheckStopsWaitingAndOffersARetry)
{
    UIController* hub = UIController::instance();
    // The hub is shared by the whole test program, so the flag is set here rather than taken as
    // some earlier test left it.
    hub->SetAutoUpdateStatus(false);
    CheckingWidget page;
    page.show();
    QPushButton* retry = buttonWithText(page, QStringLiteral("Retry"));
    ASSERT_NE(retry, nullptr);
    // The button exists from the start and is merely hidden, which lets the test hold on to one
    // pointer through the state changes.
    EXPECT_FALSE(retry->isVisible());

    emit hub->checkingStatusChanged(UIController::CheckFailed);
    EXPECT_TRUE(retry->isVisible());
    EXPECT_FALSE(buttonWithText(page, QStringLiteral("Update Now"))->isVisible());
    EXPECT_TRUE(labelStartingWith(page, QStringLiteral("Failed to check"))->isVisible());
    QSignalSpy again(hub, &UIController::retryCheckingEvent);
    retry->click();
    EXPECT_EQ(again.size(), 1);

    // After a failure nothing is under way, so there is nothing left to cancel.
    EXPECT_FALSE(buttonWithText(page, QStringLiteral("Cancel"))->isVisible());

    // Starting over must undo what the failure showed: "Retry" and "OK" go, and "Cancel" comes
    // back.
    emit hub->checkingStatusChanged(UIController::Checking);
    EXPECT_FALSE(retry->isVisible());
    EXPECT_FALSE(buttonWithText(page, QStringLiteral("OK"))->isVisible());
    // A check under way can be given up.
    QPushButton* cancel = buttonWithText(page, QStringLiteral("Cancel"));
    ASSERT_NE(cancel, nullptr);
    EXPECT_TRUE(cancel->isVisible());
    QSignalSpy cancelled(hub, &UIController::cancelCheckingEvent);
    cancel->click();
    EXPECT_EQ(cancelled.size(), 1);

    // "OK" and "Cancel" change places once the check has a result.
    emit hub->checkingStatusChanged(UIController::AlreadyLatest);
    EXPECT_TRUE(buttonWithText(page, QStringLiteral("OK"))->isVisible());
    EXPECT_FALSE(buttonWithText(page, QStringLiteral("Update Now"))->isVisible());
    EXPECT_FALSE(cancel->isVisible());
}

TEST(CheckingPage, UpdateNowShowsOnlyForAnOfferedVersionThatCanBeInstalled)
{
    UIController* hub = UIController::instance();
    hub->SetAutoUpdateStatus(false);
    // One row per status: whether "Update Now", "OK" and the note about the server are visible.
    // For the version without a digest that is false, true, true: it is announced, but the user
    // can only acknowledge it.
    const struct
    {
        const char* name;
        UIController::EnumCheckingStatus status;
        bool updateNow;
        bool ok;
        bool note;
    } cases[] = {
        {"while checking", UIController::Checking, false, false, false},
        {"newer version", UIController::NewVersionOffered, true, false, false},
        {"newer version without a digest", UIController::OfferedNotInstallable, false, true, true},
        {"already the latest", UIController::AlreadyLatest, false, true, false},
        {"check failed", UIController::CheckFailed, false, true, false},
    };
    for (const auto& c : cases)
    {
        // A new page for each row, so that nothing shown for one status can carry over into the
        // next.
        CheckingWidget page;
        page.show();
        EXPECT_FALSE(buttonWithText(page, QStringLiteral("Update Now"))->isVisible()) << "before anything is known";
        // The version is sent in every case, even where none is on offer, so the buttons are shown
        // to depend on the status and not on a version being known.
        emit hub->updateLatestVersion(QStringLiteral("2.0.0"));
        emit hub->checkingStatusChanged(c.status);
        EXPECT_EQ(buttonWithText(page, QStringLiteral("Update Now"))->isVisible(), c.updateNow) << c.name;
        EXPECT_EQ(buttonWithText(page, QStringLiteral("OK"))->isVisible(), c.ok) << c.name;
        const QLabel* note = labelStartingWith(page, QStringLiteral("The update server did not publish"));
        // The note is expected to exist in each case; the status decides only whether it is
        // visible.
        ASSERT_NE(note, nullptr);
        EXPECT_EQ(note->isVisible(), c.note) << c.name;
        if (c.note)
        {
            EXPECT_NE(labelStartingWith(page, QStringLiteral("2.0.0")), nullptr) << "the version is still shown";
        }
    }
}

TEST(CheckingPage, SkipThisVersionFollowsTheAutomaticCheckFlag)
{
    UIController* hub = UIController::instance();
    hub->SetAutoUpdateStatus(false);
    CheckingWidget page;
    page.show();
    QPushButton* skip = buttonWithText(page, QStringLiteral("Skip this version"));
    ASSERT_NE(skip, nullptr);
    EXPECT_FALSE(skip->isVisible());
    // The spy starts after the flag was set to false, so it counts just the changes made below.
    QSignalSpy changed(hub, &UIController::AutoUpdateStatusChanged);
    hub->SetAutoUpdateStatus(true);
    // Setting the value it already has must not send the signal again: two calls with true give a
    // count of 1.
    hub->SetAutoUpdateStatus(true);
    EXPECT_EQ(changed.size(), 1);
    EXPECT_TRUE(skip->isVisible());
    // Puts the shared flag back, so that tests running later do not find it on.
    hub->SetAutoUpdateStatus(false);
}

TEST(CheckingPage, ReleaseNotesShowOnlyLabelsAndEachCallAddsASection)
{
    Kyt::Testing::UpdateFixture fixture;
    QTemporaryDir folder;
    // The notes hold two features with a title and a text each, and one item of type QImage that
    // must be passed over.
    const QString path = writeNotes(folder, fixture.releaseNotes());
    CheckingWidget page;
    page.show();
    emit UIController::instance()->updateNewFeatureInfo(path);
    EXPECT_EQ(page.findChildren<QLabel*>(QStringLiteral("FeatureTitle")).size(), 2);
    const QList<QLabel*> texts = page.findChildren<QLabel*>(QStringLiteral("FeatureText"));
    ASSERT_EQ(texts.size(), 2) << "the item of type QImage adds nothing";
    // The texts have gone through the tag filter: bold survives, and so does the https link, whose
    // host here is 127.0.0.1.
    EXPECT_TRUE(texts[0]->text().contains(QStringLiteral("<b>twice</b>")));
    EXPECT_TRUE(texts[0]->text().contains(QStringLiteral("href=\"https://127.0.0.1/notes/slicing\"")));
    EXPECT_EQ(page.findChildren<QLabel*>(QStringLiteral("LineLabel")).size(), 1);

    // Reading the same file again adds to the page instead of replacing: separators go from 1 to 2
    // and titles from 2 to 4.
    emit UIController::instance()->updateNewFeatureInfo(path);
    EXPECT_EQ(page.findChildren<QLabel*>(QStringLiteral("LineLabel")).size(), 2);
    EXPECT_EQ(page.findChildren<QLabel*>(QStringLiteral("FeatureTitle")).size(), 4);
}

TEST(CheckingPage, NotesOfTheWrongShapeAddNothing)
{
    QTemporaryDir folder;
    // The shapes break at successively deeper places: no JSON, an array where an object belongs,
    // "children" as a string, a name with no entry, a feature whose "children" is an object, and
    // last an item that is a number.
    const QByteArray shapes[] = {
        "not json",
        R"({"New Features": []})",
        R"({"New Features": {"children": "a"}})",
        R"({"New Features": {"children": ["missing"]}})",
        R"({"New Features": {"children": ["a"]}, "a": {"children": {}}})",
        R"({"New Features": {"children": ["a"]}, "a": {"children": ["x"], "x": 3}})",
    };
    for (const QByteArray& shape : shapes)
    {
        QWidget holder;
        auto* layout = new QVBoxLayout(&holder);
        // The layout is already installed on holder, so labels added to it become holder's
        // children and can be counted there.
        CheckingWidget::LoadNewFeatures(layout, writeNotes(folder, shape));
        EXPECT_TRUE(holder.findChildren<QLabel*>().isEmpty()) << shape.constData();
    }
    QWidget holder;
    auto* layout = new QVBoxLayout(&holder);
    // A file that does not exist is treated like one of the wrong shape.
    CheckingWidget::LoadNewFeatures(layout, folder.path() + QStringLiteral("/none.json"));
    EXPECT_TRUE(holder.findChildren<QLabel*>().isEmpty());
}

TEST(CheckingPage, WhatTheNotesShowIsBoundedAndTheRestIsSaidToBeLeftOut)
{
    QTemporaryDir folder;
    // One feature named 300 times, each time with its item named 300 times:
    // 90,000 labels from 2.5 kB. And one item of a megabyte of text.
    QByteArray manyKeys = "[";
    // Builds ["f","f",...] with 300 entries; the comma goes before each entry but the first, as
    // JSON allows none at the end.
    for (int i = 0; i < 300; ++i)
    {
        manyKeys += i == 0 ? "\"f\"" : ",\"f\"";
    }
    manyKeys += "]";
    // The same list with "t" for "f", to serve as the feature's own children: 300 times 300 gives
    // the 90,000.
    QByteArray itemKeys = manyKeys;
    itemKeys.replace("\"f\"", "\"t\"");
    const QByteArray repeated = R"({"New Features": {"children": )" + manyKeys + R"(}, "f": {"children": )" + itemKeys +
                                R"(, "t": {"type": "QLabel", "style": "FeatureText", "text": "x"}}})";
    // 1 << 20 is 1,048,576 characters in a single label, so this input tests the limits on length
    // where the other tests the limit on the number of labels.
    const QByteArray huge = R"({"New Features": {"children": ["f"]}, "f": {"children": ["t"], "t": )"
                            R"({"type": "QLabel", "style": "FeatureText", "text": ")" +
                            QByteArray(1 << 20, 'w') + R"("}}})";
    for (const QByteArray& notes : {repeated, huge})
    {
        QWidget holder;
        auto* layout = new QVBoxLayout(&holder);
        CheckingWidget::LoadNewFeatures(layout, writeNotes(folder, notes));
        const QList<QLabel*> labels = holder.findChildren<QLabel*>();
        ASSERT_FALSE(labels.isEmpty());
        // The extra 1 is for the closing line that says something was left out.
        EXPECT_LE(labels.size(), CheckingWidget::MaxNoteLabels + 1);
        int characters = 0;
        for (const QLabel* label : labels)
        {
            // The 200 here and the 400 below leave room for text beyond the notes themselves, such
            // as that closing line.
            EXPECT_LE(label->text().size(), CheckingWidget::MaxNoteLabelCharacters + 200);
            characters += label->text().size();
        }
        EXPECT_LE(characters, CheckingWidget::MaxNoteCharacters + 400);
        // The closing line has to be the last label, after the notes that were kept.
        EXPECT_TRUE(labels.last()->text().startsWith(QStringLiteral("Not all of the release notes are shown")))
            << labels.last()->text().left(80).toStdString();
    }

    // Notes within the bounds are shown whole, without that line.
    Kyt::Testing::UpdateFixture fixture;
    QWidget holder;
    auto* layout = new QVBoxLayout(&holder);
    CheckingWidget::LoadNewFeatures(layout, writeNotes(folder, fixture.releaseNotes()));
    // Four labels are the two titles and two texts of the fixture's notes, so nothing was cut.
    EXPECT_EQ(holder.findChildren<QLabel*>().size(), 4);
    EXPECT_EQ(labelStartingWith(holder, QStringLiteral("Not all")), nullptr);

    // A pipe in place of the notes is not waited on.
    const QString pipe = folder.path() + QStringLiteral("/pipe.json");
    // Opening a pipe for reading normally blocks until someone opens it for writing. Nobody does
    // here, so a plain open would hang the test instead of failing it.
    ASSERT_EQ(mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    QWidget pipeHolder;
    CheckingWidget::LoadNewFeatures(new QVBoxLayout(&pipeHolder), pipe);
    EXPECT_TRUE(pipeHolder.findChildren<QLabel*>().isEmpty());
}

TEST(ReleaseNotesText, OnlyFormattingAndHttpsLinksToTheUpdateHostPass)
{
    const QString host = QStringLiteral("update.example.com");
    // Each row pairs the notes' text with what may be shown. A known tag loses its attributes and
    // is written in lower case, "<br/>" becoming "<br>"; a refused link becomes a bare "<a>"; an
    // unknown tag is escaped and its text stays readable. The host is compared without regard to
    // case, and "UPDATE" comes out in lower case because QUrl normalises it.
    const struct
    {
        const char* in;
        const char* out;
    } cases[] = {
        {"plain text", "plain text"},
        {"<b>bold</b> and <I>italic</I><br/>", "<b>bold</b> and <i>italic</i><br>"},
        {"<p style=\"color:red\">x</p>", "<p>x</p>"},
        {"<a href=\"https://update.example.com/n\">notes</a>", "<a href=\"https://update.example.com/n\">notes</a>"},
        {"<a href='https://UPDATE.example.com/n' onclick='x'>n</a>", "<a href=\"https://update.example.com/n\">n</a>"},
        {"<a href=\"http://update.example.com/n\">n</a>", "<a>n</a>"},
        {"<a href=\"https://evil.example/n\">n</a>", "<a>n</a>"},
        {"<a href=\"file:///etc/passwd\">n</a>", "<a>n</a>"},
        {"<img src=\"http://x/y.png\">", "&lt;img src=&quot;http://x/y.png&quot;&gt;"},
        {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
        {"1 < 2", "1 &lt; 2"},
        {"<a href=\"https://update.example.com/\"><b>x</b></a>", "<a href=\"https://update.example.com/\"><b>x</b></a>"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(SafeRichText(QString::fromUtf8(c.in), host), QString::fromUtf8(c.out)) << c.in;
    }
}

TEST(TitleBarTest, ButtonsAskToMinimiseAndCloseAndTheTitleIsShown)
{
    TitleBar bar;
    bar.setTitle(QStringLiteral("VELMORA LUX Management Tools"));
    EXPECT_EQ(bar.title(), QStringLiteral("VELMORA LUX Management Tools"));
    QSignalSpy minimise(&bar, &TitleBar::minimizeApp);
    QSignalSpy close(&bar, &TitleBar::closeApp);
    // The buttons carry no text to search for, so they are found by object name. One click on each
    // and a count of 1 on both spies show that neither button sends the other's signal.
    bar.findChild<QPushButton*>(QStringLiteral("TitleBarCommonButton"))->click();
    bar.findChild<QPushButton*>(QStringLiteral("CloseBtn"))->click();
    EXPECT_EQ(minimise.size(), 1);
    EXPECT_EQ(close.size(), 1);
}
