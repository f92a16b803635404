<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_TW">
<context>
    <name>Kyt::CheckingWidget</name>
    <message>
        <source>Not all of the release notes are shown here; the Release notes link has all of them.</source>
        <translation>此處未顯示全部發行說明；發行說明連結中包含全部內容。</translation>
    </message>
    <message>
        <source>Newest Version</source>
        <translation>最新版本</translation>
    </message>
    <message>
        <source>Checking...</source>
        <translation>正在檢查...</translation>
    </message>
    <message>
        <source>This version is already the latest.</source>
        <translation>目前已是最新版本。</translation>
    </message>
    <message>
        <source>Failed to check for updates.</source>
        <translation>檢查更新失敗。</translation>
    </message>
    <message>
        <source>The update server did not publish a checksum for this version's setup program, so it cannot be installed safely from here. Please get it from the VELMORA LUX website.</source>
        <translation>更新伺服器未發佈此版本安裝程式的校驗碼，因此無法在此安全安裝。請從 VELMORA LUX 官網取得。</translation>
    </message>
    <message>
        <source>Current Version</source>
        <translation>目前版本</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>確定</translation>
    </message>
    <message>
        <source>Update Now</source>
        <translation>立即更新</translation>
    </message>
    <message>
        <source>Retry</source>
        <translation>重試</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Skip this version</source>
        <translation>略過此版本</translation>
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
        <translation>正在下載新版本</translation>
    </message>
    <message>
        <source>Before updating, please close VELMORA LUX. If you are still reminded that the program is running, please wait for a while or restart your computer to try again.</source>
        <translation>更新前請關閉 VELMORA LUX。若仍提示程式正在執行，請稍候或重新啟動電腦後再試。</translation>
    </message>
    <message>
        <source>Retry</source>
        <translation>重試</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>更新</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>結束</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>Downloading... </source>
        <translation>正在下載... </translation>
    </message>
    <message>
        <source>Failed to download... </source>
        <translation>下載失敗... </translation>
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
        <translation>重試</translation>
    </message>
</context>
<context>
    <name>Kyt::UninstallingWidget</name>
    <message>
        <source>Uninstalling The Old Version</source>
        <translation>正在解除安裝舊版本</translation>
    </message>
    <message>
        <source>Uninstalling...</source>
        <translation>正在解除安裝...</translation>
    </message>
    <message>
        <source>Failed to Uninstall</source>
        <translation>解除安裝失敗</translation>
    </message>
</context>
<context>
    <name>Kyt::InstallingWidget</name>
    <message>
        <source>Installing The New Version</source>
        <translation>正在安裝新版本</translation>
    </message>
    <message>
        <source>Installing...</source>
        <translation>正在安裝...</translation>
    </message>
    <message>
        <source>Failed to Install</source>
        <translation>安裝失敗</translation>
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
