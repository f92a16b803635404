// Resumable downloads against the loopback server.
#include "recording_progress.h"
#include "update_fixture.h"

#include "upkeeper/download_manager.h"
#include "upkeeper/update_settings.h"

#include <QCryptographicHash>
#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include <time.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace Kyt;
using Kyt::Testing::RecordingProgress;
using Kyt::Testing::UpdateFixture;
using Kyt::Testing::waitFor;

namespace
{

// Builds a repeatable body whose neighbouring bytes differ: 0 gives 'a', 1 gives 'h', 2 gives 'o'.
// As 7 and 26 share no factor, the pattern repeats only every 26 bytes. None of the resume offsets
// used with it (600, 1000, 100000, 120000) is a multiple of 26, so a file start written where the
// rest belongs shows up in a comparison.
QByteArray payload(int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
    {
        bytes[i] = static_cast<char>('a' + (i * 7) % 26);
    }
    return bytes;
}

// A file that cannot be opened reads as empty, exactly like an empty file. Tests that must tell
// the two apart ask QFileInfo as well.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The folder must exist already. ASSERT_TRUE needs a void function, and on failure it returns from
// this helper only, so the calling test runs on with a recorded failure.
void writeAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

} // namespace

// Puts stale content both at the target and at the temp name, then expects the finished file to
// hold the new body alone. Had the leftover temp bytes been appended to, the comparison with the
// body would fail.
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
    // The call only starts the transfer. The outcome reaches the receiver later, while waitFor
    // runs, so nothing about the files can be checked before a status is there.
    download.downloadFile(fixture.server.url(QStringLiteral("/file.bin")), target, log);
    ASSERT_TRUE(waitFor([&] { return progress.hasStatus(); }));

    // One transfer ends with exactly one status. The ASSERT also guards the calls below that read
    // the last entry.
    ASSERT_EQ(progress.statuses.size(), 1u);
    EXPECT_EQ(progress.lastCode(), 1);
    EXPECT_EQ(readAll(target), body);
    EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral("_tmp")));
    EXPECT_FALSE(QFileInfo::exists(log));
    ASSERT_FALSE(progress.updates.empty());
    // Progress is a percentage, and the last value reported must be the full 100, not a value just
    // short of it.
    EXPECT_FLOAT_EQ(progress.updates.back(), 100.0f);
    EXPECT_TRUE(download.isIdle());
}

// Runs one download in two halves: a cut after 120000 of 300000 bytes, then a second manager that
// is told the offset. It pins down what the first leaves for the second, namely the temp file and
// the two-line log.
TEST(Download, ADropAtNBytesFailsKeepsTheBytesAndAResumeAsksForTheRestOnly)
{
    UpdateFixture fixture;
    const QByteArray body = payload(300000);
    const int dropAt = 120000;
    fixture.server.setFile(QStringLiteral("/setup.exe"), body);
    // Arms a cut for the next request of this path only. The resumed request later in the test is
    // served to its end without the cut being lifted.
    fixture.server.dropNextAfter(QStringLiteral("/setup.exe"), dropAt);
    const QString target = fixture.root() + QStringLiteral("/setup.exe");
    const QString log = fixture.root() + QStringLiteral("/download.log");

    RecordingProgress first;
    {
        // The block ends the first manager's life before the files are checked, so what is found
        // afterwards is what a later run of the program would find.
        DownLoadManager download(&first);
        download.downloadFile(fixture.server.url(QStringLiteral("/setup.exe")), target, log);
        ASSERT_TRUE(waitFor([&] { return first.hasStatus(); }));
    }
    EXPECT_EQ(first.lastCode(), -1);
    EXPECT_FALSE(QFileInfo::exists(target)) << "an incomplete download must never take the target's name";
    EXPECT_EQ(readAll(target + QStringLiteral("_tmp")), body.left(dropAt));
    // The log format that a resume depends on: the target path, a newline, then the number of
    // bytes in the temp file, here 120000, with no newline at the end.
    EXPECT_EQ(readAll(log), target.toUtf8() + "\n" + QByteArray::number(dropAt));

    RecordingProgress second;
    DownLoadManager resumed(&second);
    resumed.setResume(true);
    // A new manager is handed the offset by its caller. It has to equal the size of the temp file,
    // or the joined file would have a gap or a repeated stretch.
    resumed.setResumeOffset(dropAt);
    resumed.downloadFile(fixture.server.url(QStringLiteral("/setup.exe")), target, log);
    ASSERT_TRUE(waitFor([&] { return second.hasStatus(); }));

    EXPECT_EQ(second.lastCode(), 1);
    // An open-ended range: with 120000 bytes on disk the request says bytes=120000- and leaves the
    // end to the server.
    EXPECT_EQ(fixture.server.requests().last().range, QByteArray("bytes=") + QByteArray::number(dropAt) + "-");
    EXPECT_EQ(readAll(target), body);
    EXPECT_FALSE(QFileInfo::exists(log));
    ASSERT_FALSE(second.updates.empty());
    // 100 * 120000 / 300000 is 40, so the first value must be above 39.99. A count that began anew
    // with the resumed part would start far lower.
    EXPECT_GT(second.updates.front(), 100.0f * dropAt / body.size() - 0.01f) << "the bytes on disk count as done";
}

