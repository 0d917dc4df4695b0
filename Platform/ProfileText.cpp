// Private-profile semantics: splitting a file into sections and entries, the
// read with its trimming, quote removal and truncation, and the rewrite.
//
// A read works as Windows reads the file: the bytes are decoded to Unicode
// (by the byte order mark, else from the process code page), parsed, and the
// answer is encoded back to the code page. Parsing UTF-8 keeps the trail
// bytes of double-byte characters (']' among them) out of the syntax.
#include "Platform/ProfileText.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "Platform/CodePage.h"

namespace Platform {

namespace {

// The blanks trimmed around lines, names and values: tab to CR, space, and
// Ctrl-Z (the end-of-file mark of old editors).
const char kBlanks[] = " \t\n\v\f\r\x1a";

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(kBlanks);
    if (b == std::string::npos)
        return "";
    return s.substr(b, s.find_last_not_of(kBlanks) - b + 1);
}

// Names compare up to a NUL, ignoring the case of ASCII letters only.
bool SameName(const std::string& a, const std::string& b) {
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    for (size_t i = 0;; ++i) {
        char x = i < a.size() ? a[i] : '\0', y = i < b.size() ? b[i] : '\0';
        if (fold(x) != fold(y))
            return false;
        if (x == '\0')
            return true;
    }
}

// The file's text as UTF-8, decoded as Windows decodes an INI file.
std::string Decode(const std::string& raw) {
    auto starts = [&](const char* bom, size_t n) { return raw.compare(0, n, bom, n) == 0; };
    if (starts("\xEF\xBB\xBF", 3))
        return Utf8Checked(std::string_view(raw).substr(3));
    if (starts("\xFF\xFE", 2) || starts("\xFE\xFF", 2)) {
        // An odd last byte: Windows reads past the end of the file for it;
        // here it is a character of its own.
        std::string units = raw.substr(2);
        if (units.size() % 2)
            units += '\0';
        return Utf8FromUtf16(units, raw[0] == '\xFE');
    }
    return Utf8FromNarrow(raw);
}

struct Line {
    size_t begin, end;  // byte range of the line without its line end
    enum Kind { kBlank, kComment, kSection, kEntry, kOther } kind;
    std::string name;   // section or key name, trimmed
    std::string value;  // entry value, trimmed, quotes removed
};

std::vector<Line> SplitLines(const std::string& text) {
    std::vector<Line> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        // CR LF, LF and a lone CR each end a line.
        size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string::npos)
            end = text.size();
        size_t next = end;
        if (next < text.size() && text[next] == '\r')
            ++next;
        if (next < text.size() && text[next] == '\n')
            ++next;
        Line line{pos, end, Line::kOther, {}, {}};
        std::string body = Trim(text.substr(pos, end - pos));
        if (body.empty()) {
            line.kind = Line::kBlank;
        } else if (body[0] == ';') {
            line.kind = Line::kComment;
        } else if (body[0] == '[' && body.find(']') != std::string::npos) {
            // Text after the closing bracket is ignored; "[S" without it is
            // no header.
            line.kind = Line::kSection;
            line.name = Trim(body.substr(1, body.find(']') - 1));
        } else if (size_t eq = body.find('='); eq != std::string::npos) {
            line.kind = Line::kEntry;
            line.name = Trim(body.substr(0, eq));
            // A value ends at a NUL; one pair of quotes around what is left
            // is removed.
            std::string v = Trim(body.substr(eq + 1));
            v.erase(std::min(v.find('\0'), v.size()));
            if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0])
                v = v.substr(1, v.size() - 2);
            line.value = v;
        }
        lines.push_back(line);
        pos = next;
    }
    return lines;
}

// Index of the first line of the first section named `section`, or -1.
long FindSection(const std::vector<Line>& lines, const std::string& section) {
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].kind == Line::kSection && SameName(lines[i].name, section))
            return static_cast<long>(i);
    return -1;
}

// Copies narrow text with its NUL. Text that does not fit is cut to whole
// characters within size - 1 bytes; the NUL then goes to the last byte and
// the count is size - 1, as Windows answers (the bytes between are left).
std::uint32_t CopyOut(const std::string& value, char* buffer, std::uint32_t size) {
    if (value.size() < size) {
        std::memcpy(buffer, value.c_str(), value.size() + 1);
        return static_cast<std::uint32_t>(value.size());
    }
    size_t n = 0;
    while (n < value.size()) {
        size_t step = IsLeadByte(static_cast<unsigned char>(value[n])) ? 2 : 1;
        if (n + step > size - 1)
            break;
        n += step;
    }
    std::memcpy(buffer, value.data(), n);
    buffer[size - 1] = '\0';
    return size - 1;
}

