/*
 * Path, trimming, list and number-formatting helpers for narrow multibyte text.
 * GetModuleDirectory, FindText and WholeCharacters check Platform::IsLeadByte, so a trail byte is
 * never taken for a separator, a delimiter or a cut point. SplitList finds items with FindText,
 * trims them with TrimBlanks and packs them into a double-NUL-terminated list, which is the form
 * ForEachInList walks. FormatSigned and FormatUnsigned pass every base through ValidBase, and base
 * 2 goes on to FormatBinary.
 */
#include "Brennick/Helpers.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Platform/Platform.h"

std::string GetModuleDirectory(Platform::ISystem& system) {
    std::string path = system.ModuleFileName();
    // Both separators end a folder name, as _splitpath sees them on Windows.
    size_t cut = std::string::npos;
    for (size_t i = 0; i < path.size(); ++i) {
        // A lead byte skips its trail byte, so a trail byte equal to a separator is never counted
        // as one.
        if (Platform::IsLeadByte(path[i])) {
            ++i;
            continue;
        }
        if (path[i] == '/' || path[i] == Platform::PathSeparator())
            cut = i;
    }
    // The cut is the last separator seen: for C:\Tools\app.exe it is at index 8, giving
    // "C:\Tools\"; a path without a separator gives "".
    return cut == std::string::npos ? "" : path.substr(0, cut + 1);
}

std::string GetModuleFilePath(Platform::ISystem& system, const char* fileName) {
    // A null fileName yields the folder alone; an empty folder yields fileName unchanged.
    return GetModuleDirectory(system) + (fileName ? fileName : "");
}

std::string GetSystemErrorText(Platform::ISystem& system, Platform::Status code) {
    return system.ErrorText(code);
}

std::size_t FindText(const std::string& text, const std::string& needle, std::size_t from) {
    // An empty needle matches at `from` itself, so FindText("ab", "", 2) returns 2, while a start
    // past the end gives npos.
    if (needle.empty())
        return from <= text.size() ? from : std::string::npos;
    for (size_t i = from; i + needle.size() <= text.size(); ++i) {
        if (text.compare(i, needle.size(), needle) == 0)
            return i;
        // After a lead byte, this increment plus the loop's own step moves two bytes, so a match
        // is only tried where a character starts.
        if (Platform::IsLeadByte(text[i]))
            ++i;
    }
    return std::string::npos;
}

namespace {
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
}  // namespace

bool TrimBlanks(char* text) {
    if (!text)
        return false;
    size_t length = std::strlen(text);
    size_t end = length;
    while (end > 0 && IsBlank(text[end - 1])) --end;
    size_t start = 0;
    while (start < end && IsBlank(text[start])) ++start;
    // memmove is used because source and destination overlap; "  ab \n" ends with end 4 and start
    // 2, so two bytes move to the front, a NUL goes at index 2 and true is returned.
    std::memmove(text, text + start, end - start);
    text[end - start] = '\0';
    // Lengths are compared, so an all-blank text becomes "" and returns true, while "" returns
    // false.
    return end - start != length;
}

bool TrimWhiteSpace(std::string& text) {
    // The C locale's white space; no trail byte of code page 932 is among them.
    auto white = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    // Unlike IsBlank, this set takes every byte from 9 to 13, so VT and FF are trimmed here but
    // kept by TrimBlanks.
    size_t length = text.size();
    size_t end = length;
    while (end > 0 && white(text[end - 1])) --end;
    size_t start = 0;
    while (start < end && white(text[start])) ++start;
    text = text.substr(start, end - start);
    return text.size() != length;
}

bool TrimBlanks(std::string& text) {
    size_t length = text.size();
    size_t end = length;
    while (end > 0 && IsBlank(text[end - 1])) --end;
    size_t start = 0;
    while (start < end && IsBlank(text[start])) ++start;
    text = text.substr(start, end - start);
    return text.size() != length;
}

namespace {
// How many bytes of `text`, at most `room`, hold whole characters: a cut never
// leaves the lead byte of a double-byte character without its trail byte.
size_t WholeCharacters(const std::string& text, size_t room) {
    size_t n = 0;
    while (n < text.size()) {
        // A lead byte in the last position has no trail byte and counts as one byte; otherwise the
        // pair is kept or dropped together, so room 2 over "a" plus a double-byte character stops
        // at n = 1.
        size_t step = Platform::IsLeadByte(text[n]) && n + 1 < text.size() ? 2 : 1;
        if (n + step > room)
            break;
        n += step;
    }
    return n;
}
}  // namespace