// The server answers a request for the bytes from 1000 on with all 50000. Appending them to the
// part on disk would give 51000 bytes, so the whole answer has to replace the part.
TEST(Download, AServerThatIgnoresTheRangeStillGivesTheWholeFileOnce)
{
    UpdateFixture fixture;
    const QByteArray body = payload(50000);
    fixture.server.setFile(QStringLiteral("/setup.exe"), body);
    fixture.server.setIgnoreRange(true);
    const QString target = fixture.root() + QStringLiteral("/setup.exe");
    // The part holds the true first 1000 bytes, so a wrong result can only come from the way the
    // answer is joined to it.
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

// The first address reaches the update server and gets a 404. The other four must be refused
// without a request, which the server's request list confirms at the end.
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
    // The localhost and ftp addresses name this path. With the file really there, their failure
    // cannot be put down to a missing file.
    fixture.server.setFile(QStringLiteral("/file.bin"), "x");
    for (const QString& address : addresses)
    {
        RecordingProgress progress;
        DownLoadManager download(&progress);
        download.downloadFile(address, target, QString());
        // A caller may still be setting itself up when downloadFile returns, so even a refusal
        // known at once must arrive later, like other results.
        EXPECT_FALSE(progress.hasStatus()) << "a refusal is reported from the event loop, not from inside the call";
        ASSERT_TRUE(waitFor([&] { return progress.hasStatus(); })) << address.toStdString();
        EXPECT_EQ(progress.statuses.size(), 1u);
        EXPECT_EQ(progress.lastCode(), -1) << address.toStdString();
        EXPECT_FALSE(QFileInfo::exists(target));
    }
    ASSERT_EQ(fixture.server.requests().size(), 1) << "only the address on the update server was asked for";
    EXPECT_EQ(fixture.server.requests().front().path, QStringLiteral("/no/such/file"));
}

// Cuts a transfer at 5000 of 10000 bytes, the situation in which a log would be written if a path
// had been given. An empty path has to mean no log at all, not one under some default name.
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

// With zero bytes there is no data to trigger the making of a file, and no size to divide by for a
// percentage. The download must still succeed and leave a file.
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
    // readAll gives the same empty result for an absent file, so existence is checked instead of
    // content.
    EXPECT_TRUE(QFileInfo(target).isFile());
}

