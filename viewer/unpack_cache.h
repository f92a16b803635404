// The viewer's cache of packed jobs: one fixed folder under the application's
// data folder, and inside it one folder per running viewer, so that viewers
// sharing a data folder never see or remove each other's files.
#pragma once

#include <QLockFile>
#include <QString>

#include <memory>

namespace Kyt {

class UnpackCache
{
public:
    // `cache` is the fixed cache folder; nothing is made before Folder().
    explicit UnpackCache(const QString& cache);
    ~UnpackCache();

    // This viewer's folder inside the cache, ending with "/": made, and
    // marked as in use for as long as this object lives, on the first call
    // (and made again after Remove()). Empty when it cannot be made.
    QString Folder();
    // Removes this viewer's folder with everything in it, and its mark.
    void Remove();
    // Removes what viewers that no longer run left in `cache`: their
    // folders with their marks, and the unpack folders of older viewers.
    // A folder whose viewer still runs stays, and so does everything the
    // viewer did not make (other files and folders, links, what links
    // point to).
    static void RemoveLeftovers(const QString& cache);
    // Whether a name in the cache is one the viewer gives its folders.
    static bool IsOwnName(const QString& name);

    // The cache of this process's viewer ("<application-local data>/Cache/").
    static QString FixedPath();
    static UnpackCache& OfThisProcess();

private:
    // Removes a folder with everything in it, unless it is a link.
    static bool RemoveOwnFolder(const QString& path);
    // Whether a viewer's mark may be looked at: absent, or a small plain file.
    static bool IsPlainMark(const QString& path);

    QString cache_;
    QString name_;
    std::unique_ptr<QLockFile> lock_;
};

} // namespace Kyt
