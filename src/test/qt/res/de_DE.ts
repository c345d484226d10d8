<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>RPCConsole</name>
    <message>
        <source>Tovaline - Debug window</source>
        <translation>Tovaline - Debugfenster</translation>
    </message>
    <message>
        <source>&amp;Console</source>
        <translation>&amp;Konsole</translation>
    </message>
</context>
<context>
    <name>OptionsDialog</name>
    <message>
        <source>default</source>
        <translation>Standard</translation>
    </message>
</context>
</TS>