// Each case goes through three managers: one cut at 100000 bytes, one refused by an error answer,
// and one that completes. The body of the error answer must not be added to the part, or the last
// step would build a damaged file.
TEST(Download, AnErrorAnswerAfterACutKeepsTheGoodPartAndTheNextResumeCompletes)
{
    using Behaviour = Kyt::Testing::UpdateServer::Behaviour;
    // The first row takes the file away and needs no status number, hence its 0. The others keep
    // the file and make the server answer with the given status.
    const struct
    {
        const char* name;
        Behaviour behaviour; // Normal: the file is gone (404 with a body)
        int status;
    } cases[] = {
        {"404 after a removal", Behaviour::Normal, 0},
        {"500 error page", Behaviour::ErrorStatus, 500},
        {"416 error page", Behaviour::ErrorStatus, 416},
        {"302 redirect page", Behaviour::ErrorStatus, 302},
    };
    for (const auto& c : cases)
    {
        UpdateFixture fixture;
        const QByteArray body = payload(300000);
        const int cutAt = 100000;
        const QString path = QStringLiteral("/setup.exe");
        fixture.server.setFile(path, body);
        fixture.server.dropNextAfter(path, cutAt);
        const QString target = fixture.root() + path;
        const QString log = fixture.root() + QStringLiteral("/download.log");
        {
            RecordingProgress cut;
            DownLoadManager download(&cut);
            download.downloadFile(fixture.server.url(path), target, log);
            ASSERT_TRUE(waitFor([&] { return cut.hasStatus(); }));
        }
        if (c.behaviour == Behaviour::Normal)
        {
            fixture.server.removeFile(path);
        }
        else
        {
            fixture.server.setBehaviour(path, c.behaviour, c.status);
        }
        {
            RecordingProgress refused;
            DownLoadManager download(&refused);
            download.setResume(true);
            download.setResumeOffset(cutAt);
            download.downloadFile(fixture.server.url(path), target, log);
            ASSERT_TRUE(waitFor([&] { return refused.hasStatus(); })) << c.name;
            EXPECT_EQ(refused.lastCode(), -1) << c.name;
        }
        // Read once and compared in size and content: the size catches an appended error page, the
        // content catches a part that was overwritten from the start.
        const QByteArray kept = readAll(target + QStringLiteral("_tmp"));
        EXPECT_EQ(kept.size(), cutAt) << c.name << ": nothing of the answer is written";
        EXPECT_TRUE(kept == body.left(cutAt)) << c.name;
        // value(1) yields an empty array when there is no second line, so a lost or damaged log
        // fails the comparison instead of stopping the test with an index error.
        EXPECT_EQ(readAll(log).split('\n').value(1), QByteArray::number(cutAt)) << c.name;
        EXPECT_FALSE(QFileInfo::exists(target)) << c.name;

        // Undoes both kinds of refusal whichever was used: the file is put back for the removal
        // row, and normal answers are restored for the status rows.
        fixture.server.setFile(path, body);
        fixture.server.setBehaviour(path, Behaviour::Normal);
        RecordingProgress resumed;
        DownLoadManager download(&resumed);
        download.setResume(true);
        download.setResumeOffset(cutAt);
        download.downloadFile(fixture.server.url(path), target, log);
        ASSERT_TRUE(waitFor([&] { return resumed.hasStatus(); })) << c.name;
        EXPECT_EQ(resumed.lastCode(), 1) << c.name;
        EXPECT_EQ(fixture.server.requests().last().range.toStdString(), "bytes=" + std::to_string(cutAt) + "-");
        // Compared with == inside EXPECT_TRUE so that a failure prints the size and not two dumps
        // of 300000 bytes.
        EXPECT_TRUE(readAll(target) == body) << c.name << ": " << readAll(target).size() << " bytes";
    }
}

// Covers two ways an answer can be wrong: a page that arrives with a success status in place of
// the rest, and a redirect on a first try. The first must leave the 600 bytes and their log as
// they were, the second must leave no temp file.
TEST(Download, APageInPlaceOfTheRestLeavesThePartOnDiskAndARefusedFirstTryLeavesNothing)
{
    UpdateFixture fixture;
    const QByteArray body = payload(1000);
    const QString path = QStringLiteral("/setup.exe");
    const QString target = fixture.root() + path;
    const QString log = fixture.root() + QStringLiteral("/download.log");
    writeAll(target + QStringLiteral("_tmp"), body.left(600));
    writeAll(log, target.toUtf8() + "\n600");
    // A login portal answers the range request with its page and "200 OK".
    fixture.server.setFile(path, "<html><body>Please log in to continue.</body></html>\n");
    // Without this the server would honour the range. Ignoring it makes the answer a plain 200
    // with the whole page, which looks like a server that does not know ranges.
    fixture.server.setIgnoreRange(true);
    {
        RecordingProgress portal;
        DownLoadManager download(&portal);
        // The expected size is what exposes the page: it has 53 bytes where 1000 are expected, so
        // it can be refused before the part on disk is given up.
        download.setExpectedFile(body.size(), QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex());
        download.setResume(true);
        download.setResumeOffset(600);
        download.downloadFile(fixture.server.url(path), target, log);
        ASSERT_TRUE(waitFor([&] { return portal.hasStatus(); }));
        EXPECT_EQ(portal.lastCode(), -1);
    }
    EXPECT_EQ(readAll(target + QStringLiteral("_tmp")), body.left(600)) << "the part on disk is kept for the next try";
    EXPECT_EQ(readAll(log), target.toUtf8() + "\n600");

    // A first try refused at its answer (a redirect) leaves no empty temp file.
    const QString fresh = fixture.root() + QStringLiteral("/2.0.0.exe");
    // The same path now answers with a redirect, while the download below uses another target
    // name. No part exists for that name, so there is nothing worth keeping.
    fixture.server.setBehaviour(path, Kyt::Testing::UpdateServer::Behaviour::ErrorStatus, 302);
    RecordingProgress redirected;
    DownLoadManager download(&redirected);
    download.downloadFile(fixture.server.url(path), fresh, log);
    ASSERT_TRUE(waitFor([&] { return redirected.hasStatus(); }));
    EXPECT_EQ(redirected.lastCode(), -1);
    EXPECT_FALSE(QFileInfo::exists(fresh + QStringLiteral("_tmp")));
}

