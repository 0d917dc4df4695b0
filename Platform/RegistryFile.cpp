// The regedit export format: reading a hive from its text and writing it back.
//
//   Text helpers       string escapes, hex lists, value data
//   CRegistryStore     Parse, Serialize
//
// The file is read as regedit imports it: a UTF-16LE file (regedit's own
// export) is Unicode text, and so are the bytes of its hex(1), hex(2) and
// hex(7) values; any other file is text of the process code page, its hex
// string data narrow already. The text is parsed as UTF-8, so that no trail
// byte of a double-byte character is taken for '\\' or ']', and the store
// holds what the narrow registry calls return: names and string data in the
// code page, string data with its closing NUL.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "Platform/CodePage.h"
#include "Platform/RegistryHive.h"

namespace Platform {

namespace {

// Reads a quoted string starting at text[pos] == '"'; handles \\ and \".
// Returns false when the closing quote is missing.
bool ReadQuoted(const std::string& text, size_t& pos, std::string* out) {
    out->clear();
    for (++pos; pos < text.size(); ++pos) {
        char c = text[pos];
        if (c == '\\' && pos + 1 < text.size()) {
            *out += text[++pos];
        } else if (c == '"') {
            ++pos;
            return true;
        } else {
            *out += c;
        }
    }
    return false;
}

// Code page text in quotes; the trail byte of a double-byte character is
// never escaped.
std::string Quote(const std::string& s) {
    std::string out = "\"";
    for (size_t i = 0; i < s.size(); ++i) {
        if (IsLeadByte(static_cast<unsigned char>(s[i])) && i + 1 < s.size()) {
            out += s[i++];
        } else if (s[i] == '\\' || s[i] == '"') {
            out += '\\';
        }
        out += s[i];
    }
    return out + "\"";
}

// "aa,bb,cc" into bytes; false on anything that is not a two-digit hex byte.
bool ParseHexList(const std::string& list, std::string* bytes) {
    bytes->clear();
    std::stringstream in(list);
    std::string item;
    while (std::getline(in, item, ',')) {
        item.erase(std::remove_if(item.begin(), item.end(),
                                  [](unsigned char c) { return std::isspace(c); }),
                   item.end());
        if (item.empty())
            continue;
        if (item.size() > 2 || !std::isxdigit(static_cast<unsigned char>(item[0])) ||
            (item.size() == 2 && !std::isxdigit(static_cast<unsigned char>(item[1]))))
            return false;
        bytes->push_back(static_cast<char>(std::stoul(item, nullptr, 16)));
    }
    return true;
}

constexpr std::uint32_t kRegMultiSz = 7;

bool IsStringType(std::uint32_t type) {
    return type == kRegSz || type == kRegExpandSz || type == kRegMultiSz;
}

// Parses the part after '=' of a value line into type and data. `unicode`:
// the file is Unicode text, so string data in hex is UTF-16LE.
bool ParseData(const std::string& rhs, bool unicode, CRegistryStore::Value* value) {
    if (!rhs.empty() && rhs[0] == '"') {
        size_t pos = 0;
        std::string text;
        if (!ReadQuoted(rhs, pos, &text))
            return false;
        if (rhs.find_first_not_of(" \t", pos) != std::string::npos)
            return false;
        value->type = kRegSz;
        value->data = NarrowFromUtf8(text) + '\0';
        return true;
    }
    std::string lower = FoldRegistryName(rhs);
    if (lower.rfind("dword:", 0) == 0) {
        std::string digits = rhs.substr(6);
        if (digits.empty() || digits.size() > 8 ||
            digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            return false;
        std::uint32_t v = static_cast<std::uint32_t>(std::stoul(digits, nullptr, 16));
        value->type = kRegDword;
        value->data.assign(reinterpret_cast<const char*>(&v), 4);
        return true;
    }
    if (lower.rfind("hex", 0) == 0) {
        size_t colon = lower.find(':');
        if (colon == std::string::npos)
            return false;
        std::string kind = lower.substr(3, colon - 3);
        value->type = kRegBinary;
        if (!kind.empty()) {
            if (kind.size() < 3 || kind.front() != '(' || kind.back() != ')')
                return false;
            std::string t = kind.substr(1, kind.size() - 2);
            // A type is 32 bits: more digits make the line unreadable.
            if (t.empty() || t.size() > 8 ||
                t.find_first_not_of("0123456789abcdef") != std::string::npos)
                return false;
            value->type = static_cast<std::uint32_t>(std::stoul(t, nullptr, 16));
        }
        if (!ParseHexList(rhs.substr(colon + 1), &value->data))
            return false;
        if (IsStringType(value->type)) {
            // Stored as Unicode, read back in the code page, closed by a NUL.
            std::string& data = value->data;
            data = NarrowFromUtf8(unicode ? Utf8FromUtf16(data) : Utf8FromNarrow(data));
            if (!data.empty() && data.back() != '\0')
                data += '\0';
        }
        return true;
    }
    return false;
}

}  // namespace

CRegistryStore CRegistryStore::Parse(const std::string& raw, std::vector<std::string>* skipped) {
    CRegistryStore store;
    // UTF-8 with a byte order mark (a UTF-16 export converted on Linux) is
    // read as the export it came from.
    std::string text;
    bool unicode = true;
    if (raw.rfind("\xFF\xFE", 0) == 0)
        text = Utf8FromUtf16(std::string_view(raw).substr(2));
    else if (raw.rfind("\xEF\xBB\xBF", 0) == 0)
        text = Utf8Checked(std::string_view(raw).substr(3));
    else
        text = Utf8FromNarrow(raw), unicode = false;

    // Join continuation lines (a hex list ending in '\') before parsing. CR
    // LF, LF and a lone CR end a line.
    std::vector<std::pair<int, std::string>> lines;
    {
        int number = 0;
        bool continuing = false;
        for (size_t pos = 0; pos < text.size();) {
            size_t end = std::min(text.find_first_of("\r\n", pos), text.size());
            std::string line = text.substr(pos, end - pos);
            pos = end;
            if (pos < text.size() && text[pos] == '\r')
                ++pos;
            if (pos < text.size() && text[pos] == '\n')
                ++pos;
            ++number;
            if (continuing) {
                size_t start = line.find_first_not_of(" \t");
                lines.back().second += start == std::string::npos ? "" : line.substr(start);
            } else {
                lines.emplace_back(number, line);
            }
            std::string& last = lines.back().second;
            continuing = !last.empty() && last.back() == '\\' && last.find("=hex") != last.npos;
            if (continuing)
                last.pop_back();
        }
    }

    auto skip = [&](int number, const std::string& why) {
        if (skipped)
            skipped->push_back("line " + std::to_string(number) + ": " + why);
    };
    Key* current = nullptr;
    bool headerSeen = false;
    for (auto& [number, line] : lines) {
        size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos)
            continue;
        std::string body = line.substr(start);
        if (!headerSeen) {
            if (body == "Windows Registry Editor Version 5.00" || body == "REGEDIT4") {
                store.m_header = body;
                headerSeen = true;
                continue;
            }
            skip(number, "missing header");
            headerSeen = true;
        }
        if (body[0] == ';')
            continue;
        if (body[0] == '[') {
            size_t close = body.rfind(']');
            if (close == std::string::npos || close == 1) {
                skip(number, "unterminated key name");
                current = nullptr;
                continue;
            }
            std::string path = NarrowFromUtf8(body.substr(1, close - 1));
            if (path[0] == '-') {
                // The key and its subkeys go; its values lines are ignored,
                // and a key named again later starts empty.
                store.RemoveKey(path.substr(1));
                current = nullptr;
                continue;
            }
            bool created = false;
            current = &store.EnsureKey(path, &created);
            continue;
        }
        if (!current) {
            skip(number, "value outside a key");
            continue;
        }
        Value value;
        size_t pos = 0;
        if (body[0] == '@') {
            pos = 1;
        } else if (body[0] != '"' || !ReadQuoted(body, pos, &value.name)) {
            skip(number, "unreadable value name");
            continue;
        }
        size_t eq = body.find_first_not_of(" \t", pos);
        if (eq == std::string::npos || body[eq] != '=') {
            skip(number, "missing '='");
            continue;
        }
        value.name = NarrowFromUtf8(value.name);
        std::string rhs = body.substr(eq + 1);
        rhs.erase(0, rhs.find_first_not_of(" \t"));
        if (rhs.substr(0, rhs.find_last_not_of(" \t") + 1) ==
            "-") {  // the value defined before goes
            current->RemoveValue(value.name);
            continue;
        }
        if (!ParseData(rhs, unicode, &value)) {
            skip(number, "unreadable data");
            continue;
        }
        if (Value* existing = current->FindValue(value.name))
            *existing = value;
        else
            current->values.push_back(value);
    }
    return store;
}

std::string CRegistryStore::Serialize() const {
    std::string out = m_header + "\r\n";
    char hex[16];
    for (const auto& [folded, key] : m_keys) {
        // A key whose path starts with '-' is written after a separator, which
        // the reader trims: "[-...]" would read back as a deletion.
        out += std::string("\r\n[") + (key.path[0] == '-' ? "\\" : "") + key.path + "]\r\n";
        for (const Value& v : key.values) {
            out += v.name.empty() ? std::string("@") : Quote(v.name);
            out += '=';
            if (v.type == kRegSz && !v.data.empty() && v.data.back() == '\0' &&
                v.data.find('\0') == v.data.size() - 1) {
                out += Quote(v.data.substr(0, v.data.size() - 1));
            } else if (v.type == kRegDword && v.data.size() == 4) {
                std::uint32_t d;
                std::memcpy(&d, v.data.data(), 4);
                std::snprintf(hex, sizeof hex, "%08x", d);
                out += std::string("dword:") + hex;
            } else {
                if (v.type == kRegBinary) {
                    out += "hex:";
                } else {
                    std::snprintf(hex, sizeof hex, "%x", v.type);
                    out += std::string("hex(") + hex + "):";
                }
                for (size_t i = 0; i < v.data.size(); ++i) {
                    std::snprintf(hex, sizeof hex, "%s%02x", i ? "," : "",
                                  static_cast<unsigned char>(v.data[i]));
                    out += hex;
                }
            }
            out += "\r\n";
        }
    }
    return out;
}

}  // namespace Platform
