<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_TW">
<context>
    <name>Kyt::EstimatePanel</name>
    <message>
        <source>The file does not give its filament diameter</source>
        <translation>檔案未提供其線材直徑</translation>
    </message>
    <message>
        <source>Estimate</source>
        <translation>預估</translation>
    </message>
    <message>
        <source>Extruder</source>
        <translation>擠出機</translation>
    </message>
    <message>
        <source>Unknown</source>
        <translation>未知</translation>
    </message>
</context>
<context>
    <name>Kyt::GcodeErrorCheckWidget</name>
    <message>
        <source>Examine</source>
        <translation>檢查</translation>
    </message>
</context>
<context>
    <name>Kyt::GcodePanel</name>
    <message>
        <source>G-Code</source>
        <translation>G代碼</translation>
    </message>
</context>
<context>
    <name>Kyt::GcodeReader</name>
    <message>
        <source>the job unpacks to more than %1 MB, over %2 times its own size</source>
        <translation>工作解壓縮後超過 %1 MB，超過其本身大小的 %2 倍</translation>
    </message>
    <message>
        <source>the system&apos;s tar program was not found</source>
        <translation>找不到系統的 tar 程式</translation>
    </message>
    <message>
        <source>the job or the cache folder does not exist</source>
        <translation>列印工作或快取資料夾不存在</translation>
    </message>
    <message>
        <source>the file is not a packed job</source>
        <translation>該檔案不是封裝的列印工作</translation>
    </message>
    <message>
        <source>the job unpacks to more than %1 MB</source>
        <translation>工作解壓縮後超過 %1 MB</translation>
    </message>
    <message>
        <source>the job holds more than %1 files</source>
        <translation>工作包含超過 %1 個檔案</translation>
    </message>
    <message>
        <source>the cache folder cannot be written</source>
        <translation>無法寫入快取資料夾</translation>
    </message>
    <message>
        <source>there is not enough free space in the cache folder</source>
        <translation>快取資料夾的可用空間不足</translation>
    </message>
    <message>
        <source>the job holds no single %1 and %2</source>
        <translation>工作中沒有唯一的 %1 與 %2</translation>
    </message>
    <message>
        <source>the job&apos;s %1 or %2 is a link or a special file</source>
        <translation>工作中的 %1 或 %2 是連結或特殊檔案</translation>
    </message>
</context>
<context>
    <name>Kyt::MainWindow</name>
    <message>
        <source>Please select a G-Code file or a ZPK file.</source>
        <translation>請選擇 G-Code 檔案或 ZPK 檔案。</translation>
    </message>
</context>
<context>
    <name>Kyt::ProgressDialog</name>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
</context>
<context>
    <name>Kyt::SimulationWidget</name>
    <message>
        <source>%1 does not give its filament diameter: line widths and flows are shown for %2 mm filament</source>
        <translation>%1 未提供其線材直徑：線寬與流量以 %2 mm 線材顯示</translation>
    </message>
    <message>
        <source>Loading</source>
        <translation>正在載入</translation>
    </message>
    <message>
        <source>Please select a G-Code or ZPK file</source>
        <translation>請選擇 G-Code 或 ZPK 檔案</translation>
    </message>
    <message>
        <source>.gcode or .zpk file</source>
        <translation>.gcode 或 .zpk 檔案</translation>
    </message>
    <message>
        <source>Select G-Code or ZPK File</source>
        <translation>選擇 G-Code 或 ZPK 檔案</translation>
    </message>
    <message>
        <source>Gcode file (*.gcode *.zpk);;All file (*)</source>
        <translation>G-Code 檔案 (*.gcode *.zpk);;所有檔案 (*)</translation>
    </message>
    <message>
        <source>Failed to load G-code file</source>
        <translation>載入 G-Code 檔案失敗</translation>
    </message>
    <message>
        <source>%1 holds no moves</source>
        <translation>%1 不含任何移動</translation>
    </message>
    <message>
        <source>%1 holds no moves: it is not UTF-8 text</source>
        <translation>%1 不含任何移動：它不是 UTF-8 文字</translation>
    </message>
    <message>
        <source>%1 was not opened: another file is still loading</source>
        <translation>未開啟 %1：另一個檔案仍在載入</translation>
    </message>
    <message>
        <source>Failed to unzip zpk file to cache folder</source>
        <translation>無法將 zpk 檔案解壓縮到快取資料夾</translation>
    </message>
    <message>
        <source>the job is larger than %1 MB</source>
        <translation>工作大於 %1 MB</translation>
    </message>
    <message>
        <source>Failed to copy zpk file to cache folder</source>
        <translation>無法將 zpk 檔案複製到快取資料夾</translation>
    </message>
    <message>
        <source>LineWidth</source>
        <translation>線寬</translation>
    </message>
    <message>
        <source>LayerHeight</source>
        <translation>層高</translation>
    </message>
    <message>
        <source>Speed</source>
        <translation>速度</translation>
    </message>
    <message>
        <source>FanSpeed</source>
        <translation>風扇速度</translation>
    </message>
    <message>
        <source>Temperature</source>
        <translation>溫度</translation>
    </message>
    <message>
        <source>LayerTime</source>
        <translation>層時間</translation>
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
        <translation>VELMORA G-Code 檢視器</translation>
    </message>
    <message>
        <source>Switch G-Code</source>
        <translation>切換 G-Code</translation>
    </message>
    <message>
        <source>View G-Code</source>
        <translation>檢視 G-Code</translation>
    </message>