// Without a length in the answer and without an expected size there is nothing to divide by. The
// receiver is then given -1 as the sign for unknown.
TEST(Download, AnUnknownSizeIsReportedAsUnknownNeverAsANegativeOrHugePercentage)
{
    UpdateFixture fixture;
    const QString path = QStringLiteral("/notes.json");
    // In pieces over a while, so that progress is reported before the end.
    fixture.server.setFile(path, payload(200000));
    fixture.server.setBehaviour(path, Kyt::Testing::UpdateServer::Behaviour::NoContentLength, 10000);
    RecordingProgress progress;
    DownLoadManager download(&progress);
    download.downloadFile(fixture.server.url(path), fixture.root() + path, QString());
    ASSERT_TRUE(waitFor([&] { return progress.hasStatus(); }));
    EXPECT_EQ(progress.lastCode(), 1) << "without any size to judge by, the closed connection ends the file";
    ASSERT_FALSE(progress.updates.empty());
    // The value may turn into a real percentage once the end is known, so both -1 and the range 0
    // to 100 are accepted. Any other number would come from dividing by an unknown size.
    for (const float percent : progress.updates)
    {
        EXPECT_TRUE(percent == -1.0f || (percent >= 0.0f && percent <= 100.0f)) << percent;
    }
    EXPECT_EQ(progress.updates.front(), -1.0f) << "while the size is unknown";
}

// Given an expected size and digest, the transfer is judged by them and not by what the server
// announces. Each row names the resulting code and how many bytes may stay for a resume: a short
// but plausible part is kept, while content that cannot be the file is thrown away.
TEST(Download, TheExpectedSizeAndDigestJudgeTheTransfer)
{
    using Behaviour = Kyt::Testing::UpdateServer::Behaviour;
    const QByteArray body = payload(250000);
    const QByteArray digest = QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex();
    // The row of equal size takes 250001 pattern bytes and drops the first, giving 250000 bytes
    // that start with 'h' instead of 'a', so only the digest can tell. In the 10 GB row the cast
    // to qint64 comes before the shift, because 10 << 30 does not fit an int.
    const struct
    {
        const char* name;
        Behaviour behaviour;
        qint64 amount;
        qint64 cutAt;          // -1: no cut
        QByteArray served;     // empty: the body
        int code;
        qint64 tempLeft;       // bytes left in the temp file for a resume; -1: no temp file
    } cases[] = {
        {"whole and right", Behaviour::Normal, 0, -1, {}, 1, -1},
        {"no Content-Length, cut", Behaviour::NoContentLength, 0, 90000, {}, -1, 90000},
        {"no Content-Length, whole", Behaviour::NoContentLength, 0, -1, {}, 1, -1},
        {"10 GB announced", Behaviour::WrongContentLength, qint64(10) << 30, -1, {}, -1, -1},
        {"a byte more served", Behaviour::Normal, 0, -1, body + "x", -1, -1},
        {"same size, other bytes", Behaviour::Normal, 0, -1, payload(250001).mid(1), -1, -1},
        {"stalls in the body", Behaviour::StallInBody, 70000, -1, {}, -1, 70000},
    };
    for (const auto& c : cases)
    {
        UpdateFixture fixture;
        const QString path = QStringLiteral("/setup.exe");
        fixture.server.setFile(path, c.served.isEmpty() ? body : c.served);
        fixture.server.setBehaviour(path, c.behaviour, c.amount);
        if (c.cutAt >= 0)
        {
            fixture.server.dropNextAfter(path, c.cutAt);
        }
        const QString target = fixture.root() + path;
        RecordingProgress progress;
        DownLoadManager download(&progress);
        download.setExpectedFile(body.size(), digest);
        // A log path is passed in every row, since the cut and the stalled rows expect their part
        // to be kept, and a part is kept only together with a log.
        download.downloadFile(fixture.server.url(path), target, fixture.root() + QStringLiteral("/download.log"));
        ASSERT_TRUE(waitFor([&] { return progress.hasStatus(); })) << c.name;
        EXPECT_EQ(progress.lastCode(), c.code) << c.name;
        EXPECT_EQ(QFileInfo::exists(target), c.code == 1) << c.name;
        if (c.code == 1)
        {
            EXPECT_EQ(readAll(target), body) << c.name;
        }
        const QString temp = target + QStringLiteral("_tmp");
        // Folds existence and size into one number: -1 for no temp file, otherwise its length, so
        // that an empty leftover counts as 0 and is not mistaken for none.
        EXPECT_EQ(QFileInfo::exists(temp) ? QFileInfo(temp).size() : -1, c.tempLeft) << c.name;
        for (const float percent : progress.updates)
        {
            EXPECT_TRUE(percent >= 0.0f && percent <= 100.0f) << c.name << ": " << percent;
        }
        // The match with 100 is exact on purpose. In the row with the wrong bytes all 250000 have
        // arrived before the digest fails, and even then 100 must not have been reported.
        const bool reachedAll = std::count(progress.updates.begin(), progress.updates.end(), 100.0f) > 0;
        EXPECT_EQ(reachedAll, c.code == 1) << c.name << ": 100 % stands for a checked file";
    }
}

