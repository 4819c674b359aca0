// Text between the program's three encodings without any window code: the 8-bit Windows-1252 text that
// settings, log files and the gateways' 8-bit values use, the UTF-16 text of the message field, and UTF-8.
// Windows-1252 is decoded by a table of our own rather than the system's ANSI code page, so a file reads
// the same on every machine.
#pragma once

#include <string>
#include <string_view>

// Windows-1252 bytes to UTF-16. The five bytes the code page leaves undefined map to the code points of
// the same value, as the system's own conversion does.
std::u16string Cp1252ToUtf16(std::string_view text);

// True when every character of text has a Windows-1252 byte; out (when given) receives those bytes.
// Characters without one become "?" in out.
bool Utf16ToCp1252(std::u16string_view text, std::string* out);
// The same as a value: the Windows-1252 bytes of text, "?" for what the code page lacks.
std::string Cp1252FromUtf16(std::u16string_view text);

// True when text is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool IsValidUtf8(std::string_view text);

// UTF-8 to UTF-16; a malformed sequence becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);

// The content of a text file the user may have saved with any editor: UTF-16 (little or big endian) when
// it starts with that byte-order mark, as Notepad saves "Unicode"; UTF-8 when it starts with the UTF-8
// byte-order mark or is valid UTF-8 with at least one non-ASCII byte; otherwise Windows-1252. The mark
// is dropped.
std::u16string DecodeUserText(std::string_view bytes);

// The text of an HTTP answer body: in the charset its Content-Type declares (UTF-8, UTF-16, the Latin
// sets ISO-8859-1 and -15, ASCII and Windows-1252), else as UTF-8 when the bytes are valid UTF-8, else as
// Windows-1252. A body declared UTF-8 that is not valid UTF-8 is read as Windows-1252 rather than turned
// into replacement characters; a charset we do not know is treated as if none were declared.
std::u16string DecodeAnswerText(std::string_view bytes, std::string_view contentType);

// The opposite for text we store for the same readers: Windows-1252 when every character fits, so files
// read by older tools stay as they were; UTF-8 otherwise, which DecodeUserText recognises.
std::string EncodeUserText(std::u16string_view text);

// Every kind of line break (CR LF, a lone LF, a lone CR) as CR LF, the way a multi-line edit field holds it.
std::u16string LineBreaksToCrLf(std::u16string_view text);