</context>
<context>
    <name>Kyt::VerticalAnimationBar</name>
    <message>
        <source>Single Layer</source>
        <translation>單層</translation>
    </message>
    <message>
        <source>Multi Layer</source>
        <translation>多層</translation>
    </message>
</context>
<context>
    <name>Kyt::VisibleControlWidget</name>
    <message>
        <source>Visibility Control</source>
        <translation>可見性控制</translation>
    </message>
    <message>
        <source>Banded</source>
        <translation>分段</translation>
    </message>
    <message>
        <source>Model</source>
        <translation>模型</translation>
    </message>
    <message>
        <source>Outer Wall</source>
        <translation>外壁</translation>
    </message>
    <message>
        <source>Inner Wall</source>
        <translation>內壁</translation>
    </message>
    <message>
        <source>Infill</source>
        <translation>填充</translation>
    </message>
    <message>
        <source>Skin</source>
        <translation>表面</translation>
    </message>
    <message>
        <source>Bridge</source>
        <translation>橋接</translation>
    </message>
    <message>
        <source>Substructure</source>
        <translation>底層結構</translation>
    </message>
    <message>
        <source>Support Interface</source>
        <translation>支撐接觸面</translation>
    </message>
    <message>
        <source>Support</source>
        <translation>支撐</translation>
    </message>
    <message>
        <source>Skirt/Brim</source>
        <translation>裙邊/邊緣</translation>
    </message>
    <message>
        <source>Raft</source>
        <translation>底座</translation>
    </message>
    <message>
        <source>Prime Tower</source>
        <translation>擦拭塔</translation>
    </message>
    <message>
        <source>Option</source>
        <translation>選項</translation>
    </message>
    <message>
        <source>Travel</source>
        <translation>空駛</translation>
    </message>
    <message>
        <source>Wipe</source>
        <translation>擦拭</translation>
    </message>
    <message>
        <source>Starts</source>
        <translation>起點</translation>
    </message>
    <message>
        <source>Retraction</source>
        <translation>回抽</translation>
    </message>
    <message>
        <source>Un-Retraction</source>
        <translation>回抽恢復</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>Line Type</source>
        <translation>線型</translation>
    </message>
    <message>
        <source>Line Width</source>
        <translation>線寬</translation>
    </message>
    <message>
        <source>Layer Height</source>
        <translation>層高</translation>
    </message>
    <message>
        <source>Speed</source>
        <translation>速度</translation>
    </message>
    <message>
        <source>Fan Speed</source>
        <translation>風扇速度</translation>
    </message>
    <message>
        <source>Temperature</source>
        <translation>溫度</translation>
    </message>
    <message>
        <source>Layer Time</source>
        <translation>層時間</translation>
    </message>
    <message>
        <source>Flow Rate</source>
        <translation>流量</translation>
    </message>
    <message>
        <source>Extruder Color</source>
        <translation>擠出機顏色</translation>
    </message>
</context>
</TS>