// No expected size is set here, only an upper limit. Each server behaviour would otherwise keep
// the transfer open or growing, and each has to end as one single failure within the 15 seconds
// allowed.
TEST(Download, ABoundedTransferEndsWhenTheServerSendsWithoutEndOrStalls)
{
    using Behaviour = Kyt::Testing::UpdateServer::Behaviour;
    const struct
    {
        const char* name;
        Behaviour behaviour;
        qint64 amount;
    } cases[] = {
        {"endless body", Behaviour::EndlessBody, 0},
        {"endless header", Behaviour::EndlessHeader, 0},
        {"silent server", Behaviour::StallBeforeHeaders, 0},
        {"stalls in the body", Behaviour::StallInBody, 10},
        {"announces too much", Behaviour::WrongContentLength, qint64(2) << 20},
    };
    for (const auto& c : cases)
    {
        UpdateFixture fixture;
        const QString path = QStringLiteral("/description.json");
        fixture.server.setFile(path, payload(100));
        fixture.server.setBehaviour(path, c.behaviour, c.amount);
        const QString target = fixture.root() + path;
        RecordingProgress progress;
        DownLoadManager download(&progress);
        // The limit is 1 MiB, or 1048576 bytes. The last row announces 2097152, twice as much, for
        // a file that really has only 100.
        download.setMaximumSize(1 << 20);
        download.downloadFile(fixture.server.url(path), target, QString());
        ASSERT_TRUE(waitFor([&] { return progress.hasStatus(); }, 15000)) << c.name;
        EXPECT_EQ(progress.lastCode(), -1) << c.name;
        EXPECT_EQ(progress.statuses.size(), 1u) << c.name;
        EXPECT_FALSE(QFileInfo::exists(target)) << c.name;
        // QFileInfo reports size 0 for a file that does not exist, so this holds both when the
        // temp file was removed and when a part within the limit is left.
        EXPECT_LE(QFileInfo(target + QStringLiteral("_tmp")).size(), 1 << 20) << c.name;
    }
}

namespace
{

//! CPU time the whole process (every thread) has used so far, in milliseconds.
double processCpuMs()
{
    timespec now {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    // Joins whole seconds and nanoseconds: 2 s and 500000000 ns give 2000 + 500 = 2500 ms. Only
    // differences between two calls are of use.
    return now.tv_sec * 1000.0 + now.tv_nsec / 1.0e6;
}

} // namespace

// At the 10 bytes per second named in the message below, the 2000 bytes would take about 200
// seconds, far beyond the 15 second wait. The size limit cannot end it either, as the file is much
// smaller than 1 MiB.
TEST(Download, AServerThatTricklesIsCutOffByTheMinimumRate)
{
    UpdateFixture fixture;
    // Every byte restarts the stall timer; only the rate can end this one.
    UpdateSettings::setMinimumRate(100, 1500);
    const QString path = QStringLiteral("/description.json");
    fixture.server.setFile(path, payload(2000));
    fixture.server.setBehaviour(path, Kyt::Testing::UpdateServer::Behaviour::Trickle, 100);
    const QString target = fixture.root() + path;
    RecordingProgress progress;
    DownLoadManager download(&progress);
    download.setMaximumSize(1 << 20);
    download.downloadFile(fixture.server.url(path), target, QString());
    ASSERT_TRUE(waitFor([&] { return progress.hasStatus(); }, 15000)) << "a transfer of 10 bytes/s was never cut off";
    EXPECT_EQ(progress.lastCode(), -1);
    EXPECT_EQ(progress.statuses.size(), 1u);
    EXPECT_FALSE(QFileInfo::exists(target));
    EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral("_tmp"))) << "a transfer without a log leaves no temp file";
}

