// Names and small path rules that several of the collector's operations share.
#pragma once
#include <string>

#include "Platform/PathName.h"
#include "Platform/Platform.h"

// Registry keys under HKEY_LOCAL_MACHINE, opened with all access
// (Platform::kKeyAllAccess).
constexpr char kDbManagerKey[] = "SOFTWARE\\Zorel\\Kestrafold\\DBManager";
constexpr char kProductKey[] = "SOFTWARE\\Zorel\\Kestrafold";

// Registry strings and settings paths are read into buffers of this size.
constexpr std::uint32_t kSettingBufferSize = 1024;

// `folder` with the platform's separator at its end.
inline std::string WithSeparator(std::string folder) {
    if (folder.empty() || folder.back() != Platform::PathSeparator())
        folder += Platform::PathSeparator();
    return folder;
}

// The name of a file in its folder: what follows the last separator. On
// Windows that is a backslash or a forward slash; on Linux only the forward
// slash separates, and a backslash is part of a name ("A\X.csv" and
// "B\X.csv" are two files, with two backup copies).
inline std::string BaseName(const std::string& path) {
    return Platform::PathSeparator() == '/' ? Platform::BaseName(path, "/")
                                            : Platform::BaseName(path, "\\/");
}

// A name or text for standard error: control characters are escaped
// (a line break as \n, ESC as \x1b), so that a file name cannot begin a line
// of its own and pass for the program's. Other bytes are kept.
inline std::string Printable(const std::string& text) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F) {
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        }
    }
    return out;
}

// ASCII letters A to Z lowered; other bytes unchanged.
inline std::string LowerAscii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// `text` as a T-SQL string literal, quotes included: every apostrophe is
// doubled, so that a name such as "it's.csv" can never end it early.
inline std::string SqlLiteral(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        quoted += c;
        if (c == '\'')
            quoted += '\'';
    }
    return quoted + "'";
}
