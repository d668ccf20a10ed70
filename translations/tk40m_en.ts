<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>ConfigWindow</name>
    <message>
        <source>配置文件 (*.json);;所有文件 (*)</source>
        <translation>Configuration files (*.json);;All files (*)</translation>
    </message>
    <message>
        <source>请在站地址框中输入 1 到 247 的站地址。</source>
        <translation>Type a station address from 1 to 247 in the station box.</translation>
    </message>
    <message>
        <source>串口未打开!</source>
        <translation>The port is not open!</translation>
    </message>
    <message>
        <source>保存配置</source>
        <translation>Save configuration</translation>
    </message>
    <message>
        <source>tk40m-配置.json</source>
        <translation>tk40m-config.json</translation>
    </message>
    <message>
        <source>载入配置</source>
        <translation>Load configuration</translation>
    </message>
    <message>
        <source>无应答</source>
        <translation>no reply</translation>
    </message>
    <message>
        <source>异常 %1</source>
        <translation>exception %1</translation>
    </message>
    <message>
        <source>CRC 错误</source>
        <translation>CRC error</translation>
    </message>
    <message>
        <source>模块不接受的值</source>
        <translation>a value the module does not take</translation>
    </message>
    <message>
        <source>应答与请求不符</source>
        <translation>reply does not match the request</translation>
    </message>
    <message>
        <source>已写入</source>
        <translation>written</translation>
    </message>
    <message>
        <source>被拒绝（异常 %1）</source>
        <translation>refused (exception %1)</translation>
    </message>
    <message>
        <source>已发送，无回显</source>
        <translation>sent, no echo</translation>
    </message>
    <message>
        <source>写入可能已生效（无应答）</source>
        <translation>may have been written (no reply)</translation>
    </message>
    <message>
        <source>%1 项写入可能已生效（无应答）：%2。</source>
        <translation>%1 may have been written (no reply): %2.</translation>
    </message>
    <message>
        <source>未写入</source>
        <translation>not written</translation>
    </message>
    <message>
        <source>无法读取配置文件 %1：%2</source>
        <translation>Cannot read the configuration file %1: %2</translation>
    </message>
    <message>
        <source>配置文件 %1 有误，未写入任何设置：
%2</source>
        <translation>The configuration file %1 is refused; no setting was written:
%2</translation>
    </message>
    <message>
        <source>站地址 %1    文件 %2</source>
        <translation>Station %1    File %2</translation>
    </message>
    <message>
        <source>设置</source>
        <translation>Setting</translation>
    </message>
    <message>
        <source>模块</source>
        <translation>Module</translation>
    </message>
    <message>
        <source>文件</source>
        <translation>File</translation>
    </message>
    <message>
        <source>写入</source>
        <translation>Write</translation>
    </message>
    <message>
        <source>核对</source>
        <translation>Check</translation>
    </message>
    <message>
        <source>写入模块</source>
        <translation>Write to module</translation>
    </message>
    <message>
        <source>停止</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>核对配置中…</source>
        <translation>Checking the configuration…</translation>
    </message>
    <message>
        <source>读取配置中…</source>
        <translation>Reading the configuration…</translation>
    </message>
    <message>
        <source>串口正忙或未打开：请等当前请求结束后再试。</source>
        <translation>The port is busy or not open: try again when the current request has ended.</translation>
    </message>
    <message>
        <source>正在从站地址 %1 读回设置…</source>
        <translation>Reading the settings back from station %1…</translation>
    </message>
    <message>
        <source>正在读取站地址 %1 的设置…</source>
        <translation>Reading the settings of station %1…</translation>
    </message>
    <message>
        <source>已停止：设置未读完。</source>
        <translation>Stopped: not all settings were read.</translation>
    </message>
    <message>
        <source>%1：%2</source>
        <translation>%1: %2</translation>
    </message>
    <message>
        <source>读取站地址 %1 的设置失败（%2），%3</source>
        <translation>Reading the settings of station %1 failed (%2); %3</translation>
    </message>
    <message>
        <source>未保存文件。</source>
        <translation>no file was saved.</translation>
    </message>
    <message>
        <source>未写入任何设置。</source>
        <translation>no setting was written.</translation>
    </message>
    <message>
        <source>无法写入文件 %1：%2</source>
        <translation>Cannot write the file %1: %2</translation>
    </message>
    <message>
        <source>已读取 %1 项设置并保存到 %2。</source>
        <translation>Settings read: %1, saved to %2.</translation>
    </message>
    <message>
        <source>网络端口后的模块不能改波特率、校验或停止位（网关的线路设置不随之改变）</source>
        <translation>A module behind a network port cannot change its baud rate, parity or stop bits (the gateway&apos;s line settings do not follow)</translation>
    </message>
    <message>
        <source>未读到</source>
        <translation>not read</translation>
    </message>
    <message>
        <source>不写入</source>
        <translation>not written</translation>
    </message>
    <message>
        <source>此配置不能写入，未写入任何设置：%1</source>
        <translation>This configuration cannot be written; no setting was written: %1</translation>
    </message>
    <message>
        <source>重启模块（使线路设置生效）</source>
        <translation>Restart the module (line settings take effect)</translation>
    </message>
    <message>
        <source>模块的设置与文件一致，无需写入。</source>
        <translation>The module&apos;s settings equal the file&apos;s; nothing to write.</translation>
    </message>
    <message>
        <source>%1 项设置与文件不同。按“写入模块”写入（线路设置最后写入，然后重启模块），或按“取消”不写入。</source>
        <translation>Settings that differ from the file: %1. Press &quot;Write to module&quot; to write them (line settings last, then the module restarts), or &quot;Cancel&quot; to write nothing.</translation>
    </message>
    <message>
        <source>写入配置中…</source>
        <translation>Writing the configuration…</translation>
    </message>
    <message>
        <source>串口正忙或未打开，未写入任何设置：请等当前请求结束后再试。</source>
        <translation>The port is busy or not open; no setting was written: try again when the current request has ended.</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>正在写入…</source>
        <translation>Writing…</translation>
    </message>
    <message>
        <source>%1（%2）</source>
        <translation>%1 (%2)</translation>
    </message>
    <message>
        <source>写入%1：已写入 %2 项，失败 %3 项%4，未写入 %5 项。</source>
        <translation>Writing %1: %2 written, %3 failed%4, %5 not written.</translation>
    </message>
    <message>
        <source>已停止</source>
        <translation>stopped</translation>
    </message>
    <message>
        <source>中断</source>
        <translation>interrupted</translation>
    </message>
    <message>
        <source>：</source>
        <translation>: </translation>
    </message>
    <message>
        <source>，</source>
        <translation>, </translation>
    </message>
    <message>
        <source>已写入，模块重启中…</source>
        <translation>Written; the module is restarting…</translation>
    </message>
    <message>
        <source>设置已写入，但串口无法以新设置（%1 波特）重新打开，未能核对。</source>
        <translation>The settings were written, but the port cannot be opened again with the new settings (%1 baud); nothing was checked.</translation>
    </message>
    <message>
        <source>模块在新设置下应答</source>
        <translation>the module answers with the new settings</translation>
    </message>
    <message>
        <source>模块无应答</source>
        <translation>the module does not answer</translation>
    </message>
    <message>
        <source>重启后模块无应答</source>
        <translation>no reply from the module after the restart</translation>
    </message>
    <message>
        <source>正确</source>
        <translation>right</translation>
    </message>
    <message>
        <source>不符：读到 %1</source>
        <translation>differs: read %1</translation>
    </message>
    <message>
        <source>已写入 %1 项设置，读回核对全部正确。</source>
        <translation>Settings written: %1; all read back right.</translation>
    </message>
    <message>
        <source>已写入，读回核对：正确 %1 项，有问题 %2 项%3%4</source>
        <translation>Written; read back: %1 right, %2 wrong%3%4</translation>
    </message>
    <message>
        <source>（读回 %1）</source>
        <translation> (read back: %1)</translation>
    </message>
    <message>
        <source>串口已关闭，操作中止。</source>
        <translation>The port was closed; the job was stopped.</translation>
    </message>
    <message>
        <source>站地址</source>
        <translation>Station</translation>
    </message>
    <message>
        <source>波特率</source>
        <translation>Baud rate</translation>
    </message>
    <message>
        <source>校验</source>
        <translation>Parity</translation>
    </message>
    <message>
        <source>停止位</source>
        <translation>Stop bits</translation>
    </message>
    <message>
        <source>自动发送功能</source>
        <translation>Auto-send</translation>
    </message>
    <message>
        <source>自动发送协议</source>
        <translation>Auto-send protocol</translation>
    </message>
    <message>
        <source>自动发送时间间隔</source>
        <translation>Auto-send interval</translation>
    </message>
    <message>
        <source>输入类型</source>
        <translation>Input type</translation>
    </message>
    <message>
        <source>偏移值</source>
        <translation>Offset</translation>
    </message>
    <message>
        <source>上限值</source>
        <translation>Upper limit</translation>
    </message>
    <message>
        <source>下限值</source>
        <translation>Lower limit</translation>
    </message>
    <message>
        <source>速率</source>
        <translation>Rate</translation>
    </message>
    <message>
        <source>%1 秒</source>
        <translation>%1 s</translation>
    </message>
    <message>
        <source>%1 不是名称，应为 %2 之一</source>
        <translation>%1 is not a name: one of %2</translation>
    </message>
    <message>
        <source>“%1”不是 %2 之一</source>
        <translation>&quot;%1&quot; is not one of %2</translation>
    </message>
    <message>
        <source>%1 不是 true 或 false</source>
        <translation>%1 is not true or false</translation>
    </message>
    <message>
        <source>%1 不是数</source>
        <translation>%1 is not a number</translation>
    </message>
    <message>
        <source>%1 不是 %2 之一</source>
        <translation>%1 is not one of %2</translation>
    </message>
    <message>
        <source>%1 超出 %2</source>
        <translation>%1 is outside %2</translation>
    </message>
    <message>
        <source>%1 的小数多于一位</source>
        <translation>%1 has more than one decimal</translation>
    </message>
    <message>
        <source>%1 不是整数</source>
        <translation>%1 is not a whole number</translation>
    </message>
    <message>
        <source>未知的键（可用的键：%1）</source>
        <translation>unknown key (known: %1)</translation>
    </message>
    <message>
        <source>未知的通道（可用的通道：%1）</source>
        <translation>unknown channel (known: %1)</translation>
    </message>
    <message>
        <source>出现了两次</source>
        <translation>given twice</translation>
    </message>
    <message>
        <source>%1 不是对象</source>
        <translation>%1 is not an object</translation>
    </message>
    <message>
        <source>缺少（配置文件以 &quot;format&quot;: &quot;%1&quot; 开头）</source>
        <translation>missing (a profile begins with &quot;format&quot;: &quot;%1&quot;)</translation>
    </message>
    <message>
        <source>缺少</source>
        <translation>missing</translation>
    </message>
    <message>
        <source>%1 比本软件能读的版本（%2）新</source>
        <translation>%1 is newer than this program reads (%2)</translation>
    </message>
    <message>
        <source>%1 不是此格式的版本（1..%2）</source>
        <translation>%1 is not a version of the format (1..%2)</translation>
    </message>
    <message>
        <source>%1 不是 &quot;%2&quot;</source>
        <translation>%1 is not &quot;%2&quot;</translation>
    </message>
    <message>
        <source>PC 串口不能使用 %1 波特率，模块重启后将无法连接</source>
        <translation>PC ports can&apos;t use %1 baud; the module would not be reachable after its restart</translation>
    </message>
    <message>
        <source>PC 串口不支持 1.5 位停止位，模块重启后将无法连接</source>
        <translation>1.5 stop bits are not available on PC ports; the module would not be reachable after its restart</translation>
    </message>
    <message>
        <source>文件有 %1 字节，多于配置文件允许的 %2 字节</source>
        <translation>the file has %1 bytes, more than the %2 a profile may have</translation>
    </message>
    <message>
        <source>文件不是 UTF-8 文本</source>
        <translation>the file is not UTF-8 text</translation>
    </message>
    <message>
        <source>文件不是 JSON：%1（第 %2 字节）</source>
        <translation>the file is not JSON: %1 at byte %2</translation>
    </message>
    <message>
        <source>文件不是 JSON 对象</source>
        <translation>the file is not a JSON object</translation>
    </message>
    <message>
        <source>新站地址 %1 超出 %2</source>
        <translation>new station %1 is outside %2</translation>
    </message>
    <message>
        <source>打开</source>
        <comment>auto-send state</comment>
        <translation>on</translation>
    </message>
    <message>
        <source>关闭</source>
        <comment>auto-send state</comment>
        <translation>off</translation>
    </message>
    <message>
        <source>（此次操作的记录未能保存：%1）</source>
        <translation> (the record of this job could not be kept: %1)</translation>
    </message>
    <message>
        <source>（此次操作的记录暂存于本机，记录库可用时补存：%1）</source>
        <translation> (the record of this job is kept on this computer and stored when the records can be reached: %1)</translation>
    </message>
    <message>
        <source>模块 ID %1</source>
        <translation>module ID %1</translation>
    </message>
    <message>
        <source>读取于 %1</source>
        <translation>read at %1</translation>
    </message>
    <message>
        <source>文件的设置：%1</source>
        <translation>Settings of the file: %1</translation>
    </message>
    <message>
        <source>%1 不是 UTC 时间（如 %2）</source>
        <translation>%1 is not a time in UTC (such as %2)</translation>
    </message>
    <message>
        <source>%1 无回显：读回该设置…</source>
        <translation>%1 not echoed: reading the setting back…</translation>
    </message>
    <message>
        <source>已写入（无回显，读回确认）</source>
        <translation>Written (not echoed, confirmed by reading back)</translation>
    </message>
    <message>
        <source>未生效（无回显，读回 %1）</source>
        <translation>Not taken (not echoed, read back %1)</translation>
    </message>
    <message>
        <source>%1（未生效，读回 %2）</source>
        <translation>%1 (not taken, read back %2)</translation>
    </message>
    <message>
        <source>模块没有回显 %1，读回确认已写入；其后的设置未写入。</source>
        <translation>The module did not echo %1; reading back confirmed it written; the settings after it were not written.</translation>
    </message>
    <message>
        <source>此次写入的记录无法保存：%1。未写入任何设置。</source>
        <translation>The record of this write can&apos;t be kept: %1. Nothing was written.</translation>
    </message>
    <message>
        <source>应答与请求不符；写入可能已生效</source>
        <translation>reply does not match the request; may have been written</translation>
    </message>
    <message>
        <source>CRC 错误；写入可能已生效</source>
        <translation>CRC error; may have been written</translation>
    </message>
    <message>
        <source>已写入（回显不符，读回确认）</source>
        <translation>Written (echo does not match, confirmed by reading back)</translation>
    </message>
    <message>
        <source>已写入（回显损坏，读回确认）</source>
        <translation>Written (echo damaged, confirmed by reading back)</translation>
    </message>
    <message>
        <source>未生效（回显不符，读回 %1）</source>
        <translation>Not taken (echo does not match, read back %1)</translation>
    </message>
    <message>
        <source>未生效（回显损坏，读回 %1）</source>
        <translation>Not taken (echo damaged, read back %1)</translation>
    </message>
    <message>
        <source>模块对 %1 的回显不是所写的值，读回确认已写入；其后的设置未写入。</source>
        <translation>The module echoed another value than written for %1; reading back confirmed it written; the settings after it were not written.</translation>
    </message>