// Packs names NUL-separated with a closing extra NUL; cut lists return size - 2.
std::uint32_t CopyList(const std::vector<std::string>& names, char* buffer, std::uint32_t size) {
    if (size < 2) {
        buffer[0] = '\0';
        return 0;
    }
    size_t used = 0;
    for (const std::string& name : names) {
        if (used + name.size() + 1 > size - 1) {
            size_t room = size - 1 - used;
            if (room > 0) {
                std::memcpy(buffer + used, name.data(), room - 1);
                buffer[used + room - 1] = '\0';
            }
            buffer[size - 1] = '\0';
            return size - 2;
        }
        std::memcpy(buffer + used, name.c_str(), name.size() + 1);
        used += name.size() + 1;
    }
    buffer[used] = '\0';
    return static_cast<std::uint32_t>(used);
}

}  // namespace

std::uint32_t ProfileGetString(const std::string* text, const char* section, const char* key,
                               const char* defaultValue, char* buffer, std::uint32_t size) {
    if (!buffer || size == 0)
        return 0;
    std::vector<Line> lines = text ? SplitLines(Decode(*text)) : std::vector<Line>{};
    auto name = [](const std::string& s) { return NarrowFromUtf8(s.substr(0, s.find('\0'))); };
    if (!section) {
        std::vector<std::string> names;
        for (const Line& l : lines)
            if (l.kind == Line::kSection)
                names.push_back(name(l.name));
        return CopyList(names, buffer, size);
    }
    long start = FindSection(lines, Utf8FromNarrow(section));
    if (!key) {
        std::vector<std::string> names;
        for (size_t i = start + 1; start >= 0 && i < lines.size(); ++i) {
            if (lines[i].kind == Line::kSection)
                break;
            if (lines[i].kind == Line::kEntry)
                names.push_back(name(lines[i].name));
        }
        return CopyList(names, buffer, size);
    }
    std::string wanted = Utf8FromNarrow(key);
    for (size_t i = start + 1; start >= 0 && i < lines.size(); ++i) {
        if (lines[i].kind == Line::kSection)
            break;
        if (lines[i].kind == Line::kEntry && SameName(lines[i].name, wanted))
            return CopyOut(NarrowFromUtf8(lines[i].value), buffer, size);
    }
    // The default goes through the same conversions; only spaces are cut
    // from its end.
    std::string fallback = NarrowFromUtf8(Utf8FromNarrow(defaultValue ? defaultValue : ""));
    size_t last = fallback.find_last_not_of(' ');
    fallback.erase(last == std::string::npos ? 0 : last + 1);
    return CopyOut(fallback, buffer, size);
}

bool ProfileWriteString(std::string& text, const char* section, const char* key,
                        const char* value) {
    if (!section)
        return false;
    std::vector<Line> lines = SplitLines(text);
    long start = FindSection(lines, section);
    if (start < 0) {
        if (!key || !value)
            return true;  // nothing to remove
        if (!text.empty() && text.back() != '\n')
            text += "\r\n";
        text += std::string("[") + section + "]\r\n" + key + "=" + value + "\r\n";
        return true;
    }
    size_t sectionEnd = lines.size();  // first line after the section
    size_t lastEntry = start;          // last non-blank line of the section
    for (size_t i = start + 1; i < lines.size(); ++i) {
        if (lines[i].kind == Line::kSection) {
            sectionEnd = i;
            break;
        }
        if (lines[i].kind != Line::kBlank)
            lastEntry = i;
    }
    auto lineStart = [&](size_t i) { return i < lines.size() ? lines[i].begin : text.size(); };
    if (!key) {
        text.erase(lines[start].begin, lineStart(sectionEnd) - lines[start].begin);
        return true;
    }
    for (size_t i = start + 1; i < sectionEnd; ++i) {
        if (lines[i].kind == Line::kEntry && SameName(lines[i].name, key)) {
            if (!value)
                text.erase(lines[i].begin, lineStart(i + 1) - lines[i].begin);
            else
                text.replace(lines[i].begin, lines[i].end - lines[i].begin,
                             lines[i].name + "=" + value);
            return true;
        }
    }
    if (!value)
        return true;
    size_t at = lineStart(lastEntry + 1);
    std::string entry = std::string(key) + "=" + value + "\r\n";
    if (at == text.size() && !text.empty() && text.back() != '\n')
        entry = "\r\n" + entry;
    text.insert(at, entry);
    return true;
}

}  // namespace Platform
