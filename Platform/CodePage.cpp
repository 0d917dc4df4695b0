// Code page 932 conversions: the system's converter (MultiByteToWideChar)
// on Windows; on Linux a table built once from iconv's CP932 with Windows'
// rules for bytes that are no character.
#include "Platform/CodePage.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#endif

namespace Platform {

namespace {

// U+FFFD, which NextUtf8 returns for bytes that form no character and which AppendUtf8 writes in
// place of any surrogate code point.
constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kNoCharacter = 0x30FB;  // what Windows reads for a broken pair

// Appends one code point as 1 to 4 UTF-8 bytes, chosen by its size. For example, U+00E9 is below
// 0x800, so it becomes 0xC3 then 0xA9. A surrogate is written as U+FFFD, which is how lone
// surrogates from the UTF-16 readers end up replaced.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp >= 0xD800 && cp < 0xE000)
        cp = kReplacement;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | cp >> 6);
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | cp >> 12);
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | cp >> 18);
        out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The next character of well-formed or broken UTF-8; advances `pos`.
char32_t NextUtf8(std::string_view s, size_t& pos) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char c = byte(pos++);
    if (c < 0x80)
        return c;
    // The lead byte sets how many continuation bytes follow. A stray continuation byte (0x80 to
    // 0xBF), 0xC0, 0xC1 and 0xF5 upward are no lead; each gives U+FFFD after consuming only that
    // one byte.
    int extra = c >= 0xF0 && c < 0xF5 ? 3 : c >= 0xE0 ? 2 : c >= 0xC2 && c < 0xE0 ? 1 : -1;
    if (extra < 0 || c >= 0xF5)
        return kReplacement;
    // Keeps the payload bits of the lead byte: for 0xE3, extra is 2 and the mask 0x0F leaves 0x3.
    char32_t cp = c & (0x3F >> extra);
    for (int i = 0; i < extra; ++i) {
        // A missing or wrong continuation byte ends the character here without consuming that
        // byte, so it is read again as the start of the next character.
        if (pos >= s.size() || (byte(pos) & 0xC0) != 0x80)
            return kReplacement;
        cp = cp << 6 | (byte(pos++) & 0x3F);
    }
    // Overlong forms, values past U+10FFFF and encoded surrogates are refused. For example, E0 80
    // 80 decodes to 0, which is below 0x800, so it gives U+FFFD.
    bool overlong = (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000))
        return kReplacement;
    return cp;
}

#ifdef _WIN32

// Casting through char16_t reads each unit as unsigned 16 bits. A high surrogate followed by a low
// one is joined: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600. An unpaired surrogate
// reaches AppendUtf8 and becomes U+FFFD.
std::string Utf8FromWide(const std::wstring& wide) {
    std::string out;
    for (size_t i = 0; i < wide.size(); ++i) {
        char32_t cp = static_cast<char16_t>(wide[i]);
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
            wide[i + 1] < 0xE000)
            cp = 0x10000 + ((cp - 0xD800) << 10) + (wide[++i] - 0xDC00);
        AppendUtf8(out, cp);
    }
    return out;
}

#else

// The character of each single byte and each lead/trail pair, built once.
struct CTable {
    // The code point of each byte read alone, or 0 where iconv gives none.
    std::array<char32_t, 256> single{};
    // Indexed by lead << 8 | trail. Every slot starts as U+30FB, so pairs that iconv refuses, and
    // trail bytes outside 0x40 to 0xFC, read as that.
    std::vector<char32_t> pairs = std::vector<char32_t>(0x10000, kNoCharacter);