</context>
<context>
    <name>DetectionRun</name>
    <message>
        <source>开始检测: COM-%1, 波特率 = %2</source>
        <translation>Detection started: COM-%1, baud rate = %2</translation>
    </message>
    <message>
        <source>收到: </source>
        <translation>Received: </translation>
    </message>
    <message>
        <source>串口列表中没有COM%1, 未选择串口</source>
        <translation>COM%1 is not in the port list; no port chosen</translation>
    </message>
    <message>
        <source>完成检测: COM-%1, 波特率 = %2, </source>
        <translation>Detection done: COM-%1, baud rate = %2, </translation>
    </message>
    <message>
        <source>通讯正常</source>
        <translation>answered</translation>
    </message>
    <message>
        <source>通讯超时</source>
        <translation>timed out</translation>
    </message>
    <message>
        <source>检测完成!</source>
        <translation>Detection finished!</translation>
    </message>
</context>
<context>
    <name>JobRecorder</name>
    <message>
        <source>记录 %1：%2</source>
        <translation>records %1: %2</translation>
    </message>
    <message>
        <source>磁盘已满（%2 上仅剩 %1 字节）：记录无法写入该处</source>
        <translation>the disk is full (%1 bytes free on %2): the record can&apos;t be written there</translation>
    </message>
    <message>
        <source>无法创建文件夹 %1</source>
        <translation>can&apos;t create the folder %1</translation>
    </message>
    <message>
        <source>无法连接记录服务器：连接已断开</source>
        <translation>the records server can&apos;t be reached: the connection was lost</translation>
    </message>
    <message>
        <source>无法连接记录服务器：连接已断开（%1）</source>
        <translation>the records server can&apos;t be reached: the connection was lost (%1)</translation>
    </message>
    <message>
        <source>文件无法写入（只读介质或无写权限）</source>
        <translation>the file can&apos;t be written (read-only media or no write permission)</translation>
    </message>
    <message>
        <source>磁盘为只读</source>
        <translation>the disk is read-only</translation>
    </message>
    <message>
        <source>文件已损坏（%1）</source>
        <translation>the file is damaged (%1)</translation>
    </message>
    <message>
        <source>角色 %1 无权保存记录（缺少 %2）</source>
        <translation>the role %1 may not keep records (no %2)</translation>
    </message>
    <message>
        <source>作业 %1 在记录中并非进行中</source>
        <translation>job %1 is not running in the records</translation>
    </message>
    <message>
        <source>作业 %1 不在记录中</source>
        <translation>job %1 is not in the records</translation>
    </message>
    <message>
        <source>作业 %1 已结束：其记录不再重写</source>
        <translation>job %1 has ended already: its record is not written again</translation>
    </message>
    <message>
        <source>%1；本机暂存 %2 也未能保存：%3</source>
        <translation>%1; the spool %2 could not keep it either: %3</translation>
    </message>
    <message>
        <source>作业 %1 已封存但无法读取：%2</source>
        <translation>job %1 is sealed but can&apos;t be read: %2</translation>
    </message>
    <message>
        <source>作业 %1 的封存值与前一封存值不相接：有封存值被删除、改动或插入</source>
        <translation>the seal of job %1 does not follow the seal before it: a seal was removed, changed or put in</translation>
    </message>
    <message>
        <source>作业 %1 与其封存值不再相符：结束后被改动过（封存值 %2，现为 %3）</source>
        <translation>job %1 no longer matches its seal: it was changed after it ended (sealed %2, now %3)</translation>
    </message>
    <message>
        <source>作业 %1 有结束记录却无封存值：是绕过本程序写入的</source>
        <translation>job %1 has an end but no seal: it was written beside this program</translation>
    </message>
</context>
<context>
    <name>MonitorText</name>
    <message>
        <source>发送: </source>
        <translation>Sent: </translation>
    </message>
    <message>
        <source>接收: </source>
        <translation>Received: </translation>
    </message>
    <message>
        <source>异常应答: 功能码 %1, 异常码 %2 %3</source>
        <translation>Exception reply: function %1, exception code %2 %3</translation>
    </message>
    <message>
        <source>无应答: 等待 %1 ms 未收到应答（写入可能已生效）</source>
        <translation>No reply: none came in %1 ms (the write may have been taken)</translation>
    </message>
    <message>
        <source>无应答: 等待 %1 ms 未收到应答</source>
        <translation>No reply: none came in %1 ms</translation>
    </message>
</context>
<context>
    <name>NetworkPorts</name>
    <message>
        <source>%1 %2 网络端口（波特率、停止位和校验由网关设定）</source>
        <translation>%1 %2 network port (baud rate, stop bits and parity set by the gateway)</translation>
    </message>
    <message>
        <source>%1 是网络端口 %2：不用波特率、停止位和校验（由网关设定）</source>
        <translation>%1 is the network port %2: no baud rate, stop bits or parity (the gateway sets them)</translation>
    </message>
    <message>
        <source>连接被拒绝</source>
        <translation>connection refused</translation>
    </message>
    <message>
        <source>找不到主机名</source>
        <translation>host name not found</translation>
    </message>
    <message>
        <source>网关关闭了连接</source>
        <translation>connection closed by the gateway</translation>
    </message>
    <message>
        <source>连接超时</source>
        <translation>connection timed out</translation>
    </message>
    <message>
        <source>网络不可达或连接中断</source>
        <translation>network unreachable or connection lost</translation>
    </message>
    <message>
        <source>连接已断开</source>
        <translation>connection lost</translation>
    </message>
    <message>
        <source>网络端口 %1 (%2): %3。端口已关闭。请检查地址、网关和网络后重新打开。</source>
        <translation>Network port %1 (%2): %3. The port was closed. Check the address, the gateway and the network, then open it again.</translation>
    </message>
    <message>
        <source>COM-%1 是网络端口 %2：波特率由网关设定，只试这一个连接</source>
        <translation>COM-%1 is the network port %2: the gateway sets the baud rate; this one connection is tried only</translation>
    </message>
    <message>
        <source>无法打开网络端口 %1: 地址 &quot;%2&quot; 无效，应为 tcp://主机:端口 或 modbus-tcp://主机:端口。</source>
        <translation>Cannot open the network port %1: the address &quot;%2&quot; is not valid; it must be tcp://HOST:PORT or modbus-tcp://HOST:PORT.</translation>
    </message>
