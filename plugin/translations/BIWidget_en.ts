<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>CBIWidget</name>
    <message>
        <location filename="../CBIWidget.cpp" line="+191"/>
        <source>内存出错</source>
        <translation>Memory error</translation>
    </message>
    <message>
        <location line="+11"/>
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
<context>
    <name>CServiceTexts</name>
    <message>
        <location filename="../CServiceTexts.cpp" line="+14"/>
        <source>人脸识别超时:没有终端在规定时间内应答</source>
        <translation>Face identification timed out: no terminal answered in time</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>未能识别出用户</source>
        <translation>No user was recognised</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>人脸识别终端故障</source>
        <translation>The face identification terminal failed</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>连续多次人脸识别未通过,请使用口令登录</source>
        <translation>Face identification failed several times in a row: please log in with your password</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>没有正在进行的人脸识别</source>
        <translation>No face identification is running</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>人脸识别已被取消</source>
        <translation>The face identification was cancelled</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>识别出的用户已不在用户库中</source>
        <translation>The identified user is no longer in the user store</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>人脸识别终端的图片过大:%1 字节,上限 %2 字节</source>
        <translation>The face terminal's picture is too large: %1 bytes, the limit is %2 bytes</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>终端识别出的用户%1不在用户库中</source>
        <translation>The user %1 identified by the terminal is not in the user store</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>未找到匹配的人脸</source>
        <translation>No matching face was found</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>未检测到人脸</source>
        <translation>No face was detected</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>画面太暗,未检测到人脸</source>
        <translation>The picture is too dark: no face was detected</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>画面中不止一张人脸,请一人单独面对摄像头</source>
        <translation>More than one face in the picture: please face the camera alone</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>未检测到眨眼,活体检测未通过</source>
        <translation>No blink was detected: the liveness check failed</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>无法打开摄像头%1</source>
        <translation>Cannot open the camera %1</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>无法打开视频源%1</source>
        <translation>Cannot open the video source %1</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>摄像头%1不再提供图像</source>
        <translation>The camera %1 no longer gives pictures</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>视频源%1没有图像</source>
        <translation>The video source %1 has no pictures</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>无法读取人脸模板</source>
        <translation>Cannot read the face templates</translation>
    </message>
</context>
</TS>
