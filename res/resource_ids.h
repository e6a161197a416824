// Resource ids shared by res/plugin.rc and the plug-in sources.
#pragma once

// Message table.
#define MsgGlobalMemory 7015
#define MsgLocalMemory 7016
#define MsgLoadString 7017
#define MsgCreateDialog 7018
#define MsgInvalidParameter 7019
#define MsgUnknownFormat 7020
#define MsgReadError 7021
#define MsgWriteError 7022
#define MsgUnsupportedFile 7023
// DlgEntryAlloc reports this when all 20 slots of DialogEntryTable are in use.
#define MsgDialogTableFull 7024
#define MsgCreatePalette 7025
#define MsgUnknownDataType 7026

// Display strings.
#define StrYes 105
#define StrNo 106
#define StrBlackWhite 110
#define StrIndexed16 112
#define StrPixelsPerInch 118
#define StrPixelsPerCm 119
// The text is a wsprintfA format whose conversion must take a string, since SetByteCount passes
// the number already grouped; StrBytes works the same way, while StrPixels is filled with an
// integer.
#define StrKilobytes 120
#define StrPixels 121
#define StrNone 122
#define StrBytes 125
#define StrFormatExtension 126
#define StrFormatName 127

// Dialog templates.
#define DlgTemplateProperties 104
#define DlgTemplateFormatInfo 105

// Controls of the properties box.
#define IdcDataType 121
// Control ids may repeat string ids, as 122 is also StrNone: dialog items and string resources are
// looked up separately.
#define IdcWidth 122
#define IdcHeight 123
#define IdcResolution 124
#define IdcImageSize 125
#define IdcName 126
#define IdcFormat 127
#define IdcCompression 128
#define IdcPreview 129
#define IdcFileSize 130
#define IdcReadable 131
#define IdcPrev 201
#define IdcNext 202