</context>
<context>
    <name>ReadAll</name>
    <message>
        <source>读取全部</source>
        <translation>Read all</translation>
    </message>
    <message>
        <source>读取全部中…</source>
        <translation>Reading all…</translation>
    </message>
    <message>
        <source>串口正忙（请求未完成或其他任务在用），未读取全部</source>
        <translation>The port is busy (a request is on its way or another job uses it); nothing read</translation>
    </message>
    <message>
        <source>未发送</source>
        <translation>not sent</translation>
    </message>
    <message>
        <source>读取全部完成：%1 项，%2 ms</source>
        <translation>Read all done: %1 reads, %2 ms</translation>
    </message>
    <message>
        <source>读取全部完成：%1 项，%2 项失败（%3）</source>
        <translation>Read all done: %1 reads, %2 failed (%3)</translation>
    </message>
    <message>
        <source>；未选择通道，只读了模块的设置</source>
        <translation>; no channel chosen, only the module was read</translation>
    </message>
    <message>
        <source>读取全部已停止：串口连接已丢失</source>
        <translation>Read all stopped: the connection to the port was lost</translation>
    </message>
    <message>
        <source>；模块的应答晚于等待时间（已延长到 %1 ms）</source>
        <translation>; the module answers later than the wait (grown to %1 ms)</translation>
    </message>
</context>
<context>
    <name>RecordsWindow</name>
    <message>
        <source>记录</source>
        <translation>Records</translation>
    </message>
    <message>
        <source>全部</source>
        <translation>All</translation>
    </message>
    <message>
        <source>起始日期</source>
        <translation>Since</translation>
    </message>
    <message>
        <source>查询</source>
        <translation>Search</translation>
    </message>
    <message>
        <source>模块 ID</source>
        <translation>Module ID</translation>
    </message>
    <message>
        <source>站地址</source>
        <translation>Station</translation>
    </message>
    <message>
        <source>类型</source>
        <translation>Kind</translation>
    </message>
    <message>
        <source>编号</source>
        <translation>Job</translation>
    </message>
    <message>
        <source>日期</source>
        <translation>Date</translation>
    </message>
    <message>
        <source>结果</source>
        <translation>Outcome</translation>
    </message>
    <message>
        <source>记录位置</source>
        <translation>Records at</translation>
    </message>
    <message>
        <source>SQLite 文件路径，或 postgresql://用户@主机[:端口]/数据库；密码放在 ~/.pgpass 或环境变量 PGPASSWORD 中，不写在这里。</source>
        <translation>A SQLite file path, or postgresql://USER@HOST[:PORT]/DBNAME; the password goes in ~/.pgpass or the environment variable PGPASSWORD, never here.</translation>
    </message>
    <message>
        <source>使用</source>
        <translation>Use</translation>
    </message>
    <message>
        <source>导出 CSV…</source>
        <translation>Export CSV…</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>配置写入</source>
        <translation>Configuration</translation>
    </message>
    <message>
        <source>生产配置</source>
        <translation>Provisioning</translation>
    </message>
    <message>
        <source>校验</source>
        <translation>Verification</translation>
    </message>
    <message>
        <source>总线扫描</source>
        <translation>Bus survey</translation>
    </message>
    <message>
        <source>合格</source>
        <translation>pass</translation>
    </message>
    <message>
        <source>不合格</source>
        <translation>fail</translation>
    </message>
    <message>
        <source>中断</source>
        <translation>interrupted</translation>
    </message>
    <message>
        <source>无法打开记录：%1</source>
        <translation>Cannot open the records: %1</translation>
    </message>
    <message>
        <source>模块 ID 应为 0 到 65535 的整数。</source>
        <translation>The module ID must be a whole number from 0 to 65535.</translation>
    </message>
    <message>
        <source>站地址应为 0 到 247 的整数。</source>
        <translation>The station must be a whole number from 0 to 247.</translation>
    </message>
    <message>
        <source>无法读取记录：%1</source>
        <translation>Cannot read the records: %1</translation>
    </message>
    <message>
        <source>%1：共 %2 条，显示最新的 %3 条。</source>
        <translation>%1: %2 jobs, the newest %3 shown.</translation>
    </message>
    <message>
        <source>%1：%2 条。</source>
        <translation>%1: jobs: %2.</translation>
    </message>
    <message>
        <source>原因</source>
        <translation>Reason</translation>
    </message>
    <message>
        <source>开始</source>
        <translation>Started</translation>
    </message>
    <message>
        <source>结束</source>
        <translation>Ended</translation>
    </message>
    <message>
        <source>未结束</source>
        <translation>never ended</translation>
    </message>
    <message>
        <source>操作员</source>
        <translation>Operator</translation>
    </message>
    <message>
        <source>计算机</source>
        <translation>Computer</translation>
    </message>
    <message>
        <source>程序</source>
        <translation>Program</translation>
    </message>
    <message>
        <source>端口</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>线路</source>
        <translation>Line</translation>
    </message>
    <message>
        <source>配置文件</source>
        <translation>Configuration file</translation>
    </message>
    <message>
        <source>证书文件</source>
        <translation>Certificate file</translation>
    </message>
    <message>
        <source>未读取</source>
        <translation>not read</translation>
    </message>
    <message>
        <source>：</source>
        <translation>: </translation>
    </message>
    <message>
        <source>操作前的设置</source>
        <translation>Settings before</translation>
    </message>
    <message>
        <source>操作后读回的设置</source>
        <translation>Settings read back after</translation>
    </message>
    <message>
        <source>模块</source>
        <translation>module</translation>
    </message>
    <message>
        <source>记录位置无效：%1</source>
        <translation>The records place is not valid: %1</translation>
    </message>
    <message>
        <source>无法写入文件 %1：%2（未导出）</source>
        <translation>Cannot write the file %1: %2 (nothing exported)</translation>
    </message>
    <message>
        <source>已将 %1 条记录导出到 %2。</source>
        <translation>Jobs exported: %1, to %2.</translation>
    </message>
    <message>
        <source>导出 CSV</source>
        <translation>Export CSV</translation>
    </message>
    <message>
        <source>CSV 文件 (*.csv);;所有文件 (*)</source>
        <translation>CSV files (*.csv);;All files (*)</translation>
    </message>
    <message>
        <source>校验点（参考；校前：参考值、读数、误差、结论；校后：同上；最终结论）：</source>
        <translation>Points (reference; as found: reference value, reading, error, result; as left: the same; result as left):</translation>
    </message>
    <message>
        <source>  %1 %2（%3）：校前 %4、%5、%6、%7；校后 %8、%9、%10、%11；%12</source>
        <translation>  %1 %2 (%3): as found %4, %5, %6, %7; as left %8, %9, %10, %11; %12</translation>
    </message>
    <message>
        <source>校验记录链</source>
        <translation>Check the chain</translation>
    </message>
    <message>
        <source>逐条核对已结束的作业与其封存值，找出被改动、删除或另行插入的记录</source>
        <translation>Checks every ended job against its seal and finds records changed, removed or put in</translation>
    </message>
    <message>
        <source>记录链不完整：作业 %1 与封存时不符（%2）</source>
        <translation>The chain is not whole: job %1 is not as it was sealed (%2)</translation>
    </message>
    <message>
        <source>记录链完整：%1 个已结束的作业与其封存值一致；最后封存值 %2</source>
        <translation>The chain is whole: %1 ended jobs match their seals; last seal %2</translation>
    </message>
    <message>
        <source>（无）</source>
        <translation>(none)</translation>
    </message>
    <message>
        <source>（另有 %1 个作业结束于启用封存之前）</source>
        <translation> (and %1 jobs that ended before the records were sealed)</translation>
    </message>
    <message>
        <source>未完成</source>
        <translation>not done</translation>
    </message>
    <message>
        <source>%1：%2</source>
        <translation>%1: %2</translation>
    </message>
</context>
<context>
    <name>RegisterTable</name>
    <message>
        <source>站地址</source>
        <translation>Station</translation>
    </message>
    <message>
        <source>波特率</source>
        <translation>Baud rate</translation>
    </message>
    <message>
        <source>校验位</source>
        <translation>Parity</translation>
    </message>
    <message>
        <source>停止位</source>
        <translation>Stop bits</translation>
    </message>
    <message>
        <source>主动上传</source>
        <translation>Auto-send</translation>
    </message>
    <message>
        <source>上传协议</source>
        <translation>Auto-send protocol</translation>
    </message>
    <message>
        <source>上传间隔</source>
        <translation>Auto-send interval</translation>
    </message>
    <message>
        <source>模块温度</source>
        <translation>Module temperature</translation>
    </message>
    <message>
        <source>模块 ID</source>
        <translation>Module ID</translation>
    </message>
    <message>
        <source>温度 (0.01)</source>
        <translation>Temperature (0.01)</translation>
    </message>
    <message>
        <source>重启</source>
        <translation>Restart</translation>
    </message>
    <message>
        <source>复位通信参数</source>
        <translation>Reset line settings</translation>
    </message>
    <message>
        <source>输入类型</source>
        <translation>Input type</translation>
    </message>
    <message>
        <source>通道温度</source>
        <translation>Channel temperature</translation>
    </message>
    <message>
        <source>零点偏移</source>
        <translation>Zero offset</translation>
    </message>
    <message>
        <source>量程上限</source>
        <translation>Upper range limit</translation>
    </message>
    <message>
        <source>量程下限</source>
        <translation>Lower range limit</translation>
    </message>
    <message>
        <source>采样速率</source>
        <translation>Sampling rate</translation>
    </message>
    <message>
        <source>AD 值 (16 位)</source>
        <translation>Converter (16-bit)</translation>
    </message>
    <message>
        <source>AD 值 (32 位)</source>
        <translation>Converter (32-bit)</translation>
    </message>
    <message>
        <source>协议 1 数值</source>
        <translation>Protocol 1 value</translation>
    </message>
    <message>
        <source>协议 2 数值</source>
        <translation>Protocol 2 value</translation>
    </message>
    <message>
        <source>传感器开路</source>
        <translation>sensor open</translation>
    </message>
    <message>
        <source>回路开路</source>
        <translation>loop open</translation>
    </message>
    <message>
        <source>回路短路</source>
        <translation>loop shorted</translation>
    </message>
    <message>
        <source>超出量程 (%1)</source>
        <translation>out of range (%1)</translation>
    </message>
    <message>
        <source>未知代码 %1</source>
        <translation>unknown code %1</translation>
    </message>
    <message>
        <source>无应答</source>
        <translation>no reply</translation>
    </message>
    <message>
        <source>异常 %1</source>
        <translation>exception %1</translation>
    </message>
    <message>
        <source>CRC 错误</source>
        <translation>CRC error</translation>
    </message>
    <message>
        <source>应答不完整</source>
        <translation>reply incomplete</translation>
    </message>
    <message>
        <source>应答与请求不符</source>
        <translation>reply does not match the request</translation>
    </message>
    <message>
        <source>寄存器表</source>
        <translation>Register table</translation>
    </message>
    <message>
        <source>暂停</source>
        <translation>Pause</translation>
    </message>
    <message>
        <source>导出 CSV…</source>
        <translation>Export CSV…</translation>
    </message>
    <message>
        <source>寄存器</source>
        <translation>Register</translation>
    </message>
    <message>
        <source>项目</source>
        <translation>Item</translation>
    </message>
    <message>
        <source>通道</source>
        <translation>Channel</translation>
    </message>
    <message>
        <source>值</source>
        <translation>Value</translation>
    </message>
    <message>
        <source>原始值</source>
        <translation>Raw</translation>
    </message>
    <message>
        <source>成功/失败</source>
        <translation>Good/failed</translation>
    </message>
    <message>
        <source>最后错误</source>
        <translation>Last error</translation>
    </message>
    <message>
        <source>写入</source>
        <translation>Write</translation>
    </message>
    <message>
        <source>间隔</source>
        <translation>Interval</translation>
    </message>
    <message>
        <source>新值</source>
        <translation>New value</translation>
    </message>
    <message>
        <source>导出寄存器表</source>
        <translation>Export the register table</translation>
    </message>
    <message>
        <source>CSV 文件 (*.csv)</source>
        <translation>CSV files (*.csv)</translation>
    </message>
    <message>
        <source>继续</source>
        <translation>Continue</translation>
    </message>
    <message>
        <source>已暂停。</source>
        <translation>Paused.</translation>
    </message>
    <message>
        <source>寄存器表读取中…</source>
        <translation>Register table reading…</translation>
    </message>
    <message>
        <source>串口正忙或未打开：等待下一轮。</source>
        <translation>The port is busy or not open: waiting for the next round.</translation>
    </message>
    <message>
        <source>正在读取站地址 %1…</source>
        <translation>Reading station %1…</translation>
    </message>
    <message>
        <source>第 %1 轮已读完（站地址 %2）。</source>
        <translation>Round %1 read (station %2).</translation>
    </message>
    <message>
        <source>串口已关闭：写入未完成，可能已生效。</source>
        <translation>Port closed: the write did not complete and may have taken effect.</translation>
    </message>
    <message>
        <source>串口已关闭：未写入。</source>
        <translation>Port closed: nothing written.</translation>
    </message>
    <message>
        <source>串口已关闭：串口打开后继续读取。</source>
        <translation>Port closed: reading goes on once the port is open.</translation>
    </message>
    <message>
        <source>此项不能写入。</source>
        <translation>This item cannot be written.</translation>
    </message>
    <message>
        <source>上一次写入尚未完成。</source>
        <translation>The last write has not completed yet.</translation>
    </message>
    <message>
        <source>“%1”不是%2的值。</source>
        <translation>“%1” is no value of %2.</translation>
    </message>
    <message>
        <source>值低于下限（原始值 %1）。</source>
        <translation>The value is below the minimum (raw %1).</translation>
    </message>
    <message>
        <source>值高于上限（原始值 %1）。</source>
        <translation>The value is above the maximum (raw %1).</translation>
    </message>
    <message>
        <source>模块不接受此值。</source>
        <translation>The module does not take this value.</translation>
    </message>
    <message>
        <source>写入将在当前请求之后发送…</source>
        <translation>The write goes after the request on its way…</translation>
    </message>
    <message>
        <source>寄存器表写入中…</source>
        <translation>Register table writing…</translation>
    </message>
    <message>
        <source>串口正忙或未打开：未写入。</source>
        <translation>The port is busy or not open: nothing written.</translation>
    </message>
    <message>
        <source>%1：无回显，可能已生效（下一轮读回）。</source>
        <translation>%1: no echo, may have taken effect (read back in the next round).</translation>
    </message>
    <message>
        <source>%1：已写入，模块回显一致。</source>
        <translation>%1: written, the module echoed it.</translation>
    </message>
    <message>
        <source>%1：模块拒绝写入（异常 %2）。</source>
        <translation>%1: the module refused the write (exception %2).</translation>
    </message>
    <message>
        <source>%1：回显与写入不符，可能已生效（下一轮读回）。</source>
        <translation>%1: the echo differs from the write, may have taken effect (read back in the next round).</translation>
    </message>
    <message>
        <source>已导出到 %1。</source>
        <translation>Exported to %1.</translation>
    </message>
    <message>
        <source>导出失败：%1</source>
        <translation>Export failed: %1</translation>
    </message>
