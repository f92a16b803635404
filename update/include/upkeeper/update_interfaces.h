// The three interfaces between the update manager, the product it updates and
// the caller: progress and status reports, the product adapter and the
// user-data adapter. None has a virtual destructor: whoever creates an
// implementation owns it (through the shared pointer it hands over), and the
// slot order is part of the boundary.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Kyt
{

//! The percentage a download reports while it cannot know its whole size.
inline constexpr float UnknownProgress = -1.0f;

class IProgress
{
public:
    //! Progress of the running download in percent, 0 to 100; the text is
    //! empty. UnknownProgress (negative) when the size to expect is not known.
    virtual void Update(float percent, std::string& text) = 0;
    //! 1: the current step finished; 0: run the current step (towards the
    //! manager) or, from the manager after the check, nothing newer is offered;
    //! -1: the current step failed. The text depends on the sender.
    virtual void Status(int code, std::string& text) = 0;
};

//! What a user-data export covers (the manager always passes it empty).
struct ExportInfo
{
    std::string name;
    std::map<std::string, std::vector<std::string>> items;
};

//! The product adapter. "info" is always the offered version's update
//! description entry as JSON text.
class IProduct
{
public:
    virtual int init() = 0;
    virtual int GetExePath(std::string& path) = 0;
    virtual int GetProductInfo(std::string& version, std::string& info) = 0;
    virtual int CheckUpdate(const std::string& currentVersion, std::string& newVersion, bool autoCheck,
                            std::string& info, IProgress* progress) = 0;
    virtual void recordSkipVersion() = 0;
    virtual int PrepareInstallation(const std::string& target, const std::string& version, IProgress* progress,
                                    std::string& info) = 0;
    virtual int Uninstall(const std::string& info, IProgress* progress, std::string& output) = 0;
    virtual int Install(const std::string& info, const std::string& extra, IProgress* progress) = 0;
    virtual int DownloadLogJson(const std::string& language, IProgress* progress) = 0;
    virtual int DownloadInteriorJson(IProgress* progress) = 0;
    virtual int DownloadJson(IProgress* progress) = 0;
    virtual int GetProductName(std::string& name) = 0;
};

//! The user-data adapter.
class IProductData
{
public:
    virtual int GetExportInfo(ExportInfo& info) = 0;
    virtual int Export(const ExportInfo& info, const std::string& targetFolder, IProgress* progress) = 0;
    virtual int Import(const std::string& source, const std::shared_ptr<IProgress>& progress) = 0;
    virtual int Migrate(const std::string& from, const std::string& to, const std::string& version,
                        const std::shared_ptr<IProgress>& progress) = 0;
};

} // namespace Kyt