// Takes the chunk borders through three situations for 20000 bytes: 20000 chunks of one byte, five
// chunks of which the last has 3616 bytes, and a single chunk because the piece is larger than the
// body.
TEST(Download, AChunkedAnswerGivesTheWholeFile)
{
    UpdateFixture fixture;
    // Small enough that the test server builds a byte-a-chunk answer quickly.
    const QByteArray body = payload(20000);
    const QString path = QStringLiteral("/setup.exe");
    fixture.server.setFile(path, body);
    for (const qint64 piece : {qint64(1), qint64(4096), qint64(30000)})
    {
        fixture.server.setBehaviour(path, Kyt::Testing::UpdateServer::Behaviour::Chunked, piece);
        // A name of its own for each piece size, so a file left by the previous round cannot make
        // a failed one look complete.
        const QString target = fixture.root() + QStringLiteral("/chunked-") + QString::number(piece);
        RecordingProgress progress;
        DownLoadManager download(&progress);
        download.setExpectedFile(body.size(), QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex());
        download.downloadFile(fixture.server.url(path), target, QString());
        ASSERT_TRUE(waitFor([&] { return progress.hasStatus(); }));
        EXPECT_EQ(progress.lastCode(), 1) << piece;
        EXPECT_TRUE(readAll(target) == body) << piece;
    }
}