</context>
<context>
    <name>SettingsDialog</name>
    <message>
        <source>设置</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>默认 (%1 ms)</source>
        <translation>Default (%1 ms)</translation>
    </message>
    <message>
        <source>作业应答超时</source>
        <translation>Jobs&apos; response time-out</translation>
    </message>
    <message>
        <source>配置、寄存器表、校验和读取全部等待模块应答（第一个字节）的时间，用于应答较慢的模块或网关。默认：各作业自己的等待时间（%1 ms；读取全部经网络端口时更长）。窗口按钮的读写不受影响。</source>
        <translation>How long the configuration window, the register table, the verification and Read all wait for the module&apos;s reply (its first byte), for slow modules or gateways. Default: each job&apos;s own wait (%1 ms; longer for Read all through a network port). The window&apos;s buttons are not affected.</translation>
    </message>
</context>
<context>
    <name>SplashPicture</name>
    <message>
        <source>四通道变送模块</source>
        <translation>Four-channel transmitter</translation>
    </message>
    <message>
        <source>调试软件</source>
        <translation>Console</translation>
    </message>
    <message>
        <source>热电阻  PT100 · PT1000</source>
        <translation>RTD  PT100 · PT1000</translation>
    </message>
    <message>
        <source>热电偶  K · J · R · S · T · E · B · N</source>
        <translation>Thermocouple  K · J · R · S · T · E · B · N</translation>
    </message>
    <message>
        <source>信号    mV · V · mA</source>
        <translation>Signal  mV · V · mA</translation>
    </message>
    <message>
        <source>Modbus RTU 从站</source>
        <translation>Modbus RTU slave</translation>
    </message>
</context>
<context>
    <name>SurveyWindow</name>
    <message>
        <source>总线扫描</source>
        <translation>Bus survey</translation>
    </message>
    <message>
        <source>开始</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>停止</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>站地址</source>
        <translation>Station</translation>
    </message>
    <message>
        <source>输入类型 CH1~CH4</source>
        <translation>Input types CH1~CH4</translation>
    </message>
    <message>
        <source>说明</source>
        <translation>Note</translation>
    </message>
    <message>
        <source>双击一行，把该站地址填入主窗口的站地址框</source>
        <translation>Double-click a row to put its station into the main window&apos;s station box</translation>
    </message>
    <message>
        <source>选择站地址范围后按“开始”。</source>
        <translation>Choose the station range and press &quot;Start&quot;.</translation>
    </message>
    <message>
        <source>站地址从</source>
        <translation>Stations from</translation>
    </message>
    <message>
        <source>到</source>
        <translation>to</translation>
    </message>
    <message>
        <source>串口已关闭，扫描中止。</source>
        <translation>The port was closed; the survey was stopped.</translation>
    </message>
    <message>
        <source>起始站地址大于结束站地址。</source>
        <translation>The first station is above the last.</translation>
    </message>
    <message>
        <source>总线扫描中…</source>
        <translation>Bus survey running…</translation>
    </message>
    <message>
        <source>串口未打开或正忙：请打开串口、等当前请求结束后再开始。</source>
        <translation>The port is not open or busy: open the port and wait for the current request to end, then start.</translation>
    </message>
    <message>
        <source>已停止（已询问到站地址 %1）：找到 %2 个站，冲突或干扰 %3 处。</source>
        <translation>Stopped (asked up to station %1): stations found: %2, collisions or noise: %3.</translation>
    </message>
    <message>
        <source>扫描完成（%1 到 %2）：找到 %3 个站，冲突或干扰 %4 处。</source>
        <translation>Survey done (%1 to %2): stations found: %3, collisions or noise: %4.</translation>
    </message>
    <message>
        <source>正在询问站地址 %1 …</source>
        <translation>Asking station %1…</translation>
    </message>
    <message>
        <source>冲突或干扰（%1 字节）</source>
        <translation>collision or noise (bytes: %1)</translation>
    </message>
    <message>
        <source>异常 %1</source>
        <translation>exception %1</translation>
    </message>
    <message>
        <source>代码 %1</source>
        <translation>code %1</translation>
    </message>
    <message>
        <source>线上有多个模块：写入站地址 0 会被每个模块执行，请在“地址”中填写模块各自的站地址。</source>
        <translation>Several modules on the line: a write to station 0 is taken by every one of them; enter each module&apos;s own station in “Station”.</translation>
    </message>
</context>
<context>
    <name>Transaction</name>
    <message>
        <source>等待应答…</source>
        <translation>Waiting for the reply…</translation>
    </message>
    <message>
        <source>无应答（等待 %1 ms）</source>
        <translation>No reply (waited %1 ms)</translation>
    </message>
    <message>
        <source>CRC 错误，应答已丢弃</source>
        <translation>CRC error, reply dropped</translation>
    </message>
    <message>
        <source>应答与请求不符，已丢弃</source>
        <translation>Reply does not match the request, dropped</translation>
    </message>
    <message>
        <source>通道已切换，应答未显示</source>
        <translation>Channel changed, reply not shown</translation>
    </message>
    <message>
        <source>串口已关闭，请求未得到应答</source>
        <translation>Port closed, request not answered</translation>
    </message>
    <message>
        <source>异常应答: %1 (异常码 %2)</source>
        <translation>Exception reply: %1 (exception code %2)</translation>
    </message>
    <message>
        <source>应答 %1 ms（从发送请求到显示应答）</source>
        <translation>Reply %1 ms after sending</translation>
    </message>
    <message>
        <source>写入已确认（回显一致），从发送请求到确认 %1 ms</source>
        <translation>Write confirmed (echo matches), %1 ms from request sent to confirmation</translation>
    </message>
</context>
<context>
    <name>TrendWindow</name>
    <message>
        <source>趋势记录</source>
        <translation>Trend</translation>
    </message>
    <message>
        <source>趋势已停止：串口已关闭</source>
        <translation>Trend stopped: the port was closed</translation>
    </message>
    <message>
        <source>记录到文件</source>
        <translation>Log to file</translation>
    </message>
    <message>
        <source>tk40m-趋势.csv</source>
        <translation>tk40m-trend.csv</translation>
    </message>
    <message>
        <source>CSV 文件 (*.csv);;所有文件 (*)</source>
        <translation>CSV files (*.csv);;All files (*)</translation>
    </message>
    <message>
        <source>保存图片</source>
        <translation>Save picture</translation>
    </message>
    <message>
        <source>tk40m-趋势.png</source>
        <translation>tk40m-trend.png</translation>
    </message>
    <message>
        <source>PNG 图片 (*.png)</source>
        <translation>PNG pictures (*.png)</translation>
    </message>
    <message>
        <source>通道</source>
        <translation>Channels</translation>
    </message>
    <message>
        <source>转换值（按输入类型的单位）</source>
        <translation>Converter value (in the input type&apos;s unit)</translation>
    </message>
    <message>
        <source>采样内容</source>
        <translation>Sample</translation>
    </message>
    <message>
        <source>站地址</source>
        <translation>Station</translation>
    </message>
    <message>
        <source>采样间隔</source>
        <translation>Interval</translation>
    </message>
    <message>
        <source>记录</source>
        <translation>Log</translation>
    </message>
    <message>
        <source>记录到 CSV 文件</source>
        <translation>Log to a CSV file</translation>
    </message>
    <message>
        <source>选择…</source>
        <translation>Choose…</translation>
    </message>
    <message>
        <source>在通信监视中显示</source>
        <translation>Show in the traffic monitor</translation>
    </message>
    <message>
        <source>开始</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>停止</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>暂停图表</source>
        <translation>Pause chart</translation>
    </message>
    <message>
        <source>自动范围</source>
        <translation>Auto range</translation>
    </message>
    <message>
        <source>保存图片…</source>
        <translation>Save picture…</translation>
    </message>
    <message>
        <source>最新</source>
        <translation>Last</translation>
    </message>
    <message>
        <source>最小</source>
        <translation>Min</translation>
    </message>
    <message>
        <source>最大</source>
        <translation>Max</translation>
    </message>
    <message>
        <source>平均</source>
        <translation>Mean</translation>
    </message>
    <message>
        <source>时间</source>
        <translation>Time</translation>
    </message>
    <message>
        <source>线路允许的最小间隔: %1 ms（%2 个通道，%3 波特）</source>
        <translation>Least interval the line allows: %1 ms (channels: %2, %3 baud)</translation>
    </message>
    <message>
        <source>
