// The process code page (932, Shift-JIS as Windows defines it) and the
// Unicode forms settings files come in, converted as Windows converts them:
// text is decoded to UTF-8 to be parsed, and what a narrow API returns is
// encoded back to the code page.
#pragma once
#include <string>
#include <string_view>

namespace Platform {

// Narrow text as MultiByteToWideChar reads it: a lead byte takes the next
// byte with it (a pair without a character, or a lead byte before a NUL or
// at the end, is U+30FB); the single bytes 0x80, 0xA0 and 0xFD to 0xFF keep
// their own characters, so that they come back unchanged.
std::string Utf8FromNarrow(std::string_view narrow);

// UTF-16 bytes (without their byte order mark). A lone surrogate is U+FFFD;
// an odd last byte is dropped.
std::string Utf8FromUtf16(std::string_view bytes, bool bigEndian = false);

// UTF-8 as Windows reads it: a byte sequence that is no character is U+FFFD.
std::string Utf8Checked(std::string_view utf8);

// UTF-8 text in the code page; a character without a form there is '?'.
std::string NarrowFromUtf8(std::string_view utf8);

// UTF-8 text as UTF-16LE bytes, for writing a Unicode settings file.
std::string Utf16FromUtf8(std::string_view utf8);

// Whether `c` starts a double-byte character of the code page.
inline bool IsLeadByte(unsigned char c) {
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

}  // namespace Platform
