<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>CBIWidget</name>
    <message>
        <location filename="../CBIWidget.cpp" line="+154"/>
        <source>内存出错</source>
        <translation>Memory error</translation>
    </message>
    <message>
        <location line="+10"/>
        <source>用户不具有指定权限</source>
        <translation>The user lacks the required permission</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>未知错误,系统可能未正常启动</source>
        <translation>Unknown error: the system may not have started properly</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>无用户登录信息</source>
        <translation>No user login information</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>输入名称不存在</source>
        <translation>The name entered does not exist</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>输入名称不唯一</source>
        <translation>The name entered is not unique</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>不允许在该节点登录</source>
        <translation>Login is not allowed at this station</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>用户口令错误</source>
        <translation>Wrong password</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>用户已失效</source>
        <translation>The user account has expired</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>用户已锁定</source>
        <translation>The user is locked</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>用户不属于所选用户组</source>
        <translation>The user does not belong to the selected group</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>未知错误</source>
        <translation>Unknown error</translation>
    </message>
</context>
</TS>