所设间隔小于最小间隔，按 %1 ms 采样。</source>
        <translation>
The interval set is below the least; sampling every %1 ms.</translation>
    </message>
    <message>
        <source>串口未打开</source>
        <translation>The port is not open</translation>
    </message>
    <message>
        <source>串口正被其他任务使用，请等它结束后再开始</source>
        <translation>Another job is using the port; start when it has ended</translation>
    </message>
    <message>
        <source>请至少选择一个通道</source>
        <translation>Choose at least one channel</translation>
    </message>
    <message>
        <source>未选择记录文件，本次不记录。</source>
        <translation>No log file chosen; this run is not logged.</translation>
    </message>
    <message>
        <source>。本次不记录，采样照常进行。</source>
        <translation>. This run is not logged; sampling goes on.</translation>
    </message>
    <message>
        <source>采样中</source>
        <translation>Sampling</translation>
    </message>
    <message>
        <source>趋势已停止：</source>
        <translation>Trend stopped: </translation>
    </message>
    <message>
        <source>趋势已停止</source>
        <translation>Trend stopped</translation>
    </message>
    <message>
        <source>已停止</source>
        <translation>Stopped</translation>
    </message>
    <message>
        <source>请求 %1  成功 %2  无应答 %3
CRC 错误 %4  异常应答 %5  应答不符 %6</source>
        <translation>Requests %1  good %2  no reply %3
CRC errors %4  exceptions %5  mismatched %6</translation>
    </message>
    <message>
        <source>。记录已停止，采样继续。</source>
        <translation>. Logging stopped; sampling goes on.</translation>
    </message>
    <message>
        <source>继续图表</source>
        <translation>Resume chart</translation>
    </message>
    <message>
        <source>光标: %1  %2</source>
        <translation>Cursor: %1  %2</translation>
    </message>
    <message>
        <source>无数据</source>
        <translation>no data</translation>
    </message>
    <message>
        <source>无法写入文件 %1</source>
        <translation>Cannot write the file %1</translation>
    </message>
    <message>
        <source>计数（无单位）</source>
        <translation>counts (no unit)</translation>
    </message>
    <message>
        <source>量程值（无单位）</source>
        <translation>scaled value (no unit)</translation>
    </message>
    <message>
        <source>趋势记录中…</source>
        <translation>Trend running…</translation>
    </message>
    <message>
        <source>趋势记录已停止</source>
        <translation>Trend stopped</translation>
    </message>
    <message>
        <source>采样中；记录追加到已有文件 %1（原有 %2 行保留，新记录从 resumed 行开始）</source>
        <translation>Sampling; logging appended to the existing file %1 (its %2 rows kept, the new rows after a “resumed” row)</translation>
    </message>
    <message>
        <source>通道温度（温度通道为 °C）</source>
        <translation>Channel temperature (°C on temperature channels)</translation>
    </message>
</context>
<context>
    <name>Ui_frmMain</name>
    <message>
        <source>读取前先选择通道和读取输取输入类型，否则显示的值将会不对</source>
        <translation>Choose the channel and read its input type first, or the value shown will be wrong</translation>
    </message>
    <message>
        <source>不支持43000</source>
        <translation>43000 not supported</translation>
    </message>
    <message>
        <source>TK40-M 调试软件 %1 %2</source>
        <translation>TK40-M Console %1 %2</translation>
    </message>
    <message>
        <source>TK40-M调试软件</source>
        <translation>TK40-M Console</translation>
    </message>
    <message>
        <source>通迅口</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>不支持1.5位</source>
        <translation>1.5 not supported</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>打开</source>
        <translation>Open</translation>
    </message>
    <message>
        <source>自动查找</source>
        <translation>Detect</translation>
    </message>
    <message>
        <source>请先关闭串口</source>
        <translation>Close the port first</translation>
    </message>
    <message>
        <source>通道选择</source>
        <translation>Channel</translation>
    </message>
    <message>
        <source>先选择再操作</source>
        <translation>Choose one before any channel command</translation>
    </message>
    <message>
        <source>地址</source>
        <translation>Station</translation>
    </message>
    <message>
        <source>需要配置的设备的站地址</source>
        <translation>Station address of the module to configure</translation>
    </message>
    <message>
        <source>复位通信参数</source>
        <translation>Reset line settings</translation>
    </message>
    <message>
        <source>在模块上电2秒内发送指令可进行波特率，校验，停止位，站地址复位成9600，8 N 1 1</source>
        <translation>Sent within 2 s of the module&apos;s power-up, it resets baud rate, parity, stop bits and station address to 9600, 8 N 1, 1</translation>
    </message>
    <message>
        <source>重启模块</source>
        <translation>Restart module</translation>
    </message>
    <message>
        <source>设置</source>
        <translation>Set</translation>
    </message>
    <message>
        <source>读取</source>
        <translation>Read</translation>
    </message>
    <message>
        <source>实时温度(0.1)</source>
        <translation>Temperature (0.1)</translation>
    </message>
    <message>
        <source>站地址设置</source>
        <translation>Station address</translation>
    </message>
    <message>
        <source>输入类型</source>
        <translation>Input type</translation>
    </message>
    <message>
        <source>速率设置</source>
        <translation>Sampling rate</translation>
    </message>
    <message>
        <source>模块温度</source>
        <translation>Module temperature</translation>
    </message>
    <message>
        <source>热电偶冷端温度</source>
        <translation>Thermocouple cold-junction temperature</translation>
    </message>
    <message>
        <source>波特率</source>
        <translation>Baud rate</translation>
    </message>
    <message>
        <source>PC端不支持43000</source>
        <translation>The PC does not support 43000</translation>
    </message>
    <message>
        <source>停止位</source>
        <translation>Stop bits</translation>
    </message>
    <message>
        <source>PC端不支持1.5，可使用2.0停止位测试</source>
        <translation>The PC does not support 1.5; test with 2 stop bits</translation>
    </message>
    <message>
        <source>校验</source>
        <translation>Parity</translation>
    </message>
    <message>
        <source>偏移值设置(-12.8-12.7)</source>
        <translation>Offset (-12.8-12.7)</translation>
    </message>
    <message>
        <source>硬件随机编号</source>
        <translation>Hardware random number</translation>
    </message>
    <message>
        <source>物理量设置</source>
        <translation>Range limits</translation>
    </message>
    <message>
        <source>上限设置</source>
        <translation>Set max</translation>
    </message>
    <message>
        <source>上限读取</source>
        <translation>Read max</translation>
    </message>
    <message>
        <source>下限设置</source>
        <translation>Set min</translation>
    </message>
    <message>
        <source>下限读取</source>
        <translation>Read min</translation>
    </message>
    <message>
        <source>实时AD值(0.1)</source>
        <translation>AD value (0.1)</translation>
    </message>
    <message>
        <source>CH1读取</source>
        <translation>Read</translation>
    </message>
    <message>
        <source>32位</source>
        <translation>32-bit</translation>
    </message>
    <message>
        <source>实时AD值（16Bit)协议1</source>
        <translation>AD value (16 bit) protocol 1</translation>
    </message>
    <message>
        <source>实时AD值（16Bit)协议2</source>
        <translation>AD value (16 bit) protocol 2</translation>
    </message>
    <message>
        <source>通信过程中的数据显示</source>
        <translation>The frames sent and received</translation>
    </message>
    <message>
        <source>自动发送功能</source>
        <translation>Auto-send</translation>
    </message>
    <message>
        <source>自动发送时间间隔（0.1S）</source>
        <translation>Auto-send interval (0.1 s)</translation>
    </message>
    <message>
        <source>自动发送协议</source>
        <translation>Auto-send protocol</translation>
    </message>
    <message>
        <source>请选择</source>
        <translation>Choose</translation>
    </message>
    <message>
        <source>实时温度(0.01)</source>
        <translation>Temperature (0.01)</translation>
    </message>
    <message>
        <source>上限设置</source>
        <comment>whole text of a shortened caption</comment>
        <translation>Write the upper range limit</translation>
    </message>
    <message>
        <source>上限读取</source>
        <comment>whole text of a shortened caption</comment>
        <translation>Read the upper range limit</translation>
    </message>
    <message>
        <source>下限设置</source>
        <comment>whole text of a shortened caption</comment>
        <translation>Write the lower range limit</translation>
    </message>
    <message>
        <source>下限读取</source>
        <comment>whole text of a shortened caption</comment>
        <translation>Read the lower range limit</translation>
    </message>
