<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ja_JP">
<context>
    <name>Kyt::CheckingWidget</name>
    <message>
        <source>Not all of the release notes are shown here; the Release notes link has all of them.</source>
        <translation>ここにはリリースノートの一部のみ表示されています。すべてはリリースノートのリンクからご覧ください。</translation>
    </message>
    <message>
        <source>Newest Version</source>
        <translation>最新バージョン</translation>
    </message>
    <message>
        <source>Checking...</source>
        <translation>確認中...</translation>
    </message>
    <message>
        <source>This version is already the latest.</source>
        <translation>このバージョンはすでに最新です。</translation>
    </message>
    <message>
        <source>Failed to check for updates.</source>
        <translation>更新の確認に失敗しました。</translation>
    </message>
    <message>
        <source>The update server did not publish a checksum for this version's setup program, so it cannot be installed safely from here. Please get it from the VELMORA LUX website.</source>
        <translation>更新サーバーがこのバージョンのセットアッププログラムのチェックサムを公開していないため、ここから安全にインストールできません。VELMORA LUX のウェブサイトから入手してください。</translation>
    </message>
    <message>
        <source>Current Version</source>
        <translation>現在のバージョン</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Update Now</source>
        <translation>今すぐ更新</translation>
    </message>
    <message>
        <source>Retry</source>
        <translation>再試行</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>キャンセル</translation>
    </message>
    <message>
        <source>Skip this version</source>
        <translation>このバージョンをスキップ</translation>
    </message>
    <message>
        <source>New Features</source>
        <translation>新機能</translation>
    </message>
</context>
<context>
    <name>Kyt::DownloadingWidget</name>
    <message>
        <source>Updating</source>
        <translation>更新中</translation>
    </message>
    <message>
        <source>Downloading The New Version</source>
        <translation>新しいバージョンをダウンロードしています</translation>
    </message>
    <message>
        <source>Before updating, please close VELMORA LUX. If you are still reminded that the program is running, please wait for a while or restart your computer to try again.</source>
        <translation>更新する前に VELMORA LUX を終了してください。プログラムが実行中であると表示され続ける場合は、しばらく待つか、コンピューターを再起動してからもう一度お試しください。</translation>
    </message>
    <message>
        <source>Retry</source>
        <translation>再試行</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>更新</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>終了</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>Downloading... </source>
        <translation>ダウンロード中... </translation>
    </message>
    <message>
        <source>Failed to download... </source>
        <translation>ダウンロードに失敗しました... </translation>
    </message>
</context>
<context>
    <name>Kyt::StepPage</name>
    <message>
        <source>Updating</source>
        <translation>更新中</translation>
    </message>
    <message>
        <source>Retry</source>
        <translation>再試行</translation>
    </message>
</context>
<context>
    <name>Kyt::UninstallingWidget</name>
    <message>
        <source>Uninstalling The Old Version</source>
        <translation>古いバージョンをアンインストールしています</translation>
    </message>
    <message>
        <source>Uninstalling...</source>
        <translation>アンインストール中...</translation>
    </message>
    <message>
        <source>Failed to Uninstall</source>
        <translation>アンインストールに失敗しました</translation>
    </message>
</context>
<context>
    <name>Kyt::InstallingWidget</name>
    <message>
        <source>Installing The New Version</source>
        <translation>新しいバージョンをインストールしています</translation>
    </message>
    <message>
        <source>Installing...</source>
        <translation>インストール中...</translation>
    </message>
    <message>
        <source>Failed to Install</source>
        <translation>インストールに失敗しました</translation>
    </message>
</context>
<context>
    <name>Kyt::MainWindow</name>
    <message>
        <source>VELMORA LUX Management Tools</source>
        <translation>VELMORA LUX 管理ツール</translation>
    </message>
</context>
</TS>
