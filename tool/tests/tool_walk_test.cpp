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
#include <QFileInfo>
#include <QTimer>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace Kyt;
using Kyt::Testing::Tool;
using Kyt::Testing::UpdateFixture;
using Kyt::Testing::waitFor;

namespace
{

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

//! Saves a screenshot and checks that it holds a picture of the window.
void shoot(QWidget& window, const QString& name)
{
    ASSERT_TRUE(Testing::saveScreenshot(window, name)) << name.toStdString();
    const QImage picture(Testing::screenshotPath(name));
    EXPECT_EQ(picture.size(), QSize(750, 450) * picture.devicePixelRatio()) << name.toStdString();
}

} // namespace

TEST(ToolWalk, ChecksDownloadsWithARetryUninstallsAndInstallsToFinish)
{
    UpdateFixture fixture(QStringLiteral("1.9.0"));
    fixture.publish(QStringLiteral("1.10.0"));
    fixture.server.dropNextAfter(QStringLiteral("/setup/VELMORA_LUX_1.10.0.exe"), 100);
    UIController* hub = UIController::instance();
    hub->SetAutoUpdateStatus(false);

    Tool tool;
    tool.window.show();
    QStringList pagesShot;
    QObject::connect(hub, &UIController::SetupStatusChanged, &tool.window,
                     [&](UIController::EnumDisplayStatus status) {
                         // The uninstaller and the setup program run right after their page shows.
                         if (status == UIController::DisplayUninstalling)
                         {
                             shoot(tool.window, QStringLiteral("4-uninstalling.png"));
                             pagesShot << QStringLiteral("uninstalling");
                         }
                         else if (status == UIController::DisplayInstalling)
                         {
                             shoot(tool.window, QStringLiteral("5-installing.png"));
                             pagesShot << QStringLiteral("installing");
                         }
                     });

    tool.window.SetMode(MainWindow::ModeCheckNothingPending);
    ASSERT_TRUE(waitFor([&] { return ! tool.window.findChildren<QLabel*>(QStringLiteral("FeatureTitle")).isEmpty(); }))
        << "the check offers 1.10.0 and its release notes load";
    EXPECT_NE(tool.window.findChild<QLabel*>(QStringLiteral("CommonNormalText_Style4")), nullptr);
    EXPECT_EQ(tool.window.findChild<QLabel*>(QStringLiteral("CommonNormalText_Style4"))->text(),
              QStringLiteral("1.10.0"));
    shoot(tool.window, QStringLiteral("1-checking-new-version.png"));

    QPushButton* updateNow = visibleButton(tool.window, QStringLiteral("Update Now"));
    ASSERT_NE(updateNow, nullptr);
    updateNow->click();
    EXPECT_EQ(tool.window.content()->currentIndex(), UIController::DisplayDownloading);
    ASSERT_TRUE(waitFor([&] { return visibleButton(tool.window, QStringLiteral("Retry")) != nullptr; }))
        << "the connection drops after 100 bytes";
    shoot(tool.window, QStringLiteral("2-download-failed.png"));

    visibleButton(tool.window, QStringLiteral("Retry"))->click();
    ASSERT_TRUE(waitFor([&] { return visibleButton(tool.window, QStringLiteral("Update")) != nullptr; }));
    shoot(tool.window, QStringLiteral("3-download-complete.png"));

    visibleButton(tool.window, QStringLiteral("Update"))->click();
    ASSERT_TRUE(waitFor([&] { return ! tool.window.isVisible(); })) << "\"Finish\" closes the window";
    EXPECT_EQ(pagesShot, (QStringList{QStringLiteral("uninstalling"), QStringLiteral("installing")}));
    const QStringList log = fixture.scriptLog();
    ASSERT_EQ(log.size(), 2);
    EXPECT_TRUE(log[0].startsWith(QStringLiteral("uninstall -Mode=update")));
    EXPECT_EQ(log[1], QStringLiteral("install -Mode=update Administrator"));
    EXPECT_FALSE(QFileInfo::exists(fixture.statusDir()));
    EXPECT_EQ(fixture.server.requests().last().range, QByteArray("bytes=100-"));
}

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

    fixture.publish(QStringLiteral("2.0.0"));
    visibleButton(tool.window, QStringLiteral("Retry"))->click();
    ASSERT_TRUE(waitFor([&] { return visibleButton(tool.window, QStringLiteral("Update Now")) != nullptr; }));
    ASSERT_TRUE(waitFor([&] {
        const QLabel* offered = tool.window.findChild<QLabel*>(QStringLiteral("CommonNormalText_Style4"));
        return offered != nullptr && offered->text() == QStringLiteral("2.0.0");
    }));
}

TEST(ToolWalk, TheInstalledVersionIsTheLatest)
{
    UpdateFixture fixture(QStringLiteral("1.10.0"));
    fixture.publish(QStringLiteral("1.9.0"));
    UIController::instance()->SetAutoUpdateStatus(false);
    Tool tool;
    tool.window.show();
    tool.window.SetMode(MainWindow::ModeCheck);
    ASSERT_TRUE(waitFor([&] { return visibleButton(tool.window, QStringLiteral("OK")) != nullptr; }));
    EXPECT_EQ(visibleButton(tool.window, QStringLiteral("Update Now")), nullptr);
    shoot(tool.window, QStringLiteral("checking-latest.png"));
}

TEST(ToolWalk, UpdateNowWorksWhenTheNotesHaveNoEntryForTheLanguage)
{
    UpdateFixture fixture(QStringLiteral("1.0.0"));
    fixture.publish(QStringLiteral("1.1.0"));
    const QString setupUrl = fixture.server.url(QStringLiteral("/setup/VELMORA_LUX_1.1.0.exe"));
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

TEST(ToolWalk, TheAutomaticCheckOpensTheWindowForANewerVersionAndSkipsIt)
{
    UpdateFixture fixture(QStringLiteral("1.0.0"));
    fixture.publish(QStringLiteral("1.1.0"));
    Tool tool;
    bool skipped = false;
    // The window runs its own loop until it closes; the user's click comes from inside it.
    QTimer user;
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
    ASSERT_TRUE(waitFor([&] { return skipped && ! tool.window.isVisible(); }));
    user.stop();
    UIController::instance()->SetAutoUpdateStatus(false);
    EXPECT_FALSE(tool.window.isVisible());
    QFile skip(fixture.toolDir() + QStringLiteral("/skipversion.ini"));
    ASSERT_TRUE(skip.open(QIODevice::ReadOnly));
    EXPECT_EQ(skip.readAll(), QByteArray("skipversion=1.1.0"));
}