</context>
<context>
    <name>VerifyWindow</name>
    <message>
        <source>校验与零点调整</source>
        <translation>Verify and trim</translation>
    </message>
    <message>
        <source>允许零点调整（方案允许时）</source>
        <translation>Allow the zero trim (where the plan allows it)</translation>
    </message>
    <message>
        <source>校验方案（JSON，格式见 src/verify/FORMAT.md），可直接编辑</source>
        <translation>The verification plan (JSON, format in src/verify/FORMAT.md); it can be edited here</translation>
    </message>
    <message>
        <source>载入方案…</source>
        <translation>Load plan…</translation>
    </message>
    <message>
        <source>校准器名称、编号、证书号、不确定度</source>
        <translation>Calibrator&apos;s name, serial number, certificate number, uncertainty</translation>
    </message>
    <message>
        <source>环境温度、湿度等</source>
        <translation>Ambient temperature, humidity…</translation>
    </message>
    <message>
        <source>开始</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>停止</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>保存证书…</source>
        <translation>Save certificate…</translation>
    </message>
    <message>
        <source>选择站地址、通道和方案后按“开始”。</source>
        <translation>Choose the station, the channels and the plan, then press &quot;Start&quot;.</translation>
    </message>
    <message>
        <source>参考值的实际读数（默认为设定值）</source>
        <translation>The reference&apos;s actual reading (the value asked for unless changed)</translation>
    </message>
    <message>
        <source>继续</source>
        <translation>Continue</translation>
    </message>
    <message>
        <source>通道</source>
        <translation>Channel</translation>
    </message>
    <message>
        <source>校前读数</source>
        <translation>As found</translation>
    </message>
    <message>
        <source>误差</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>%量程</source>
        <translation>% span</translation>
    </message>
    <message>
        <source>校后读数</source>
        <translation>As left</translation>
    </message>
    <message>
        <source>站地址</source>
        <translation>Station</translation>
    </message>
    <message>
        <source>参考器具</source>
        <translation>Reference</translation>
    </message>
    <message>
        <source>环境</source>
        <translation>Environment</translation>
    </message>
    <message>
        <source>操作员</source>
        <translation>Operator</translation>
    </message>
    <message>
        <source>校验方案</source>
        <translation>Plan</translation>
    </message>
    <message>
        <source>参考值实际读数</source>
        <translation>Reference&apos;s reading</translation>
    </message>
    <message>
        <source>串口已关闭，校验中止。</source>
        <translation>The port was closed; the verification was stopped.</translation>
    </message>
    <message>
        <source>方案有误，未发送任何请求：%1</source>
        <translation>The plan is refused; nothing was sent: %1</translation>
    </message>
    <message>
        <source>所选通道在方案中都没有，未发送任何请求。</source>
        <translation>None of the chosen channels is in the plan; nothing was sent.</translation>
    </message>
    <message>
        <source>校验中…</source>
        <translation>Verification running…</translation>
    </message>
    <message>
        <source>串口未打开或正忙：请打开串口、等当前请求结束后再开始。</source>
        <translation>The port is not open or busy: open the port and wait for the current request to end, then start.</translation>
    </message>
    <message>
        <source>已停止。</source>
        <translation>Stopped.</translation>
    </message>
    <message>
        <source>参考值读数不是数字：%1</source>
        <translation>The reference&apos;s reading is not a number: %1</translation>
    </message>
    <message>
        <source>请把 CH%1 的参考值设为 %2 %3，然后按“继续”（%4）</source>
        <translation>Set the reference on CH%1 to %2 %3, then press &quot;Continue&quot; (%4)</translation>
    </message>
    <message>
        <source>校前</source>
        <translation>as found</translation>
    </message>
    <message>
        <source>校后</source>
        <translation>as left</translation>
    </message>
    <message>
        <source>CH%1 稳定中，%2 s 后开始采样…</source>
        <translation>CH%1 settling, sampling in %2 s…</translation>
    </message>
    <message>
        <source>CH%1 采样中…</source>
        <translation>CH%1 sampling…</translation>
    </message>
    <message>
        <source>CH%1 实时读数：无（%2）</source>
        <translation>CH%1 live reading: none (%2)</translation>
    </message>
    <message>
        <source>CH%1 实时读数：%2</source>
        <translation>CH%1 live reading: %2</translation>
    </message>
    <message>
        <source>无结果</source>
        <translation>no result</translation>
    </message>
    <message>
        <source>（%1 个样本失败）</source>
        <translation> (failed samples: %1)</translation>
    </message>
    <message>
        <source>合格</source>
        <translation>pass</translation>
    </message>
    <message>
        <source>不合格</source>
        <translation>FAIL</translation>
    </message>
    <message>
        <source>未完成</source>
        <translation>not done</translation>
    </message>
    <message>
        <source>写入模块：无</source>
        <translation>Written to the module: nothing</translation>
    </message>
    <message>
        <source>写入模块：%1</source>
        <translation>Written to the module: %1</translation>
    </message>
    <message>
        <source>校验结果：合格</source>
        <translation>Result: pass</translation>
    </message>
    <message>
        <source>校验结果：不合格</source>
        <translation>Result: FAIL</translation>
    </message>
    <message>
        <source>校验未完成</source>
        <translation>Verification not done</translation>
    </message>
    <message>
        <source>证书已保存：%1.pdf、%1.json</source>
        <translation>Certificate saved: %1.pdf, %1.json</translation>
    </message>
    <message>
        <source>证书未保存：%1</source>
        <translation>Certificate not saved: %1</translation>
    </message>
    <message>
        <source>载入校验方案</source>
        <translation>Load a verification plan</translation>
    </message>
    <message>
        <source>校验方案 (*.json)</source>
        <translation>Verification plans (*.json)</translation>
    </message>
    <message>
        <source>无法打开 %1：%2</source>
        <translation>Cannot open %1: %2</translation>
    </message>
    <message>
        <source>已载入方案 %1</source>
        <translation>Plan loaded: %1</translation>
    </message>
    <message>
        <source>方案有误：%1（已载入，可编辑）</source>
        <translation>The plan is refused: %1 (loaded, for editing)</translation>
    </message>
    <message>
        <source>保存校验证书</source>
        <translation>Save the verification certificate</translation>
    </message>
    <message>
        <source>证书 (*.pdf)</source>
        <translation>Certificates (*.pdf)</translation>
    </message>
    <message>
        <source>样本：%1</source>
        <translation>Samples: %1</translation>
    </message>
    <message>
        <source>；离散度 %1</source>
        <translation>; spread %1</translation>
    </message>
    <message>
        <source>写入偏移</source>
        <translation>Write offset</translation>
    </message>
    <message>
        <source>跳过</source>
        <translation>Skip</translation>
    </message>
    <message>
        <source>CH%1 超差，可调零点：偏移 %2 → %3 %4。按“写入偏移”写入模块，或按“跳过”不调整。</source>
        <translation>CH%1 is out of tolerance; its zero can be trimmed: offset %2 → %3 %4. Press &quot;Write offset&quot; to write it to the module, or &quot;Skip&quot; to leave it.</translation>
    </message>
    <message>
        <source>（此次操作的记录未能保存：%1）</source>
        <translation> (the record of this job could not be kept: %1)</translation>
    </message>
    <message>
        <source>位号</source>
        <translation>Tag</translation>
    </message>
    <message>
        <source>模块序列号</source>
        <translation>Module serial number</translation>
    </message>
    <message>
        <source>安装位置</source>
        <translation>Location</translation>
    </message>
    <message>
        <source>标准器型号</source>
        <translation>Standard: instrument</translation>
    </message>
    <message>
        <source>标准器编号</source>
        <translation>Standard: serial number</translation>
    </message>
    <message>
        <source>标准器证书号</source>
        <translation>Standard: certificate number</translation>
    </message>
    <message>
        <source>有效期至（如 2027-06-30）</source>
        <translation>Calibration due (e.g. 2027-06-30)</translation>
    </message>
    <message>
        <source>扩展不确定度 U（k=2），通道单位</source>
        <translation>Expanded uncertainty U (k=2), in the channel&apos;s unit</translation>
    </message>
    <message>
        <source>校前参考值</source>
        <translation>Reference as found</translation>
    </message>
    <message>
        <source>校前结论</source>
        <translation>Verdict as found</translation>
    </message>
    <message>
        <source>校后参考值</source>
        <translation>Reference as left</translation>
    </message>
    <message>
        <source>校后结论</source>
        <translation>Verdict as left</translation>
    </message>
    <message>
        <source>被校仪表</source>
        <translation>Instrument</translation>
    </message>
    <message>
        <source>标准器</source>
        <translation>Reference standard</translation>
    </message>
    <message>
        <source>此次校验的记录无法保存：%1。未发送任何请求。</source>
        <translation>The record of this verification cannot be kept: %1. Nothing was sent.</translation>
    </message>
    <message>
        <source>%1: 未校验 — 方案中没有此通道</source>
        <translation>%1: not verified — the plan has no such channel</translation>
    </message>
    <message>
        <source>校验结果：所校通道合格；%1 未校验</source>
        <translation>Result: the channels verified pass; %1 not verified</translation>
    </message>
    <message>
        <source>、</source>
        <translation>, </translation>
    </message>
    <message>
        <source>每次校验填写</source>
        <translation>typed for each run</translation>
    </message>
    <message>
        <source>请填写操作员（每次校验都要填写），未发送任何请求。</source>
        <translation>Type the operator&apos;s name (each run asks for it); nothing was sent.</translation>
    </message>
    <message>
        <source>CH%1：%2 — %3</source>
        <translation>CH%1: %2 — %3</translation>
    </message>
    <message>
        <source>；</source>
        <translation>; </translation>
    </message>
    <message>
        <source>（此次操作的记录暂存于本机，记录库可用时补存：%1）</source>
        <translation> (the record of this job is kept on this computer and stored when the records can be reached: %1)</translation>
    </message>
    <message>
        <source>上次：%1（每次校验填写）</source>
        <translation>last: %1 (typed for each run)</translation>
    </message>
    <message>
        <source>无应答</source>
        <translation>no reply</translation>
    </message>
    <message>
        <source>异常应答 %1（%2）</source>
        <translation>exception %1 (%2)</translation>
    </message>
    <message>
        <source>应答太短</source>
        <translation>reply too short</translation>
    </message>
    <message>
        <source>CRC 错误</source>
        <translation>wrong CRC</translation>
    </message>
    <message>
        <source>其他站的应答</source>
        <translation>reply from another station</translation>
    </message>
    <message>
        <source>功能码不符的应答</source>
        <translation>reply with another function</translation>
    </message>
    <message>
        <source>长度不符的应答</source>
        <translation>reply of the wrong length</translation>
    </message>
    <message>
        <source>字节数不符的应答</source>
        <translation>reply with the wrong byte count</translation>
    </message>
    <message>
        <source>回显与写入不符</source>
        <translation>the echo differs from the write</translation>
    </message>
    <message>
        <source>应答有误</source>
        <translation>bad reply</translation>
    </message>
    <message>
        <source>传感器开路</source>
        <translation>sensor open</translation>
    </message>
    <message>
        <source>回路开路</source>
        <translation>loop open</translation>
    </message>
    <message>
        <source>回路短路</source>
        <translation>loop shorted</translation>
    </message>
    <message>
        <source>无有效读数</source>
        <translation>no valid reading</translation>
    </message>
    <message>
        <source>偏移将为 %1，超出 -12.8..12.7：此通道需要检修，不能靠调零</source>
        <translation>the offset would be %1, outside -12.8..12.7: the channel needs service, not a trim</translation>
    </message>
    <message>
        <source>调零将使偏移改变 %1，超过方案限值 %2</source>
        <translation>the trim would change the offset by %1, more than the plan&apos;s limit of %2</translation>
    </message>
    <message>
        <source>调零点的误差小于偏移的分辨率 0.1：调零不会改变任何值</source>
        <translation>the error at the trim point is below the offset&apos;s resolution of 0.1: a trim would change nothing</translation>
    </message>
    <message>
        <source>方案中没有通道</source>
        <translation>the plan names no channel</translation>
    </message>
    <message>
        <source>操作员停止</source>
        <translation>stopped by the operator</translation>
    </message>
    <message>
        <source>串口已关闭</source>
        <translation>the port was closed</translation>
    </message>
    <message>
        <source>未写入：写入前校验已停止</source>
        <translation>not written: the run was stopped before the write</translation>
    </message>
    <message>
        <source>提供了偏移 %1 → %2，已跳过：未写入</source>
        <translation>offset %1 → %2 offered, declined: not written</translation>
    </message>
    <message>
        <source>模块 ID：%1</source>
        <translation>module ID: %1</translation>
    </message>
    <message>
        <source>%1 输入类型：%2</source>
        <translation>%1 input type: %2</translation>
    </message>
    <message>
        <source>%1 在模块上为 %2，方案为 %3：未校验</source>
        <translation>%1 is %2 on the module, the plan says %3: not verified</translation>
    </message>
    <message>
        <source>%1 偏移：%2</source>
        <translation>%1 offset: %2</translation>
    </message>
    <message>
        <source>%1 量程上限：%2</source>
        <translation>%1 upper range limit: %2</translation>
    </message>
    <message>
        <source>%1 量程下限：%2</source>
        <translation>%1 lower range limit: %2</translation>
    </message>
    <message>
        <source>%1 的量程上下限都是 %2：换算值不反映信号；未校验</source>
        <translation>%1&apos;s range limits are both %2: the scaled value carries no signal; not verified</translation>
    </message>
    <message>
        <source>校验点 %1 超出 %2 的量程上下限 %3：未校验</source>
        <translation>the point %1 is outside %2&apos;s range limits %3: not verified</translation>
    </message>
    <message>
        <source>%1 偏移 %2 → %3</source>
        <translation>%1 offset %2 → %3</translation>
    </message>
    <message>
        <source>%1：已写入（回显确认）</source>
        <translation>%1: written (echo confirmed)</translation>
    </message>
    <message>
        <source>模块拒绝写入：%1</source>
        <translation>the module refused the write: %1</translation>
    </message>
    <message>
        <source>%1：被拒绝，未写入（%2）</source>
        <translation>%1: refused, not written (%2)</translation>
    </message>
    <message>
        <source>已发送写入，%1：可能已生效</source>
        <translation>write sent, %1: it may have been written</translation>
    </message>
    <message>
        <source>%1：已发送，%2——可能已生效</source>
        <translation>%1: sent, %2 — may have been written</translation>
    </message>
    <message>
        <source>已发送偏移 %1，无回显；读回：%2——可能已生效，模块的偏移未知</source>
        <translation>offset %1 sent, no echo; read-back: %2 — it may have been written, the module&apos;s offset is not known</translation>
    </message>
    <message>
        <source>偏移 %1 已写入（回显确认）；读回：%2</source>
        <translation>offset %1 written (echo confirmed); read-back: %2</translation>
    </message>
    <message>
        <source>调零未能读回：%1</source>
        <translation>the trim was not read back: %1</translation>
    </message>
    <message>
        <source>%1 偏移读回：%2</source>
        <translation>%1 offset read-back: %2</translation>
    </message>
    <message>
        <source>写入 %2 后读回 %1</source>
        <translation>read back %1 after writing %2</translation>
    </message>
    <message>
        <source>偏移 %1 → %2，已读回</source>
        <translation>offset %1 → %2, read back</translation>
    </message>
    <message>
        <source>%1 偏移读回为 %2：写入已生效</source>
        <translation>%1 offset read back as %2: the write took effect</translation>
    </message>
    <message>
        <source>%2 个样本中 %1 个失败（%3）：无结果</source>
        <translation>%1 of %2 samples failed (%3): no result</translation>
    </message>
    <message>
        <source>方案不允许调零</source>
        <translation>the plan allows no trim</translation>
    </message>
    <message>
        <source>未要求调零</source>
        <translation>no trim asked for</translation>
    </message>
    <message>
        <source>信号通道不调零：偏移作用于换算值，而非此处以 %1 校验的信号</source>
        <translation>no zero trim on a signal channel: the offset acts on the scaled value, not on the signal verified in %1</translation>
    </message>
    <message>
        <source>未调零：零点在 %1 处合格（误差 %2），模块保持原样</source>
        <translation>not trimmed: the zero is within tolerance at %1 (error %2), the module was left as it was</translation>
    </message>
    <message>
        <source>校验点 %1 无结果：%2</source>
        <translation>the point %1 has no result: %2</translation>
    </message>
    <message>
        <source>调零后合格</source>
        <translation>within tolerance after the zero trim</translation>
    </message>
    <message>
        <source>校前合格</source>
        <translation>within tolerance as found</translation>
    </message>
    <message>
        <source>增益（量程）误差：%2 处误差 %1，而 %4 处为 %3；调零无法校正，此通道需要检修</source>
        <translation>a gain (span) error: the error is %1 at %2 but %3 at %4; no zero trim corrects it, the channel needs service</translation>
    </message>
    <message>
        <source>%2 处误差 %1，允差 ±%3</source>
        <translation>error %1 at %2, tolerance ±%3</translation>
    </message>
    <message>
        <source>校前超差：%1</source>
        <translation>as found outside tolerance: %1</translation>
    </message>
    <message>
        <source>校后超差：%1</source>
        <translation>as left outside tolerance: %1</translation>
    </message>
    <message>
        <source>%1；调零：%2</source>
        <translation>%1; trim: %2</translation>
    </message>
    <message>
        <source>未校验</source>
        <translation>not verified</translation>
    </message>
    <message>
        <source>未校验完：%1</source>
        <translation>not verified to the end: %1</translation>
    </message>
    <message>
        <source>，</source>
        <translation>, </translation>
    </message>
    <message>
        <source>，对应换算值 %1</source>
        <translation>, for the scaled value %1</translation>
    </message>
