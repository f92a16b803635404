// Resumable downloads against the loopback server.
#include "recording_progress.h"
#include "update_fixture.h"

#include "upkeeper/download_manager.h"

#include <QFile>
#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace Kyt;
using Kyt::Testing::RecordingProgress;
using Kyt::Testing::UpdateFixture;
using Kyt::Testing::waitFor;

namespace
{

QByteArray payload(int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
    {
        bytes[i] = static_cast<char>('a' + (i * 7) % 26);
    }
    return bytes;
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

} // namespace

TEST(Download, AFreshDownloadReplacesTheTargetAndLeavesNoTempOrLog)
{
    UpdateFixture fixture;
    const QByteArray body = payload(200000);
    fixture.server.setFile(QStringLiteral("/file.bin"), body);
    const QString target = fixture.root() + QStringLiteral("/file.bin");
    const QString log = fixture.root() + QStringLiteral("/download.log");
    writeAll(target, "old content");
    writeAll(target + QStringLiteral("_tmp"), "leftover from another run");

    RecordingProgress progress;
    DownLoadManager download(&progress);
    download.setResume(true); // a resume with offset 0 still starts from nothing
    download.downloadFile(fixture.server.url(QStringLiteral("/file.bin")), target, log);
    ASSERT_TRUE(waitFor([&] { return progress.hasStatus(); }));

    ASSERT_EQ(progress.statuses.size(), 1u);
    EXPECT_EQ(progress.lastCode(), 1);
    EXPECT_EQ(readAll(target), body);
    EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral("_tmp")));
    EXPECT_FALSE(QFileInfo::exists(log));
    ASSERT_FALSE(progress.updates.empty());
    EXPECT_FLOAT_EQ(progress.updates.back(), 100.0f);
    EXPECT_TRUE(download.isIdle());
}

TEST(Download, ADropAtNBytesFailsKeepsTheBytesAndAResumeAsksForTheRestOnly)
{
    UpdateFixture fixture;
    const QByteArray body = payload(300000);
    const int dropAt = 120000;
    fixture.server.setFile(QStringLiteral("/setup.exe"), body);
    fixture.server.dropNextAfter(QStringLiteral("/setup.exe"), dropAt);
    const QString target = fixture.root() + QStringLiteral("/setup.exe");
    const QString log = fixture.root() + QStringLiteral("/download.log");

    RecordingProgress first;
    {
        DownLoadManager download(&first);
        download.downloadFile(fixture.server.url(QStringLiteral("/setup.exe")), target, log);
        ASSERT_TRUE(waitFor([&] { return first.hasStatus(); }));
    }
    EXPECT_EQ(first.lastCode(), -1);
    EXPECT_FALSE(QFileInfo::exists(target)) << "an incomplete download must never take the target's name";
    EXPECT_EQ(readAll(target + QStringLiteral("_tmp")), body.left(dropAt));
    EXPECT_EQ(readAll(log), target.toUtf8() + "\n" + QByteArray::number(dropAt));

    RecordingProgress second;
    DownLoadManager resumed(&second);
    resumed.setResume(true);
    resumed.setResumeOffset(dropAt);
    resumed.downloadFile(fixture.server.url(QStringLiteral("/setup.exe")), target, log);
    ASSERT_TRUE(waitFor([&] { return second.hasStatus(); }));

    EXPECT_EQ(second.lastCode(), 1);
    EXPECT_EQ(fixture.server.requests().last().range, QByteArray("bytes=") + QByteArray::number(dropAt) + "-");
    EXPECT_EQ(readAll(target), body);
    EXPECT_FALSE(QFileInfo::exists(log));
    ASSERT_FALSE(second.updates.empty());
    EXPECT_GT(second.updates.front(), 100.0f * dropAt / body.size() - 0.01f) << "the bytes on disk count as done";
}

TEST(Download, AServerThatIgnoresTheRangeStillGivesTheWholeFileOnce)
{
    UpdateFixture fixture;
    const QByteArray body = payload(50000);
    fixture.server.setFile(QStringLiteral("/setup.exe"), body);
    fixture.server.setIgnoreRange(true);
    const QString target = fixture.root() + QStringLiteral("/setup.exe");
    writeAll(target + QStringLiteral("_tmp"), body.left(1000));

    RecordingProgress progress;
    DownLoadManager download(&progress);
    download.setResume(true);
    download.setResumeOffset(1000);
    download.downloadFile(fixture.server.url(QStringLiteral("/setup.exe")), target, QString());
    ASSERT_TRUE(waitFor([&] { return progress.hasStatus(); }));
    EXPECT_EQ(progress.lastCode(), 1);
    EXPECT_EQ(readAll(target), body);
}

TEST(Download, MissingFilesAndAddressesOffTheUpdateServerFail)
{
    UpdateFixture fixture;
    const QString target = fixture.root() + QStringLiteral("/x.json");
    const QString addresses[] = {
        fixture.server.url(QStringLiteral("/no/such/file")),
        QStringLiteral("http://localhost:%1/file.bin").arg(fixture.server.port()), // another host name
        QStringLiteral("file://") + fixture.trustedDigestFile(),
        QStringLiteral("ftp://127.0.0.1:%1/file.bin").arg(fixture.server.port()),
        QStringLiteral("not an address"),
    };
    fixture.server.setFile(QStringLiteral("/file.bin"), "x");
    for (const QString& address : addresses)
    {
        RecordingProgress progress;
        DownLoadManager download(&progress);
        download.downloadFile(address, target, QString());
        EXPECT_FALSE(progress.hasStatus()) << "a refusal is reported from the event loop, not from inside the call";
        ASSERT_TRUE(waitFor([&] { return progress.hasStatus(); })) << address.toStdString();
        EXPECT_EQ(progress.statuses.size(), 1u);
        EXPECT_EQ(progress.lastCode(), -1) << address.toStdString();
        EXPECT_FALSE(QFileInfo::exists(target));
    }
    ASSERT_EQ(fixture.server.requests().size(), 1) << "only the address on the update server was asked for";
    EXPECT_EQ(fixture.server.requests().front().path, QStringLiteral("/no/such/file"));
}

TEST(Download, WithoutALogPathNothingIsLogged)
{
    UpdateFixture fixture;
    fixture.server.setFile(QStringLiteral("/file.bin"), payload(10000));
    fixture.server.dropNextAfter(QStringLiteral("/file.bin"), 5000);
    RecordingProgress progress;
    DownLoadManager download(&progress);
    download.downloadFile(fixture.server.url(QStringLiteral("/file.bin")), fixture.root() + "/file.bin", QString());
    ASSERT_TRUE(waitFor([&] { return progress.hasStatus(); }));
    EXPECT_EQ(progress.lastCode(), -1);
    EXPECT_EQ(QDir(fixture.root()).entryList({QStringLiteral("*.log")}, QDir::Files).size(), 0);
}

TEST(Download, AnEmptyFileDownloadsAsAnEmptyFile)
{
    UpdateFixture fixture;
    fixture.server.setFile(QStringLiteral("/empty.json"), QByteArray());
    RecordingProgress progress;
    DownLoadManager download(&progress);
    const QString target = fixture.root() + QStringLiteral("/empty.json");
    download.downloadFile(fixture.server.url(QStringLiteral("/empty.json")), target, QString());
    ASSERT_TRUE(waitFor([&] { return progress.hasStatus(); }));
    EXPECT_EQ(progress.lastCode(), 1);
    EXPECT_TRUE(QFileInfo(target).isFile());
}
