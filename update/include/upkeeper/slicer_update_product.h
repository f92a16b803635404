// The slicer suite's adapters for the update manager: the product (installed
// version, update description, release notes, setup download, uninstaller and
// setup program) and its user data (copied for a backup), with the records of
// the update description.
#pragma once

#include "upkeeper/export.h"
#include "upkeeper/update_interfaces.h"

#include "qserializer.h"

#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QProcess>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace Kyt
{

class DownLoadManager;

// The update descriptions' paths on the update server.
inline constexpr const char* PublicDescriptionPath = "/velmora_windows/updateTest.json";
inline constexpr const char* InteriorDescriptionPath = "/velmora_windows/updateInterior.json";

//! One version of one product as the update description gives it.
class UPKEEPER_EXPORT UpdateInfo : public QSerializer
{
    Q_GADGET
    QS_SERIALIZABLE
    QS_FIELD(name, QString);
    QS_FIELD(version, QString);
    //! Full path of the installed version's uninstaller.
    QS_FIELD(uninst, QString);
    QS_FIELD(executeprogram, QString);
    //! Path of the downloaded setup program (set locally).
    QS_FIELD(setup, QString);
    //! Address of the setup program on the update server.
    QS_FIELD(url, QString);
    //! Release-notes addresses: "<language>:<address>" entries joined by ";".
    QS_FIELD(meta, QString);
    QS_FIELD(skipversion, QString);
    QS_FIELD(toolDir, QString);
    //! SHA-256 of the setup program at url, 64 hex digits. Published by the
    //! update server; a version without it is offered but never installed.
    QS_FIELD(sha256, QString);
    //! Size of the setup program at url in bytes, as decimal text.
    QS_FIELD(size, QString);
};

//! The update description: product name to its offered version.
class UPKEEPER_EXPORT UpdateInfoList : public QSerializer
{
    Q_GADGET
    QS_SERIALIZABLE
    QS_FIELD(Product_info, QMap<QString, UpdateInfo>);
};

class UPKEEPER_EXPORT SlicerUpdateProduct : public IProduct
{
public:
    SlicerUpdateProduct();
    SlicerUpdateProduct(const SlicerUpdateProduct& other);
    SlicerUpdateProduct(SlicerUpdateProduct&& other);
    SlicerUpdateProduct& operator=(const SlicerUpdateProduct& other);
    SlicerUpdateProduct& operator=(SlicerUpdateProduct&& other);
    //! Stops the downloads this product started and has not seen end, and
    //! waits for a program it started that still runs.
    ~SlicerUpdateProduct();

    int init() override;
    int GetExePath(std::string& path) override;
    int GetProductInfo(std::string& version, std::string& info) override;
    int CheckUpdate(const std::string& currentVersion, std::string& newVersion, bool autoCheck, std::string& info,
                    IProgress* progress) override;
    void recordSkipVersion() override;
    int PrepareInstallation(const std::string& target, const std::string& version, IProgress* progress,
                            std::string& info) override;
    int Uninstall(const std::string& info, IProgress* progress, std::string& output) override;
    int Install(const std::string& info, const std::string& extra, IProgress* progress) override;
    int DownloadLogJson(const std::string& language, IProgress* progress) override;
    int DownloadInteriorJson(IProgress* progress) override;
    int DownloadJson(IProgress* progress) override;
    int GetProductName(std::string& name) override;

    const UpdateInfo& installedRecord() const { return installed; }
    const UpdateInfo& offeredRecord() const { return offered; }

private:
    int downloadDescription(const char* serverPath, IProgress* progress);
    //! Fetches the update description (the one this object fetched last, else
    //! the public one) from the update server into target.
    DownLoadManager* fetchDescription(const QString& target, IProgress* progress);
    //! Download/<version>.exe; empty for a version text that cannot name a file.
    QString setupProgramPath(const QString& version) const;
    static bool trustedUninstaller(const QString& path);
    //! A marker written right before a program starts; none when path is empty.
    struct StartRecord
    {
        QString path;
        QJsonObject record;
    };
    //! How a program is made sure of right before it starts, with the lock
    //! taken: check is given the file that will run. With privateCopy the
    //! program first goes into a folder of this user's own that nobody else
    //! can write, and that copy is checked and run (in the program's own
    //! folder), so that nothing put in the program's place after the check
    //! runs instead.
    struct StartCheck
    {
        std::function<bool(const QString&)> check;
        bool privateCopy = false;
    };
    //! Starts program and, once it has ended, reports Status 1 when it removed
    //! the marker (its sign of success), else -1. Reports -1 at once when the
    //! program cannot be found, fails its check, or a program started earlier
    //! (by any run) still holds the program lock, which the program holds
    //! until it (and what it starts) has ended. A start record that is not
    //! there yet is written right before the program starts, and removed
    //! again when it could not be started.
    void runJudgedByMarker(const QString& program, const QStringList& arguments, const char* marker,
                           IProgress* progress, const StartCheck& startCheck, const StartRecord& startRecord = {});
    //! True when the file (the setup program at setup, or a copy of it) is
    //! the one the trusted list names, or the one the update server publishes
    //! for the offered version as this object last fetched it.
    bool setupConfirmedNow(const QString& file, const QString& setup) const;
    DownLoadManager* newDownloader(IProgress* progress);
    //! The folder of this user's own where setup programs run as copies.
    QString privateRunFolder() const;
    //! Calls run once the setup program at setup is known to be the one the
    //! update server publishes for the offered version, or the trusted list
    //! names it with its digest; a marker's word is not enough, as anyone who
    //! can write the shared Status folder can write one. Without a published
    //! record from this run the description is fetched again. Otherwise
    //! reports -1 to progress (a setup program of the published version that
    //! is not the published one is deleted, so that it is downloaded again).
    void whenSetupConfirmed(const QString& setup, IProgress* progress, const std::function<void()>& run);
    //! run when setup is the published one, else the refusal above.
    void confirmAgainstPublished(const QString& setup, IProgress* progress, const std::function<void()>& run);

    std::string productName = "VELMORA LUX";
    UpdateInfo installed;
    UpdateInfo offered;
    //! The product's entry in the last update description this object fetched
    //! from the update server; none before.
    std::optional<UpdateInfo> published;
    //! Receives the report of the fetch that confirms a setup program (held
    //! by a shared pointer, which destroys it as what it is: IProgress has no
    //! virtual destructor).
    std::shared_ptr<IProgress> confirmation;
    QPointer<DownLoadManager> confirmDownload;
    QString descriptionPath = QLatin1String(PublicDescriptionPath);
    QList<QPointer<DownLoadManager>> downloads;
    QList<QPointer<QProcess>> programs;
};

class UPKEEPER_EXPORT SlicerProductData : public IProductData
{
public:
    SlicerProductData();
    SlicerProductData(const SlicerProductData&) = default;
    SlicerProductData(SlicerProductData&&) = default;
    SlicerProductData& operator=(const SlicerProductData&) = default;
    SlicerProductData& operator=(SlicerProductData&&) = default;
    ~SlicerProductData();

    int GetExportInfo(ExportInfo& info) override;
    int Export(const ExportInfo& info, const std::string& targetFolder, IProgress* progress) override;
    int Import(const std::string& source, const std::shared_ptr<IProgress>& progress) override;
    int Migrate(const std::string& from, const std::string& to, const std::string& version,
                const std::shared_ptr<IProgress>& progress) override;

    const QString& dataFolder() const { return folder; }
    //! What made the last Export fail (the file and the reason); empty after one that succeeded.
    const QString& exportFailure() const { return failure; }

private:
    QString folder;
    QString failure;
};

//! Kept for callers that ask whether an update waits; nothing in the suite uses it.
class UPKEEPER_EXPORT Upkeeper
{
public:
    Upkeeper() = default;
    Upkeeper& operator=(const Upkeeper&) = default;
    Upkeeper& operator=(Upkeeper&&) = default;
    bool HasPendingUpdate();
};

//! Reads the update description at path and, when it has an entry for the
//! product, assigns it to info. 0 done (also without an entry); 1 the file
//! cannot be opened; 2 the file is not a JSON object. found, when given,
//! tells whether the description had an entry for the product.
UPKEEPER_EXPORT int ReadUpdateDescription(const QString& path, const QString& product, UpdateInfo& info,
                                          bool* found = nullptr);

// Bounds of the small files the update server sends: more is no description.
inline constexpr qint64 MaxUpdateDescriptionBytes = 1 << 20;
inline constexpr qint64 MaxReleaseNotesBytes = 4 << 20;
// Larger than any setup program (a Windows program cannot exceed 4 GiB): a
// description that says more is wrong, and nothing is downloaded for it.
inline constexpr qint64 MaxSetupProgramBytes = qint64(4) << 30;

//! The setup program's size and lower-case SHA-256 as the record gives them;
//! false when either is missing or malformed.
UPKEEPER_EXPORT bool SetupDigestOf(const UpdateInfo& info, qint64& size, QByteArray& sha256);

//! True only when the file at path is the setup program the record describes:
//! its size and SHA-256 are the record's, and the local trusted list, where it
//! names the file, agrees. The reason for a false goes to the log. otherNames
//! are further names the file goes by in the list (a copy's original path).
UPKEEPER_EXPORT bool IsVerifiedSetupProgram(const QString& path, const UpdateInfo& info,
                                            const QStringList& otherNames = {});

//! Copies the contents of source into target (created, one level, when
//! missing); files of the same name are replaced when overwrite is set. A link
//! to a file is copied as the link (never the file it leads to, which may lie
//! outside source); links to folders and special files (pipes, sockets,
//! devices) are skipped, each with a log line. The first entry that cannot be
//! copied ends the copy with false; failure, when given, then names it and why.
UPKEEPER_EXPORT bool CopyDirectory(const QString& source, const QString& target, bool overwrite,
                                   QString* failure = nullptr);

} // namespace Kyt