</context>
<context>
    <name>branding</name>
    <message>
        <source>TK40-M 控制台项目</source>
        <translation>TK40-M console project</translation>
    </message>
</context>
<context>
    <name>cComm</name>
    <message>
        <source>串口已断开</source>
        <translation>the port is gone</translation>
    </message>
    <message>
        <source>串口写入失败</source>
        <translation>writing to the port failed</translation>
    </message>
</context>
<context>
    <name>commlog</name>
    <message>
        <source>发送 %1</source>
        <translation>sent %1</translation>
    </message>
    <message>
        <source>（无）</source>
        <translation>(none)</translation>
    </message>
    <message>
        <source>接收 %1</source>
        <translation>received %1</translation>
    </message>
    <message>
        <source>首字节 %1 ms</source>
        <translation>first byte %1 ms</translation>
    </message>
    <message>
        <source>首字节 —</source>
        <translation>first byte —</translation>
    </message>
    <message>
        <source>共 %1 ms</source>
        <translation>total %1 ms</translation>
    </message>
    <message>
        <source>TK40-M 通信记录：%1 条（本次启动以来 %2 条，最多保留最近 %3 条）</source>
        <translation>TK40-M communication log: %1 transactions (%2 since the start; the last %3 are kept)</translation>
    </message>
    <message>
        <source>时间</source>
        <translation>time</translation>
    </message>
    <message>
        <source>端口</source>
        <translation>port</translation>
    </message>
    <message>
        <source>线路</source>
        <translation>line</translation>
    </message>
    <message>
        <source>来源</source>
        <translation>source</translation>
    </message>
    <message>
        <source>请求</source>
        <translation>request</translation>
    </message>
    <message>
        <source>应答字节</source>
        <translation>reply bytes</translation>
    </message>
    <message>
        <source>结果</source>
        <translation>outcome</translation>
    </message>
    <message>
        <source>失败</source>
        <translation>failed</translation>
    </message>
    <message>
        <source>首字节 ms</source>
        <translation>first byte ms</translation>
    </message>
    <message>
        <source>总时间 ms</source>
        <translation>total ms</translation>
    </message>
</context>
<context>
    <name>frmMain</name>
    <message>
        <source>应答与请求不符，未解码</source>
        <translation>Reply does not match the request, not decoded</translation>
    </message>
    <message>
        <source>没有等待应答的请求，未解码</source>
        <translation>No request awaits a reply, not decoded</translation>
    </message>
    <message>
        <source>通道已切换，应答未显示</source>
        <translation>Channel changed, reply not shown</translation>
    </message>
    <message>
        <source>本软件不支持43000波特率</source>
        <translation>This console does not support 43000 baud</translation>
    </message>
    <message>
        <source>自动查找功能只能接一个设备</source>
        <translation>Detection works with one module on the line only</translation>
    </message>
    <message>
        <source>TK40M调试软件</source>
        <translation>TK40M Console</translation>
    </message>
    <message>
        <source>无效的命令: </source>
        <translation>Invalid command: </translation>
    </message>
    <message>
        <source>串口未打开!</source>
        <translation>The port is not open!</translation>
    </message>
    <message>
        <source>自动查找中…</source>
        <translation>Detecting…</translation>
    </message>
    <message>
        <source>请求 %1  成功 %2  失败 %3</source>
        <translation>Requests %1  good %2  failed %3</translation>
    </message>
    <message>
        <source>警告</source>
        <translation>Warning</translation>
    </message>
    <message>
        <source>未发现串口!</source>
        <translation>No serial port found!</translation>
    </message>
    <message>
        <source>串口未打开</source>
        <translation>Port not open</translation>
    </message>
    <message>
        <source>文件</source>
        <translation>File</translation>
    </message>
    <message>
        <source>保存通信记录…</source>
        <translation>Save traffic log…</translation>
    </message>
    <message>
        <source>保存配置…</source>
        <translation>Save configuration…</translation>
    </message>
    <message>
        <source>载入配置…</source>
        <translation>Load configuration…</translation>
    </message>
    <message>
        <source>退出</source>
        <translation>Quit</translation>
    </message>
    <message>
        <source>工具</source>
        <translation>Tools</translation>
    </message>
    <message>
        <source>自动查找</source>
        <translation>Detect</translation>
    </message>
    <message>
        <source>总线扫描…</source>
        <translation>Bus survey…</translation>
    </message>
    <message>
        <source>趋势记录…</source>
        <translation>Trend…</translation>
    </message>
    <message>
        <source>帮助</source>
        <translation>Help</translation>
    </message>
    <message>
        <source>关于</source>
        <translation>About</translation>
    </message>
    <message>
        <source>保存通信记录</source>
        <translation>Save traffic log</translation>
    </message>
    <message>
        <source>tk40m-通信记录.txt</source>
        <translation>tk40m-traffic.txt</translation>
    </message>
    <message>
        <source>文本文件 (*.txt);;所有文件 (*)</source>
        <translation>Text files (*.txt);;All files (*)</translation>
    </message>
    <message>
        <source>无法写入文件 %1</source>
        <translation>Cannot write the file %1</translation>
    </message>
    <message>
        <source>TK40-M调试软件 %1
%2
%3</source>
        <translation>TK40-M Console %1
%2
%3</translation>
    </message>
    <message>
        <source>无法打开串口 %1: 不支持波特率 %2，请选择其他波特率。</source>
        <translation>Cannot open the port %1: baud rate %2 is not supported; choose another.</translation>
    </message>
    <message>
        <source>无法打开串口 %1: 没有访问权限。请把当前用户加入 dialout 组:
sudo adduser $USER dialout
然后注销并重新登录。</source>
        <translation>Cannot open the port %1: permission denied. Add your user to the group dialout:
sudo adduser $USER dialout
then log out and in again.</translation>
    </message>
    <message>
        <source>无法打开串口 %1: 串口不存在、已被其他程序占用，或不接受所选的波特率、停止位和校验。</source>
        <translation>Cannot open the port %1: it does not exist, another program holds it, or it does not take the chosen baud rate, stop bits and parity.</translation>
    </message>
    <message>
        <source>网络端口已关闭: </source>
        <translation>Network port closed: </translation>
    </message>
    <message>
        <source>串口已关闭: </source>
        <translation>Port closed: </translation>
    </message>
    <message>
        <source>串口连接已丢失（%1），串口已关闭。请检查串口线和转换器后重新打开串口。</source>
        <translation>The port was lost (%1) and has been closed. Check the cable and the converter, then open the port again.</translation>
    </message>
    <message>
        <source>复位被拒绝：模块上电已超过 2 秒</source>
        <translation>Reset refused: the module was powered up more than 2 s ago</translation>
    </message>
    <message>
        <source>模块拒绝了复位通信参数：模块只在上电后 2 秒内接受这个命令。
