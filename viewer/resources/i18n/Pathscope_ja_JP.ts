<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ja_JP">
<context>
    <name>Kyt::EstimatePanel</name>
    <message>
        <source>The file does not give its filament diameter</source>
        <translation>ファイルにフィラメントの直径が記載されていません</translation>
    </message>
    <message>
        <source>Estimate</source>
        <translation>見積もり</translation>
    </message>
    <message>
        <source>Extruder</source>
        <translation>エクストルーダー</translation>
    </message>
    <message>
        <source>Unknown</source>
        <translation>不明</translation>
    </message>
</context>
<context>
    <name>Kyt::GcodeErrorCheckWidget</name>
    <message>
        <source>Examine</source>
        <translation>確認</translation>
    </message>
</context>
<context>
    <name>Kyt::GcodePanel</name>
    <message>
        <source>G-Code</source>
        <translation>Gコード</translation>
    </message>
</context>
<context>
    <name>Kyt::GcodeReader</name>
    <message>
        <source>the job unpacks to more than %1 MB, over %2 times its own size</source>
        <translation>ジョブの展開後のサイズが %1 MB を超え、元のサイズの %2 倍を超えます</translation>
    </message>
    <message>
        <source>the system&apos;s tar program was not found</source>
        <translation>システムの tar プログラムが見つかりません</translation>
    </message>
    <message>
        <source>the job or the cache folder does not exist</source>
        <translation>ジョブまたはキャッシュフォルダーが存在しません</translation>
    </message>
    <message>
        <source>the file is not a packed job</source>
        <translation>このファイルはパッケージ化されたジョブではありません</translation>
    </message>
    <message>
        <source>the job unpacks to more than %1 MB</source>
        <translation>ジョブの展開後のサイズが %1 MB を超えます</translation>
    </message>
    <message>
        <source>the job holds more than %1 files</source>
        <translation>ジョブに %1 個を超えるファイルが含まれています</translation>
    </message>
    <message>
        <source>the cache folder cannot be written</source>
        <translation>キャッシュフォルダーに書き込めません</translation>
    </message>
    <message>
        <source>there is not enough free space in the cache folder</source>
        <translation>キャッシュフォルダーの空き容量が不足しています</translation>
    </message>
    <message>
        <source>the job holds no single %1 and %2</source>
        <translation>ジョブに %1 と %2 がそれぞれ1つずつ含まれていません</translation>
    </message>
    <message>
        <source>the job&apos;s %1 or %2 is a link or a special file</source>
        <translation>ジョブの %1 または %2 はリンクまたは特殊ファイルです</translation>
    </message>
</context>
<context>
    <name>Kyt::MainWindow</name>
    <message>
        <source>Please select a G-Code file or a ZPK file.</source>
        <translation>G-Code ファイルまたは ZPK ファイルを選択してください。</translation>
    </message>
</context>
<context>
    <name>Kyt::ProgressDialog</name>
    <message>
        <source>Cancel</source>
        <translation>キャンセル</translation>
    </message>
</context>
<context>
    <name>Kyt::SimulationWidget</name>
    <message>
        <source>%1 does not give its filament diameter: line widths and flows are shown for %2 mm filament</source>
        <translation>%1 にフィラメントの直径が記載されていません：線幅と流量は %2 mm のフィラメントとして表示されます</translation>
    </message>
    <message>
        <source>Loading</source>
        <translation>読み込み中</translation>
    </message>
    <message>
        <source>Please select a G-Code or ZPK file</source>
        <translation>G-Code または ZPK ファイルを選択してください</translation>
    </message>
    <message>
        <source>.gcode or .zpk file</source>
        <translation>.gcode または .zpk ファイル</translation>
    </message>
    <message>
        <source>Select G-Code or ZPK File</source>
        <translation>G-Code または ZPK ファイルを選択</translation>
    </message>
    <message>
        <source>Gcode file (*.gcode *.zpk);;All file (*)</source>
        <translation>G-Code ファイル (*.gcode *.zpk);;すべてのファイル (*)</translation>
    </message>
    <message>
        <source>Failed to load G-code file</source>
        <translation>G-Code ファイルを読み込めませんでした</translation>
    </message>
    <message>
        <source>%1 holds no moves</source>
        <translation>%1 には移動が含まれていません</translation>
    </message>
    <message>
        <source>%1 holds no moves: it is not UTF-8 text</source>
        <translation>%1 には移動が含まれていません: UTF-8 テキストではありません</translation>
    </message>
    <message>
        <source>%1 was not opened: another file is still loading</source>
        <translation>%1 は開かれませんでした: 別のファイルを読み込み中です</translation>
    </message>
    <message>
        <source>Failed to unzip zpk file to cache folder</source>
        <translation>zpk ファイルをキャッシュフォルダーに展開できませんでした</translation>
    </message>
    <message>
        <source>the job is larger than %1 MB</source>
        <translation>ジョブが %1 MB を超えています</translation>
    </message>
    <message>
        <source>Failed to copy zpk file to cache folder</source>
        <translation>zpk ファイルをキャッシュフォルダーにコピーできませんでした</translation>
    </message>
    <message>
        <source>LineWidth</source>
        <translation>線幅</translation>
    </message>
    <message>
        <source>LayerHeight</source>
        <translation>積層ピッチ</translation>
    </message>
    <message>
        <source>Speed</source>
        <translation>速度</translation>
    </message>
    <message>
        <source>FanSpeed</source>
        <translation>ファン速度</translation>
    </message>
    <message>
        <source>Temperature</source>
        <translation>温度</translation>
    </message>
    <message>
        <source>LayerTime</source>
        <translation>レイヤー時間</translation>
    </message>
    <message>
        <source>FlowRate</source>
        <translation>流量</translation>
    </message>
