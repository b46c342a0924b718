<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>CFaceWindow</name>
    <message>
        <location filename="../CFaceWindow.cpp" line="+30"/>
        <source>请看向摄像头</source>
        <translation>Look at the camera</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>请靠近一些</source>
        <translation>Come closer</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>光线太暗</source>
        <translation>Too dark</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>请一人单独面对摄像头</source>
        <translation>One person at a time, please</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>正在识别</source>
        <translation>Recognising</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>请眨眼</source>
        <translation>Blink now</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>已识别:%1</source>
        <translation>Recognised: %1</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>未能识别</source>
        <translation>Not recognised</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>光线太亮</source>
        <translation>Too bright</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>请保持不动</source>
        <translation>Hold still</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>请正对摄像头</source>
        <translation>Face the camera</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>已采集 %1 张</source>
        <translation>Kept %1 frames</translation>
    </message>
</context>
</TS>