请给模块断电再上电，并在上电后 2 秒内按“复位通信参数”。</source>
        <translation>The module refused the reset of its line settings: it takes this command only within 2 s of power-up.
Switch the module off and on again and press “Reset line settings” within 2 s.</translation>
    </message>
    <message>
        <source>站地址 0 的写入会被线上每个模块执行：应答损坏或相互冲突，可能有多个模块已执行此写入</source>
        <translation>A write to station 0 is taken by every module on the line: the reply was broken or replies collided, several modules may have taken this write</translation>
    </message>
    <message>
        <source>%1；%2</source>
        <translation>%1; %2</translation>
    </message>
    <message>
        <source>未从模块读取此通道的输入类型，按列表中的“%1”换算</source>
        <translation>Input type of this channel not read from the module: scaled as “%1” chosen in the list</translation>
    </message>
    <message>
        <source>未从模块读取此通道的输入类型，未换算</source>
        <translation>Input type of this channel not read from the module: not scaled</translation>
    </message>
    <message>
        <source>保存监视区内容…</source>
        <translation>Save monitor text…</translation>
    </message>
    <message>
        <source>监视区显示时间</source>
        <translation>Show times in the monitor</translation>
    </message>
    <message>
        <source>读取全部</source>
        <translation>Read all</translation>
    </message>
    <message>
        <source>读取模块和所选通道的全部设置和读数</source>
        <translation>Read every setting and reading of the module and of the chosen channel</translation>
    </message>
    <message>
        <source>保存监视区内容</source>
        <translation>Save monitor text</translation>
    </message>
    <message>
        <source>tk40m-监视区.txt</source>
        <translation>tk40m-monitor.txt</translation>
    </message>
    <message>
        <source>文本文件 (*.txt)</source>
        <translation>Text files (*.txt)</translation>
    </message>
    <message>
        <source>CSV 文件 (*.csv)</source>
        <translation>CSV files (*.csv)</translation>
    </message>
    <message>
        <source>按钮</source>
        <translation>button</translation>
    </message>
    <message>
        <source>无请求</source>
        <translation>nothing asked</translation>
    </message>
    <message>
        <source>无法写入文件 %1：%2
通信记录未保存。</source>
        <translation>Cannot write the file %1: %2
The communication log was not saved.</translation>
    </message>
    <message>
        <source>通信记录已保存（%1 条）：%2</source>
        <translation>Communication log saved (%1 transactions): %2</translation>
    </message>
    <message>
        <source>校验与零点调整…</source>
        <translation>Verify and trim…</translation>
    </message>
    <message>
        <source>写入可能已生效（无应答）</source>
        <translation>may have been written (no reply)</translation>
    </message>
    <message>
        <source>%1；写入可能已生效</source>
        <translation>%1; may have been written</translation>
    </message>
    <message>
        <source>记录…</source>
        <translation>Records…</translation>
    </message>
    <message>
        <source>无法打开串口 %1: 串口已被其他程序占用（%2）。</source>
        <translation>Cannot open the port %1: it is in use by another program (%2).</translation>
    </message>
    <message>
        <source>寄存器表…</source>
        <translation>Register table…</translation>
    </message>
    <message>
        <source>设置…</source>
        <translation>Settings…</translation>
    </message>
    <message>
        <source>任务的请求 %1  成功 %2  失败 %3</source>
        <translation>Job requests %1  good %2  failed %3</translation>
    </message>
    <message>
        <source>本次启动以来按钮和读取全部的请求；未得到应答的写入可能已生效，不计成功也不计失败；自动查找的探测不计入（见监视区）。
配置文件、总线扫描、趋势记录、校验和寄存器表的请求另计：%1</source>
        <translation>Requests of the buttons and Read all since the start; a write with no reply may have been written and counts neither as good nor as failed; the probes of Auto detect do not count (see the monitor).
Those of configuration files, the bus survey, the trend, verification and the register table are counted apart: %1</translation>
    </message>
    <message>
        <source>监视区显示无应答的请求</source>
        <translation>Show unanswered requests in the monitor</translation>
    </message>
    <message>
        <source>串口已打开: </source>
        <translation>Port open: </translation>
    </message>
    <message>
        <source>通信参数已复位</source>
        <translation>The line settings were reset</translation>
    </message>
    <message>
        <source>模块已重启</source>
        <translation>The module has restarted</translation>
    </message>
    <message>
        <source>站地址 %1</source>
        <translation>station %1</translation>
    </message>
    <message>
        <source>%1，站地址 %2</source>
        <translation>%1, station %2</translation>
    </message>
    <message>
        <source>%1：模块现在以 %2 应答。
串口和站地址改用这些设置吗？</source>
        <translation>%1: the module now answers at %2.
Set the port and the station to these?</translation>
    </message>
    <message>
        <source>已改用 %1</source>
        <translation>Now at %1</translation>
    </message>
    <message>
        <source>模块的新通信参数本软件的串口无法使用</source>
        <translation>the module&apos;s new line settings can&apos;t be used on this port</translation>
    </message>
</context>
<context>
    <name>frmSplash</name>
    <message>
        <source>版权信息</source>
        <translation>Copyright</translation>
    </message>
    <message>
        <source>TK40-M 变送模块调试软件 </source>
        <translation>TK40-M transmitter console </translation>
    </message>
</context>
<context>
    <name>modbus</name>
    <message>
        <source>非法功能码</source>
        <translation>illegal function</translation>
    </message>
    <message>
        <source>非法数据地址</source>
        <translation>illegal data address</translation>
    </message>
    <message>
        <source>非法数据值</source>
        <translation>illegal data value</translation>
    </message>
    <message>
        <source>从站设备故障</source>
        <translation>server device failure</translation>
    </message>
    <message>
        <source>确认</source>
        <translation>acknowledge</translation>
    </message>
    <message>
        <source>从站设备忙</source>
        <translation>server device busy</translation>
    </message>
    <message>
        <source>存储奇偶校验错误</source>
        <translation>memory parity error</translation>
    </message>
    <message>
        <source>网关路径不可用</source>
        <translation>gateway path unavailable</translation>
    </message>
    <message>
        <source>网关目标设备无响应</source>
        <translation>gateway target device failed to respond</translation>
    </message>
    <message>
        <source>未知异常</source>
        <translation>unknown exception</translation>
    </message>
</context>
<context>
    <name>portinfo</name>
    <message>
        <source>序列号 %1</source>
        <translation>serial number %1</translation>
    </message>
</context>
<context>
    <name>protocol</name>
    <message>
        <source>不支持</source>
        <translation>n/a</translation>
    </message>
    <message>
        <source>协议1</source>
        <translation>Protocol 1</translation>
    </message>
    <message>
        <source>协议2</source>
        <translation>Protocol 2</translation>
    </message>
    <message>
        <source>请先选择通道</source>
        <translation>Choose a channel first</translation>
    </message>
    <message>
        <source>请先选择<byte value="xd"/>
</source>
        <translation>Choose an entry first<byte value="xd"/>
</translation>
    </message>
    <message>
        <source>站地址必须是0到255之间的整数</source>
        <translation>The station address must be a whole number from 0 to 255</translation>
    </message>
    <message>
        <source>新站地址必须是0到65535之间的整数</source>
        <translation>The new station address must be a whole number from 0 to 65535</translation>
    </message>
    <message>
        <source>自动发送时间间隔必须是0到65535之间的整数</source>
        <translation>The auto-send interval must be a whole number from 0 to 65535</translation>
    </message>
    <message>
        <source>偏移值必须是-3276.8到3276.7之间的数</source>
        <translation>The offset must be a number from -3276.8 to 3276.7</translation>
    </message>
    <message>
        <source>上限值必须是-3276.8到3276.7之间的数</source>
        <translation>The high limit must be a number from -3276.8 to 3276.7</translation>
    </message>
    <message>
        <source>下限值必须是-3276.8到3276.7之间的数</source>
        <translation>The low limit must be a number from -3276.8 to 3276.7</translation>
    </message>
    <message>
        <source>错误</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>开路</source>
        <translation>Open</translation>
    </message>
    <message>
        <source>短路</source>
        <translation>Short</translation>
    </message>
    <message>
        <source>复位成功</source>
        <translation>Reset done</translation>
    </message>
    <message>
        <source>未知的输入类型代码: 0x</source>
        <translation>Unknown input type code: 0x</translation>
    </message>
    <message>
        <source>模块的波特率为 43000：PC 串口不能以此波特率打开</source>
        <translation>The module&apos;s baud rate is 43000: a PC port cannot be opened at this rate</translation>
    </message>
    <message>
        <source>PC 串口不支持 43000 波特率，请选择其他波特率</source>
        <translation>PC ports do not support 43000 baud; choose another rate</translation>
    </message>
</context>
<context>
    <name>sampling::CsvLog</name>
    <message>
        <source>无法打开记录文件 %1：%2</source>
        <translation>Cannot open the log file %1: %2</translation>
    </message>
    <message>
        <source>无法写入记录文件 %1：%2</source>
        <translation>Cannot write the log file %1: %2</translation>
    </message>
    <message>
        <source>这是一个文件夹</source>
        <translation>it is a folder</translation>
    </message>
    <message>
        <source>不是文件</source>
        <translation>it is not a file</translation>
    </message>
    <message>
        <source>记录文件 %1 已存在且不是趋势记录，未改动：请选择另一个文件</source>
        <translation>The file %1 exists and is no trend log; it was left as it was: choose another file</translation>
    </message>
</context>
<context>
    <name>sampling::Sampler</name>
    <message>
        <source>串口连接已丢失（%1）</source>
        <translation>The port was lost (%1)</translation>
    </message>
    <message>
        <source>采样已在运行</source>
        <translation>Sampling is running already</translation>
    </message>
    <message>
        <source>串口未打开</source>
        <translation>The port is not open</translation>
    </message>
    <message>
        <source>未选择通道</source>
        <translation>No channel chosen</translation>
    </message>
    <message>
        <source>没有通道 %1</source>
        <translation>No channel %1</translation>
    </message>
    <message>
        <source>串口已关闭</source>
        <translation>The port was closed</translation>
    </message>
    <message>
        <source>无应答</source>
        <translation>no reply</translation>
    </message>
    <message>
        <source>异常应答 %1</source>
        <translation>exception reply %1</translation>
    </message>
    <message>
        <source>未知的输入类型代码 %1</source>
        <translation>unknown input type code %1</translation>
    </message>
    <message>
        <source>应答错误</source>
        <translation>bad reply</translation>
    </message>
    <message>
        <source>CH%1 的输入类型读取失败：%2</source>
        <translation>Reading the input type of CH%1 failed: %2</translation>
    </message>
</context>
</TS>
