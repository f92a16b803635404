<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>Kyt::CheckingWidget</name>
    <message>
        <source>Not all of the release notes are shown here; the Release notes link has all of them.</source>
        <translation>此处未显示全部发行说明；发行说明链接中包含全部内容。</translation>
    </message>
    <message>
        <source>Newest Version</source>
        <translation>最新版本</translation>
    </message>
    <message>
        <source>Checking...</source>
        <translation>正在检查...</translation>
    </message>
    <message>
        <source>This version is already the latest.</source>
        <translation>当前已是最新版本。</translation>
    </message>
    <message>
        <source>Failed to check for updates.</source>
        <translation>检查更新失败。</translation>
    </message>
    <message>
        <source>The update server did not publish a checksum for this version's setup program, so it cannot be installed safely from here. Please get it from the VELMORA LUX website.</source>
        <translation>更新服务器未发布此版本安装程序的校验和，因此无法在此安全安装。请从 VELMORA LUX 官网获取。</translation>
    </message>
    <message>
        <source>Current Version</source>
        <translation>当前版本</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>Update Now</source>
        <translation>立即更新</translation>
    </message>
    <message>
        <source>Retry</source>
        <translation>重试</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Skip this version</source>
        <translation>跳过此版本</translation>
    </message>
    <message>
        <source>New Features</source>
        <translation>新功能</translation>
    </message>
</context>
<context>
    <name>Kyt::DownloadingWidget</name>
    <message>
        <source>Updating</source>
        <translation>正在更新</translation>
    </message>
    <message>
        <source>Downloading The New Version</source>
        <translation>正在下载新版本</translation>
    </message>
    <message>
        <source>Before updating, please close VELMORA LUX. If you are still reminded that the program is running, please wait for a while or restart your computer to try again.</source>
        <translation>更新前请关闭 VELMORA LUX。如果仍提示程序正在运行，请稍候或重启计算机后再试。</translation>
    </message>
    <message>
        <source>Retry</source>
        <translation>重试</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>更新</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>退出</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>Downloading... </source>
        <translation>正在下载... </translation>
    </message>
    <message>
        <source>Failed to download... </source>
        <translation>下载失败... </translation>
    </message>
</context>
<context>
    <name>Kyt::StepPage</name>
    <message>
        <source>Updating</source>
        <translation>正在更新</translation>
    </message>
    <message>
        <source>Retry</source>
        <translation>重试</translation>
    </message>
</context>
<context>
    <name>Kyt::UninstallingWidget</name>
    <message>
        <source>Uninstalling The Old Version</source>
        <translation>正在卸载旧版本</translation>
    </message>
    <message>
        <source>Uninstalling...</source>
        <translation>正在卸载...</translation>
    </message>
    <message>
        <source>Failed to Uninstall</source>
        <translation>卸载失败</translation>
    </message>
</context>
<context>
    <name>Kyt::InstallingWidget</name>
    <message>
        <source>Installing The New Version</source>
        <translation>正在安装新版本</translation>
    </message>
    <message>
        <source>Installing...</source>
        <translation>正在安装...</translation>
    </message>
    <message>
        <source>Failed to Install</source>
        <translation>安装失败</translation>
    </message>
</context>
<context>
    <name>Kyt::MainWindow</name>
    <message>
        <source>VELMORA LUX Management Tools</source>
        <translation>VELMORA LUX 管理工具</translation>
    </message>
</context>
</TS>