</context>
<context>
    <name>Kyt::TitleBar</name>
    <message>
        <source>VELMORA G-Code Viewer</source>
        <translation>VELMORA G-Code ビューアー</translation>
    </message>
    <message>
        <source>Switch G-Code</source>
        <translation>G-Code を切り替え</translation>
    </message>
    <message>
        <source>View G-Code</source>
        <translation>G-Code を表示</translation>
    </message>
</context>
<context>
    <name>Kyt::VerticalAnimationBar</name>
    <message>
        <source>Single Layer</source>
        <translation>単一レイヤー</translation>
    </message>
    <message>
        <source>Multi Layer</source>
        <translation>複数レイヤー</translation>
    </message>
</context>
<context>
    <name>Kyt::VisibleControlWidget</name>
    <message>
        <source>Visibility Control</source>
        <translation>表示の設定</translation>
    </message>
    <message>
        <source>Banded</source>
        <translation>段階表示</translation>
    </message>
    <message>
        <source>Model</source>
        <translation>モデル</translation>
    </message>
    <message>
        <source>Outer Wall</source>
        <translation>外壁</translation>
    </message>
    <message>
        <source>Inner Wall</source>
        <translation>内壁</translation>
    </message>
    <message>
        <source>Infill</source>
        <translation>インフィル</translation>
    </message>
    <message>
        <source>Skin</source>
        <translation>スキン</translation>
    </message>
    <message>
        <source>Bridge</source>
        <translation>ブリッジ</translation>
    </message>
    <message>
        <source>Substructure</source>
        <translation>下部構造</translation>
    </message>
    <message>
        <source>Support Interface</source>
        <translation>サポートインターフェース</translation>
    </message>
    <message>
        <source>Support</source>
        <translation>サポート</translation>
    </message>
    <message>
        <source>Skirt/Brim</source>
        <translation>スカート/ブリム</translation>
    </message>
    <message>
        <source>Raft</source>
        <translation>ラフト</translation>
    </message>
    <message>
        <source>Prime Tower</source>
        <translation>プライムタワー</translation>
    </message>
    <message>
        <source>Option</source>
        <translation>オプション</translation>
    </message>
    <message>
        <source>Travel</source>
        <translation>移動</translation>
    </message>
    <message>
        <source>Wipe</source>
        <translation>ワイプ</translation>
    </message>
    <message>
        <source>Starts</source>
        <translation>開始点</translation>
    </message>
    <message>
        <source>Retraction</source>
        <translation>リトラクション</translation>
    </message>
    <message>
        <source>Un-Retraction</source>
        <translation>リトラクト復帰</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>Line Type</source>
        <translation>ライン種別</translation>
    </message>
    <message>
        <source>Line Width</source>
        <translation>線幅</translation>
    </message>
    <message>
        <source>Layer Height</source>
        <translation>積層ピッチ</translation>
    </message>
    <message>
        <source>Speed</source>
        <translation>速度</translation>
    </message>
    <message>
        <source>Fan Speed</source>
        <translation>ファン速度</translation>
    </message>
    <message>
        <source>Temperature</source>
        <translation>温度</translation>
    </message>
    <message>
        <source>Layer Time</source>
        <translation>レイヤー時間</translation>
    </message>
    <message>
        <source>Flow Rate</source>
        <translation>流量</translation>
    </message>
    <message>
        <source>Extruder Color</source>
        <translation>エクストルーダー色</translation>
    </message>
</context>
</TS>