TEST(Download, AnswersOfEveryFormAreReadByTheirRulesAndBrokenOnesFail)
{
    // Each answer is sent byte for byte as written. Bytes after a stated length are ignored, but a
    // length that is not reached is a failure. A chunk must be followed by its line end, so size 2
    // before "hello" breaks at the third letter. The huge size has 18 hex digits, 72 bits, more
    // than a 64-bit number holds. Lengths may repeat only if they agree, and chunked must be the
    // last transfer coding.
    const struct
    {
        const char* name;
        QByteArray answer;
        int code;
        QByteArray file; // what the target holds after a success
    } cases[] = {
        {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", 1, "hello"},
        {"length, then more", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello and more", 1, "hello"},
        {"HTTP/1.0 to the end", "HTTP/1.0 200 OK\r\n\r\nhello", 1, "hello"},
        {"interim first", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi", 1, "hi"},
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nhe\r\n3\r\nllo\r\n0\r\n\r\n", 1, "hello"},
        {"cut short", "HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\nhello", -1, {}},
        {"chunked without its end", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n", -1, {}},
        {"chunk longer than its size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nhello\r\n0\r\n\r\n", -1, {}},
        {"chunk size with a sign", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n+5\r\nhello\r\n0\r\n\r\n", -1, {}},
        {"huge chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffffff\r\nx", -1, {}},
        {"negative length", "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\nhello", -1, {}},
        {"not HTTP", "SSH-2.0-OpenSSH\r\n\r\n", -1, {}},
        {"no status", "HTTP/1.1 OK\r\n\r\nhello", -1, {}},
        {"closed at once", "", -1, {}},
        {"head without end", "HTTP/1.1 200 OK\r\nX: " + QByteArray(100000, 'h'), -1, {}},
        {"two lengths that differ", "HTTP/1.1 200 OK\r\nContent-Length: 50\r\nContent-Length: 5\r\n\r\nhello", -1, {}},
        {"the same length twice", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\nhello", 1, "hello"},
        {"compressed in transfer", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n2\r\nhe\r\n0\r\n\r\n", -1, {}},
        {"chunked in name only", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, identity\r\n\r\n2\r\nhe\r\n0\r\n\r\n", -1, {}},
        {"folded header", "HTTP/1.1 200 OK\r\nContent-Length:\r\n 5\r\n\r\nhello", -1, {}},
        {"no body, no length", "HTTP/1.1 200 OK\r\n\r\n", 1, ""},
        {"redirect", "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/x\r\nContent-Length: 0\r\n\r\n", -1, {}},
        {"interim, then a refusal", "HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\nHTTP/1.1 404 Not Found\r\n\r\n", -1, {}},
    };
    for (const auto& c : cases)
    {
        UpdateFixture fixture;
        const QString path = QStringLiteral("/raw.json");
        fixture.server.setFile(path, c.answer);
        // In raw mode the stored file is the complete answer, status line and headers included, so
        // the server adds nothing that could repair a broken one.
        fixture.server.setBehaviour(path, Kyt::Testing::UpdateServer::Behaviour::Raw);
        const QString target = fixture.root() + path;
        RecordingProgress progress;
        DownLoadManager download(&progress);
        download.setMaximumSize(1 << 20);
        download.downloadFile(fixture.server.url(path), target, QString());
        ASSERT_TRUE(waitFor([&] { return progress.hasStatus(); })) << c.name;
        EXPECT_EQ(progress.lastCode(), c.code) << c.name;
        // For failures the expected content is empty, which an absent target also reads as. The
        // code checked above is what separates those rows from the successful empty file.
        EXPECT_EQ(readAll(target), c.file) << c.name;
        EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral("_tmp"))) << c.name;
    }
}

// A size line with a negative number must end the transfer and also everything behind it: the
// connection, and any work repeated in the event loop. Both are checked while the manager still
// exists, so its destructor cannot be what ends them.
TEST(Download, ANegativeChunkSizeFailsAndLeavesNothingRunning)
{
  // Silent after the bad size line, and sending more bad size lines at 1.3 MB/s.
  for (const qint64 sendOn : {qint64(0), qint64(26000)})
  {
    SCOPED_TRACE(sendOn);
    UpdateFixture fixture;
    const QString path = QStringLiteral("/description.json");
    fixture.server.setFile(path, payload(100));
    fixture.server.setBehaviour(path, Kyt::Testing::UpdateServer::Behaviour::NegativeChunkSize, sendOn);
    const QString target = fixture.root() + path;
    RecordingProgress progress;
    auto download = std::make_unique<DownLoadManager>(&progress);
    download->setMaximumSize(1 << 20);
    download->downloadFile(fixture.server.url(path), target, QString());
    ASSERT_TRUE(waitFor([&] { return progress.hasStatus(); }, 15000));
    EXPECT_EQ(progress.lastCode(), -1);
    EXPECT_TRUE(progress.updates.empty()) << "nothing of the broken answer is taken for the file";
    EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral("_tmp")));
    // The count is taken at the server. It falls to zero only when the client lets go of the
    // connection, which a failure status alone would not show.
    EXPECT_TRUE(waitFor([&] { return fixture.server.openConnections() == 0; }, 5000))
        << "the failed transfer's connection is closed";

    // The failed transfer must not go on in the background: over two seconds
    // of an otherwise idle event loop the process uses a small part of one core.
    const double before = processCpuMs();
    // A condition that is never true makes waitFor run its full two seconds, so leftover events of
    // the transfer get their chance to run and to use CPU time.
    waitFor([] { return false; }, 2000);
    const double used = processCpuMs() - before;
    // 1000 ms over a 2000 ms window is half a core. A loop that spins on the broken answer would
    // use close to the full 2000 ms.
    EXPECT_LT(used, 1000.0) << "CPU time over 2 s after the failure: " << used << " ms";
    EXPECT_EQ(progress.statuses.size(), 1u);
  }
}

namespace
{

QByteArray gzip(const QByteArray& bytes)
{
    QProcess packer;
    packer.start(QStringLiteral("/bin/gzip"), {QStringLiteral("-c")});
    packer.waitForStarted();
    packer.write(bytes);
    // gzip -c reads until its input ends. Without closing the channel it would wait for more, and
    // waitForFinished would run into its 60 second limit.
    packer.closeWriteChannel();
    packer.waitForFinished(60000);
    return packer.readAllStandardOutput();
}

} // namespace

// Expects the request to ask for the identity encoding and a gzip answer to fail all the same. The
// second body shows why the transfer size alone cannot judge: packed it is far below the 1 MiB
// limit, unpacked it is 64 times that limit.
TEST(Download, AnswersAreAskedForAsTheyAreAndACompressedOneIsRefusedUnopened)
{
    UpdateFixture fixture;
    const QString path = QStringLiteral("/description.json");
    // A small description, and 64 MiB of zeros in 64 kB.
    for (const QByteArray& plain : {QByteArray("{\"Product_info\": {}}"), QByteArray(64 << 20, '\0')})
    {
        fixture.server.setFile(path, gzip(plain));
        fixture.server.setBehaviour(path, Kyt::Testing::UpdateServer::Behaviour::GzipEncoded);
        const QString target = fixture.root() + path;
        RecordingProgress progress;
        DownLoadManager download(&progress);
        download.setMaximumSize(1 << 20);
        download.downloadFile(fixture.server.url(path), target, QString());
        ASSERT_TRUE(waitFor([&] { return progress.hasStatus(); }, 15000));
        EXPECT_EQ(progress.lastCode(), -1);
        // Asking for identity is half of the rule. A server may ignore the request header, so the
        // refusal of the encoded answer is checked separately.
        EXPECT_EQ(fixture.server.requests().last().acceptEncoding, QByteArray("identity"));
        EXPECT_FALSE(QFileInfo::exists(target));
        EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral("_tmp")));
    }
}

// Opening a named pipe for writing blocks until someone opens it for reading. A log written
// straight to its path would hang the program, so the pipe has to be replaced by an ordinary file
// when the cut makes a log necessary.
TEST(Download, ALogThatIsAPipeIsReplacedNotWaitedOn)
{
    UpdateFixture fixture;
    const QByteArray body = payload(300000);
    fixture.server.setFile(QStringLiteral("/setup.exe"), body);
    fixture.server.dropNextAfter(QStringLiteral("/setup.exe"), 120000);
    const QString target = fixture.root() + QStringLiteral("/setup.exe");
    const QString log = fixture.root() + QStringLiteral("/download.log");
    ASSERT_EQ(mkfifo(QFile::encodeName(log).constData(), 0600), 0);

    // Should the downloader wait for a reader of the pipe, one comes after a
    // while, so that the test ends and says so.
    std::atomic<bool> done{false};
    std::atomic<bool> released{false};
    int reader = -1;
    // The helper thread gives the download 30 * 100 ms, three seconds, before it opens the pipe
    // itself. The flags are atomic because both threads use them, while reader is only read after
    // join.
    std::thread opener([&] {
        for (int i = 0; i < 30 && ! done; ++i)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (! done)
        {
            released = true;
            // With O_NONBLOCK the reading end opens at once even without a writer, and its
            // presence lets a blocked writer continue.
            reader = ::open(QFile::encodeName(log).constData(), O_RDONLY | O_NONBLOCK);
        }
    });
    RecordingProgress progress;
    {
        DownLoadManager download(&progress);
        download.downloadFile(fixture.server.url(QStringLiteral("/setup.exe")), target, log);
        waitFor([&] { return progress.hasStatus(); });
    }
    // Set before join, so that the helper leaves its loop at the next 100 ms step and does not
    // open the path after the download is over.
    done = true;
    opener.join();
    if (reader >= 0)
    {
        ::close(reader);
    }
    EXPECT_FALSE(released) << "the download waited for a reader of the pipe";
    EXPECT_EQ(progress.lastCode(), -1);
    // isFile is false for a pipe, so this shows that the path was really replaced.
    EXPECT_TRUE(QFileInfo(log).isFile());
    EXPECT_EQ(readAll(log), target.toUtf8() + "\n" + QByteArray::number(120000));
}

// The same resume is tried twice against chunked answers, whose total is unknown until they end.
// The part on disk must survive an answer that turns out too short, and give way to one with the
// right size and digest.
TEST(Download, AWholeAnswerOfUnknownSizeToARangeRequestReplacesThePartOnlyWhenItCanBeTheFile)
{
    UpdateFixture fixture;
    const QByteArray body = payload(1000);
    const QString path = QStringLiteral("/setup.exe");
    const QString target = fixture.root() + path;
    const QString log = fixture.root() + QStringLiteral("/download.log");
    writeAll(target + QStringLiteral("_tmp"), body.left(600));
    writeAll(log, target.toUtf8() + "\n600");
    // Returns the code so that both tries run identically. It uses EXPECT because the ASSERT
    // macros return without a value and do not compile in a function that returns one.
    const auto attempt = [&] {
        RecordingProgress progress;
        DownLoadManager download(&progress);
        download.setExpectedFile(body.size(), QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex());
        download.setResume(true);
        download.setResumeOffset(600);
        download.downloadFile(fixture.server.url(path), target, log);
        EXPECT_TRUE(waitFor([&] { return progress.hasStatus(); }));
        return progress.lastCode();
    };
    // A login portal's page, chunked: nothing says its size before it has come.
    fixture.server.setFile(path, "<html><body>Please log in to continue.</body></html>\n");
    // Chunks of 16 bytes give no total in the header. Only after all 53 bytes have come is it
    // certain that they cannot be the 1000 expected.
    fixture.server.setBehaviour(path, Kyt::Testing::UpdateServer::Behaviour::Chunked, 16);
    EXPECT_EQ(attempt(), -1);
    EXPECT_EQ(readAll(target + QStringLiteral("_tmp")), body.left(600)) << "the part on disk is kept for the next try";
    EXPECT_EQ(readAll(log), target.toUtf8() + "\n600");

    // The whole file, chunked, from a server that ignores ranges.
    fixture.server.setFile(path, body);
    // The server still sends chunks, as the behaviour was not reset. The answer is the whole 1000
    // bytes although 600 were skipped in the request, so appending it would give 1600.
    EXPECT_EQ(attempt(), 1);
    EXPECT_EQ(readAll(target), body);
}
