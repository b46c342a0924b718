<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN" sourcelanguage="en">
<context>
    <name>CHostWindow</name>
    <message>
        <location filename="../CHostWindow.cpp" line="+48"/>
        <source>Identify</source>
        <translation>识别</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <location line="+12"/>
        <source> min</source>
        <translation> 分钟</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>Log in</source>
        <translation>登录</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Check</source>
        <translation>校验</translation>
    </message>
    <message>
        <location line="+7"/>
        <source>Login</source>
        <translation>登录</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>User name</source>
        <translation>用户名</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Password</source>
        <translation>口令</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Group</source>
        <translation>用户组</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Session</source>
        <translation>会话时长</translation>
    </message>
    <message>
        <location line="+23"/>
        <source>Results</source>
        <translation>结果</translation>
    </message>
    <message>
        <location line="+15"/>
        <source>Log in: 0 (logged in)</source>
        <translation>登录:0(已登录)</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Log in: %1</source>
        <translation>登录:%1</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>Check: %1</source>
        <translation>校验:%1</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>Identified: %1</source>
        <translation>已识别:%1</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Not identified (code %1): %2</source>
        <translation>未识别(代码 %1):%2</translation>
    </message>
    <message>
        <location line="+78"/>
        <source>Identifying: %1 s</source>
        <translation>正在识别:%1 秒</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>Idle</source>
        <translation>空闲</translation>
    </message>
</context>
</TS>