std::size_t SplitList(const char* source, char* output, std::size_t size, const char* delimiter,
                      bool trim) {
    if (!source || !output || size == 0)
        return 0;
    // Zeroing the whole buffer first means every return, the early ones included, leaves a list
    // closed by NULs.
    std::memset(output, 0, size);
    if (!*source)
        return 0;
    std::string text = source;
    // At most size - 1 bytes are copied, so the zeroed byte after them ends the text.
    if (delimiter && !*delimiter) {
        size_t n = WholeCharacters(text, size - 1);
        std::memcpy(output, text.data(), n);
        return n;
    }
    const std::string separator = delimiter ? delimiter : ",";
    size_t used = 0;
    auto store = [&](std::string item) {
        if (trim)
            TrimBlanks(item);
        // An item needs at least three free bytes: one character, its NUL and the list's NUL. An
        // item that does not fit is dropped, but a later, shorter one can still be stored.
        if (item.empty() || used + 2 > size)
            return;
        size_t room = size - used - 2;  // leaves the item's NUL and the list's NUL
        size_t n = WholeCharacters(item, room);
        if (n == 0)
            return;
        // With size 8, "ab,cd" stores "ab\0" (used 3), then "cd\0" (used 6); the closing NUL lands
        // at index 6 and 6 is returned.
        std::memcpy(output + used, item.data(), n);
        output[used + n] = '\0';
        used += n + 1;
    };
    size_t pos = 0;
    // Pieces between separators are stored first, then the tail after the last one; store skips
    // empty pieces, so "a,,b" gives "a\0b\0\0".
    for (size_t at; (at = FindText(text, separator, pos)) != std::string::npos;
         pos = at + separator.size())
        store(text.substr(pos, at - pos));
    store(text.substr(pos));
    output[used] = '\0';
    return used;
}

int ForEachInList(const char* list, ListVisitor visitor, void* context) {
    if (!list || !visitor)
        return 0;
    // An empty string ends the walk, so a list with no items visits nothing and returns 1.
    for (const char* item = list; *item; item += std::strlen(item) + 1)
        if (!visitor(item, context))
            return 0;
    return 1;
}

bool ParseBool(const char* text, bool defaultValue) {
    if (!text || !*text)
        return defaultValue;
    if (strcasecmp(text, "true") == 0 || strcasecmp(text, "yes") == 0)
        return true;
    // strtol reads a leading number and ignores the rest: "2" and "1x" give true, while "no" and
    // "0" give false.
    return std::strtol(text, nullptr, 10) != 0;
}

int ValidBase(int base) {
    return base == 2 || base == 8 || base == 16 ? base : 10;
}

std::string FormatBinary(std::uint64_t value, int maxDigits) {
    std::string digits;
    do {
        // The do-while writes one digit even for zero. Low bits come first and are reversed at the
        // end, so 5 with maxDigits 2 keeps "10" and returns "01".
        digits += (value & 1) ? '1' : '0';
        value >>= 1;
    } while (value != 0 && static_cast<int>(digits.size()) < maxDigits);
    std::reverse(digits.begin(), digits.end());
    return digits;
}

std::string FormatUnsigned(std::uint32_t value, int base) {
    char buffer[65];
    switch (ValidBase(base)) {
        case 2:
            // A 32-bit value has at most 32 binary digits, so the cap of 64 is never reached.
            return FormatBinary(value, 64);
        case 8:
            std::snprintf(buffer, sizeof buffer, "%o", value);
            break;
        case 16:
            std::snprintf(buffer, sizeof buffer, "%X", value);
            break;
        default:
            std::snprintf(buffer, sizeof buffer, "%u", value);
    }
    return buffer;
}

std::string FormatSigned(std::int32_t value, int base) {
    if (ValidBase(base) != 10)
        return FormatUnsigned(static_cast<std::uint32_t>(value), base);
    return std::to_string(value);
}

std::string CopySpan(const char* start, const char* end) {
    // A null pointer, or an end before the start, gives "" instead of an error.
    if (!start || !end || end < start)
        return "";
    return std::string(start, end);
}
