<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>Ui_frmMain</name>
    <message>
        <source>读取前先选择通道和读取输取输入类型，否则显示的值将会不对</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>不支持43000</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>TK40-M 调试软件 %1 %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>TK40-M调试软件</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>通迅口</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>不支持1.5位</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>关闭</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>打开</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>自动查找</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>请先关闭串口</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>通道选择</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>先选择再操作</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>地址</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>需要配置的设备的站地址</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>复位通信参数</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>在模块上电2秒内发送指令可进行波特率，校验，停止位，站地址复位成9600，8 N 1 1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>重启模块</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>设置</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>读取</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>实时温度(0.1)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>站地址设置</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>输入类型</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>速率设置</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>模块温度</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>热电偶冷端温度</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>波特率</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>PC端不支持43000</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>停止位</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>PC端不支持1.5，可使用2.0停止位测试</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>校验</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>偏移值设置(-12.8-12.7)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>硬件随机编号</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>物理量设置</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>上限设置</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>上限读取</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>下限设置</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>下限读取</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>实时AD值(0.1)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>CH1读取</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>32位</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>实时AD值（16Bit)协议1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>实时AD值（16Bit)协议2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>通信过程中的数据显示</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>自动发送功能</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>自动发送时间间隔（0.1S）</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>自动发送协议</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>请选择</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>实时温度(0.01)</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>cComm</name>
    <message>
        <source>串口已断开</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>串口写入失败</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>frmMain</name>
    <message>
        <source>应答与请求不符，未解码</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>没有等待应答的请求，未解码</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>通道已切换，应答未显示</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>本软件不支持43000波特率</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>自动查找功能只能接一个设备</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>TK40M调试软件</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>无效的命令: </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>串口未打开!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>自动查找中…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>请求 %1  成功 %2  失败 %3</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>警告</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>未发现串口!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>串口未打开</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>文件</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>保存通信记录…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>保存配置…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>载入配置…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>退出</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>工具</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>自动查找</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>总线扫描…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>趋势记录…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>帮助</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>关于</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>保存通信记录</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>tk40m-通信记录.txt</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>文本文件 (*.txt);;所有文件 (*)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>无法写入文件 %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>TK40-M调试软件 %1
%2
%3</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>无法打开串口 %1: 不支持波特率 %2，请选择其他波特率。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>无法打开串口 %1: 没有访问权限。请把当前用户加入 dialout 组:
sudo adduser $USER dialout
然后注销并重新登录。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>无法打开串口 %1: 串口不存在、已被其他程序占用，或不接受所选的波特率、停止位和校验。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>网络端口已关闭: </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>串口已关闭: </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>串口连接已丢失（%1），串口已关闭。请检查串口线和转换器后重新打开串口。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>趋势记录中…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>趋势记录已停止</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>sampling::CsvLog</name>
    <message>
        <source>无法打开记录文件 %1：%2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>无法写入记录文件 %1：%2</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>sampling::Sampler</name>
    <message>
        <source>串口连接已丢失（%1）</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>采样已在运行</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>串口未打开</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>未选择通道</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>没有通道 %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>串口已关闭</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>无应答</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>异常应答 %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>未知的输入类型代码 %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>应答错误</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>CH%1 的输入类型读取失败：%2</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
