<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>Kyt::EstimatePanel</name>
    <message>
        <source>The file does not give its filament diameter</source>
        <translation>文件未给出其耗材直径</translation>
    </message>
    <message>
        <source>Estimate</source>
        <translation>预估</translation>
    </message>
    <message>
        <source>Extruder</source>
        <translation>挤出机</translation>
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
        <translation>检查</translation>
    </message>
</context>
<context>
    <name>Kyt::GcodePanel</name>
    <message>
        <source>G-Code</source>
        <translation>G代码</translation>
    </message>
</context>
<context>
    <name>Kyt::GcodeReader</name>
    <message>
        <source>the job unpacks to more than %1 MB, over %2 times its own size</source>
        <translation>任务解包后超过 %1 MB，超过其自身大小的 %2 倍</translation>
    </message>
    <message>
        <source>the system&apos;s tar program was not found</source>
        <translation>未找到系统的 tar 程序</translation>
    </message>
    <message>
        <source>the job or the cache folder does not exist</source>
        <translation>打印任务或缓存文件夹不存在</translation>
    </message>
    <message>
        <source>the file is not a packed job</source>
        <translation>该文件不是打包的打印任务</translation>
    </message>
    <message>
        <source>the job unpacks to more than %1 MB</source>
        <translation>任务解包后超过 %1 MB</translation>
    </message>
    <message>
        <source>the job holds more than %1 files</source>
        <translation>任务包含超过 %1 个文件</translation>
    </message>
    <message>
        <source>the cache folder cannot be written</source>
        <translation>无法写入缓存文件夹</translation>
    </message>
    <message>
        <source>there is not enough free space in the cache folder</source>
        <translation>缓存文件夹的可用空间不足</translation>
    </message>
    <message>
        <source>the job holds no single %1 and %2</source>
        <translation>任务中没有唯一的 %1 和 %2</translation>
    </message>
    <message>
        <source>the job&apos;s %1 or %2 is a link or a special file</source>
        <translation>任务中的 %1 或 %2 是链接或特殊文件</translation>
    </message>
</context>
<context>
    <name>Kyt::MainWindow</name>
    <message>
        <source>Please select a G-Code file or a ZPK file.</source>
        <translation>请选择 G-Code 文件或 ZPK 文件。</translation>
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
        <translation>%1 未给出其耗材直径：线宽和流量按 %2 mm 耗材显示</translation>
    </message>
    <message>
        <source>Loading</source>
        <translation>正在加载</translation>
    </message>
    <message>
        <source>Please select a G-Code or ZPK file</source>
        <translation>请选择 G-Code 或 ZPK 文件</translation>
    </message>
    <message>
        <source>.gcode or .zpk file</source>
        <translation>.gcode 或 .zpk 文件</translation>
    </message>
    <message>
        <source>Select G-Code or ZPK File</source>
        <translation>选择 G-Code 或 ZPK 文件</translation>
    </message>
    <message>
        <source>Gcode file (*.gcode *.zpk);;All file (*)</source>
        <translation>G-Code 文件 (*.gcode *.zpk);;所有文件 (*)</translation>
    </message>
    <message>
        <source>Failed to load G-code file</source>
        <translation>加载 G-Code 文件失败</translation>
    </message>
    <message>
        <source>%1 holds no moves</source>
        <translation>%1 不包含任何移动</translation>
    </message>
    <message>
        <source>%1 holds no moves: it is not UTF-8 text</source>
        <translation>%1 不包含任何移动：它不是 UTF-8 文本</translation>
    </message>
    <message>
        <source>%1 was not opened: another file is still loading</source>
        <translation>未打开 %1：另一个文件仍在加载</translation>
    </message>
    <message>
        <source>Failed to unzip zpk file to cache folder</source>
        <translation>无法将 zpk 文件解压到缓存文件夹</translation>
    </message>
    <message>
        <source>the job is larger than %1 MB</source>
        <translation>任务大于 %1 MB</translation>
    </message>
    <message>
        <source>Failed to copy zpk file to cache folder</source>
        <translation>无法将 zpk 文件复制到缓存文件夹</translation>
    </message>
    <message>
        <source>LineWidth</source>
        <translation>线宽</translation>
    </message>
    <message>
        <source>LayerHeight</source>
        <translation>层高</translation>
    </message>
    <message>
        <source>Speed</source>
        <translation>速度</translation>
    </message>
    <message>
        <source>FanSpeed</source>
        <translation>风扇速度</translation>
    </message>
    <message>
        <source>Temperature</source>
        <translation>温度</translation>
    </message>
    <message>
        <source>LayerTime</source>
        <translation>层时间</translation>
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
        <translation>VELMORA G-Code 查看器</translation>
    </message>
    <message>
        <source>Switch G-Code</source>
        <translation>切换 G-Code</translation>
    </message>
    <message>
        <source>View G-Code</source>
        <translation>查看 G-Code</translation>
    </message>
</context>
<context>
    <name>Kyt::VerticalAnimationBar</name>
    <message>
        <source>Single Layer</source>
        <translation>单层</translation>
    </message>
    <message>
        <source>Multi Layer</source>
        <translation>多层</translation>
    </message>
</context>
<context>
    <name>Kyt::VisibleControlWidget</name>
    <message>
        <source>Visibility Control</source>
        <translation>可见性控制</translation>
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
        <translation>内壁</translation>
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
        <translation>桥接</translation>
    </message>
    <message>
        <source>Substructure</source>
        <translation>底层结构</translation>
    </message>
    <message>
        <source>Support Interface</source>
        <translation>支撑接触面</translation>
    </message>
    <message>
        <source>Support</source>
        <translation>支撑</translation>
    </message>
    <message>
        <source>Skirt/Brim</source>
        <translation>裙边/边缘</translation>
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
        <translation>选项</translation>
    </message>
    <message>
        <source>Travel</source>
        <translation>空驶</translation>
    </message>
    <message>
        <source>Wipe</source>
        <translation>擦拭</translation>
    </message>
    <message>
        <source>Starts</source>
        <translation>起点</translation>
    </message>
    <message>
        <source>Retraction</source>
        <translation>回抽</translation>
    </message>
    <message>
        <source>Un-Retraction</source>
        <translation>回抽恢复</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>Line Type</source>
        <translation>线型</translation>
    </message>
    <message>
        <source>Line Width</source>
        <translation>线宽</translation>
    </message>
    <message>
        <source>Layer Height</source>
        <translation>层高</translation>
    </message>
    <message>
        <source>Speed</source>
        <translation>速度</translation>
    </message>
    <message>
        <source>Fan Speed</source>
        <translation>风扇速度</translation>
    </message>
    <message>
        <source>Temperature</source>
        <translation>温度</translation>
    </message>
    <message>
        <source>Layer Time</source>
        <translation>层时间</translation>
    </message>
    <message>
        <source>Flow Rate</source>
        <translation>流量</translation>
    </message>
    <message>
        <source>Extruder Color</source>
        <translation>挤出机颜色</translation>
    </message>
</context>
</TS>