    CTable() {
        iconv_t cd = iconv_open("UTF-32LE", "CP932");
        // Returns one code point, or 0 in any of these cases: the converter could not be opened,
        // iconv refused the bytes or left some unread, or the output was not exactly one 4-byte
        // UTF-32 unit.
        auto convert = [&](const char* in, size_t size) -> char32_t {
            if (cd == reinterpret_cast<iconv_t>(-1))
                return 0;
            char source[2] = {in[0], size > 1 ? in[1] : '\0'};
            unsigned char target[8];
            char* src = source;
            char* dst = reinterpret_cast<char*>(target);
            size_t left = size, room = sizeof target;
            // Resets the conversion state, so that a failed earlier call cannot affect this one.
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            if (iconv(cd, &src, &left, &dst, &room) == static_cast<size_t>(-1) || left != 0 ||
                room != sizeof target - 4)
                return 0;
            // Assembles the little-endian unit. The top byte is widened to 32 bits first, because
            // shifting the promoted int left by 24 could overflow.
            return static_cast<char32_t>(target[0] | target[1] << 8 | target[2] << 16 |
                                         static_cast<std::uint32_t>(target[3]) << 24);
        };
        for (int b = 0; b < 256; ++b) {
            char c = static_cast<char>(b);
            // Bytes below 0x80 map to themselves without iconv.
            single[b] = b < 0x80 ? static_cast<char32_t>(b) : convert(&c, 1);
        }
        // Windows keeps these bytes as characters of their own.
        single[0x80] = 0x80;
        // 0xA0 and 0xFD to 0xFF get private-use code points, which NarrowFromUtf8 turns back into
        // the same bytes.
        single[0xA0] = 0xF8F0;
        single[0xFD] = 0xF8F1;
        single[0xFE] = 0xF8F2;
        single[0xFF] = 0xF8F3;
        for (int lead = 0x81; lead <= 0xFC; ++lead) {
            // Only lead bytes get pairs; for any other byte in this range, every slot stays
            // U+30FB.
            if (!IsLeadByte(static_cast<unsigned char>(lead)))
                continue;
            for (int trail = 0x40; trail <= 0xFC; ++trail) {
                char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
                if (char32_t cp = convert(pair, 2))
                    pairs[lead << 8 | trail] = cp;
            }
        }
        if (cd != reinterpret_cast<iconv_t>(-1))
            iconv_close(cd);
    }
};

// Built on the first call. A function-local static is initialized once even when threads race, so
// iconv walks the table once per process.
const CTable& Table() {
    static const CTable table;
    return table;
}

#endif

}  // namespace

