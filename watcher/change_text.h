// The status text for a reported change: "Created %s", "Deleted %s" or "Changed %s" with the
// entry's full path, and the escaping that keeps such a text on one line.
#pragma once

#include <string_view>

#include "platform/cstring.h"
#include "platform/path.h"
#include "platform/win_types.h"
#include "snapshot/file_dir_info.h"

// Marks a text for translation where nothing of Qt may be included: it stays the text itself, and
// the dialog translates it in the context given. Qt's lupdate finds these marks with
// -tr-function-alias QT_TRANSLATE_NOOP+=KELVANE_TRANSLATE_NOOP.
#define KELVANE_TRANSLATE_NOOP(context, text) text

// The format for kind, "Created %s", "Deleted %s" or "Changed %s", marked for translation in the
// context "ChangeText"; nullptr for a kind that is none of the three.
const char* GetChangeFormat(int kind);

// FALSE, leaving *text alone, for a kind that is none of the three.
BOOL FormatChangeText(const CFileDirInfo& info, int kind, CString* text);

// text with every byte a terminal or a one-line display would act on written out, C style: the
// control bytes 0x00-0x1F and 0x7F, the C1 controls 0x80-0x9F and the backslash itself become
// \n, \t, \r, \\ or \xHH (two lower-case hex digits), so that a file name can neither break a
// line nor send escape sequences. When bUtf8, a valid UTF-8 sequence is kept whole unless it
// encodes a C1 control (U+0080-U+009F), whose bytes are escaped; only bytes outside valid
// sequences count as raw C1 controls. Otherwise (an 8-bit encoding) every byte 0x80-0x9F is
// one. Other bytes, also invalid ones, are kept as they are, so the name stays recoverable.
// Where the backslash separates paths (Windows) it is kept by default: no name can hold one
// there, nor a control byte, so a path reads as the system writes it and no escape is mistaken.
inline constexpr BOOL kEscapeBackslash = kPathSeparator == '\\' ? FALSE : TRUE;
CString EscapeControlText(std::string_view text, BOOL bUtf8 = TRUE,
                          BOOL bEscapeBackslash = kEscapeBackslash);

// Whether text is well-formed UTF-8 throughout (shortest forms, no surrogates, at most
// U+10FFFF).
BOOL IsValidUtf8(std::string_view text);