std::string Utf8FromNarrow(std::string_view narrow) {
#ifdef _WIN32
    if (narrow.empty())
        return "";
    // The first call, made with no buffer, returns the number of UTF-16 units needed; the second
    // call fills a buffer of that size.
    int n = MultiByteToWideChar(932, 0, narrow.data(), static_cast<int>(narrow.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(932, 0, narrow.data(), static_cast<int>(narrow.size()), wide.data(), n);
    return Utf8FromWide(wide);
#else
    const CTable& table = Table();
    std::string out;
    out.reserve(narrow.size());
    for (size_t i = 0; i < narrow.size(); ++i) {
        auto c = static_cast<unsigned char>(narrow[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (IsLeadByte(c)) {
            // A lead byte at the end, or before a NUL, gives U+30FB, and the NUL is copied as its
            // own byte on the next turn. Otherwise the next byte is consumed as the trail,
            // whatever its value.
            if (i + 1 < narrow.size() && narrow[i + 1] != '\0')
                AppendUtf8(out, table.pairs[c << 8 | static_cast<unsigned char>(narrow[++i])]);
            else
                AppendUtf8(out, kNoCharacter);
        } else {
            // A single byte whose table value is 0 has no character and becomes U+30FB.
            AppendUtf8(out, table.single[c] ? table.single[c] : kNoCharacter);
        }
    }
    return out;
#endif
}

std::string Utf8FromUtf16(std::string_view bytes, bool bigEndian) {
    auto unit = [&](size_t i) -> char32_t {
        auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
        return bigEndian ? (a << 8 | b) : (b << 8 | a);
    };
    std::string out;
    out.reserve(bytes.size() / 2);
    // An odd last byte fails i + 1 < size and is dropped. Little-endian 3D D8 00 DE gives U+1F600.
    // A high surrogate without a following low one is kept as it is, and AppendUtf8 replaces it.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        char32_t cp = unit(i);
        if (cp >= 0xD800 && cp < 0xDC00 && i + 3 < bytes.size()) {
            char32_t low = unit(i + 2);
            if (low >= 0xDC00 && low < 0xE000) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        AppendUtf8(out, cp);
    }
    return out;
}

std::string Utf8Checked(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    // Each decode-and-encode round leaves valid UTF-8 unchanged and writes U+FFFD for each refused
    // sequence.
    for (size_t pos = 0; pos < utf8.size();) AppendUtf8(out, NextUtf8(utf8, pos));
    return out;
}

std::string NarrowFromUtf8(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
#ifdef _WIN32
    std::wstring wide;
    for (size_t pos = 0; pos < utf8.size();) {
        char32_t cp = NextUtf8(utf8, pos);
        // Code points past U+FFFF are split into a surrogate pair for WideCharToMultiByte; U+1F600
        // gives D83D DE00.
        if (cp >= 0x10000) {
            wide += static_cast<wchar_t>(0xD800 + ((cp - 0x10000) >> 10));
            wide += static_cast<wchar_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            wide += static_cast<wchar_t>(cp);
        }
    }
    if (wide.empty())
        return out;
    int n = WideCharToMultiByte(932, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                nullptr, nullptr);
    out.resize(static_cast<size_t>(n));
    WideCharToMultiByte(932, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr,
                        nullptr);
#else
    // All calls share one converter. The mutex serializes its use because iconv keeps state in it,
    // and that state is reset before each character.
    static std::mutex mutex;
    static iconv_t cd = iconv_open("CP932", "UTF-32LE");
    std::lock_guard<std::mutex> lock(mutex);
    for (size_t pos = 0; pos < utf8.size();) {
        char32_t cp = NextUtf8(utf8, pos);
        if (cp < 0x80) {
            out += static_cast<char>(cp);
            continue;
        }
        // The reverse of CTable's fixed single bytes. U+0080 gives 0x80 and U+F8F0 gives 0xA0;
        // U+F8F1 to U+F8F3 give 0xFD to 0xFF, since 0xF8F3 - 0xF8F1 + 0xFD = 0xFF.
        if (cp == 0x80 || (cp >= 0xF8F0 && cp <= 0xF8F3)) {
            out += static_cast<char>(cp == 0x80 ? 0x80 : cp == 0xF8F0 ? 0xA0 : cp - 0xF8F1 + 0xFD);
            continue;
        }
        // The code point as one UTF-32LE unit. The fourth byte is 0 because NextUtf8 returns
        // nothing above U+10FFFF.
        unsigned char source[4] = {static_cast<unsigned char>(cp),
                                   static_cast<unsigned char>(cp >> 8),
                                   static_cast<unsigned char>(cp >> 16), 0};
        char target[4];
        char* src = reinterpret_cast<char*>(source);
        char* dst = target;
        size_t left = 4, room = sizeof target;
        bool ok = cd != reinterpret_cast<iconv_t>(-1);
        if (ok) {
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            ok = iconv(cd, &src, &left, &dst, &room) != static_cast<size_t>(-1) && left == 0;
        }
        // Output is appended only when the whole unit converted. Anything else, including a
        // converter that could not be opened, gives '?'.
        if (ok)
            out.append(target, sizeof target - room);
        else
            out += '?';
    }
#endif
    return out;
}

// Writes UTF-16LE, low byte first, with no byte order mark. Past U+FFFF it writes a pair: for
// U+1F600, 0x1F600 - 0x10000 = 0xF600 gives 0xD800 + 0x3D and 0xDC00 + 0x200.
std::string Utf16FromUtf8(std::string_view utf8) {
    std::string out;
    auto put = [&](char32_t u) {
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>(u >> 8);
    };
    for (size_t pos = 0; pos < utf8.size();) {
        char32_t cp = NextUtf8(utf8, pos);
        if (cp >= 0x10000) {
            put(0xD800 + ((cp - 0x10000) >> 10));
            put(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            put(cp);
        }
    }
    return out;
}

}  // namespace Platform
