// Private-profile (INI) files, read and written with the Windows semantics.
#include <algorithm>

#include "tests/Platform/Contract/PlatformFixture.h"

using namespace Platform;

namespace {

// Holds 511 characters, so with its NUL it fills a 512-byte buffer exactly and the read must not
// cut it.
const std::string k511(511, 'x');
// Holds 2000 characters, more than a 512-byte buffer takes, so a read into one is cut to 511; the
// 4096-byte read in ProfileWriteThenReadBack gets all 2000.
const std::string k2000(2000, 'y');

// Mixes CR LF and LF line ends, a comment line, blanks around names and values, and a quoted
// value. IMPORT_ERR_PATH is given twice in different case, and [log_settings] is repeated after
// [LOG_TYPES]. The cases expect the first section and the first key of a name to win.
const std::string kFile =
    "; comment line\r\n"
    "[Log_Settings]\r\n"
    "  Import_Backup_Path =  D:\\Backup  \r\n"
    "IMPORT_ERR_PATH=\"  quoted value  \"\r\n"
    ";IMPORT_SKIP=commented\r\n"
    "import_err_path=second wins not\r\n"
    "EMPTY=\r\n"
    "[LOG_TYPES]\n"
    "LOG_TYPE1=FileLogFile\n"
    "LONG511=" +
    k511 + "\nLONG2000=" + k2000 +
    "\n"
    "[log_settings]\n"
    "LATE=in a repeated section\n";

// One GetString call and its answer. expected is the text before the NUL, and its length is the
// count that must come back.
struct ProfileCase {
    const char* name;
    const char* section;
    const char* key;
    const char* defaultValue;
    // Both the length of the buffer made for the call and the size passed to GetString.
    std::uint32_t size;
    std::string expected;
    // When set, the read goes to absent.ini, which is never put, so only the default can come
    // back.
    bool missingFile = false;
};

// Example of a cut: LONG2000 into a 512-byte buffer leaves room for 511 characters plus the NUL,
// so 511 'y' and a count of 511. The second IMPORT_ERR_PATH line and the LATE key in the repeated
// section are never answered.
const ProfileCase kCases[] = {
    {"case-insensitive section and key, trimmed", "LOG_SETTINGS", "IMPORT_BACKUP_PATH", nullptr,
     1024, "D:\\Backup"},
    {"quotes removed, inside kept", "log_settings", "import_err_path", nullptr, 1024,
     "  quoted value  "},
    {"comment line is no key", "LOG_SETTINGS", "IMPORT_SKIP", "dflt", 1024, "dflt"},
    {"empty value", "LOG_SETTINGS", "EMPTY", "dflt", 1024, ""},
    {"LF line ends", "LOG_TYPES", "LOG_TYPE1", nullptr, 1024, "FileLogFile"},
    {"missing key gives default", "LOG_TYPES", "LOG_TYPE2", "none", 1024, "none"},
    {"missing key with null default", "LOG_TYPES", "LOG_TYPE2", nullptr, 1024, ""},
    {"missing section", "PRODUCT_INFO", "PRODUCT_INSTALLPATH", "d", 1024, "d"},
    {"only the first of repeated sections", "LOG_SETTINGS", "LATE", "d", 1024, "d"},
    {"511 characters fit 512", "LOG_TYPES", "LONG511", nullptr, 512, k511},
    {"2000 characters cut to size - 1", "LOG_TYPES", "LONG2000", nullptr, 512,
     std::string(511, 'y')},
    {"missing file", "LOG_TYPES", "LOG_TYPE1", "d", 1024, "d", true},
};

// Every case reads the same file, put once before the loop.
TEST_P(PlatformContract, ProfileReads) {
    Fixture().PutFile(P("KFSettings.ini"), kFile);
    for (const ProfileCase& c : kCases) {
        SCOPED_TRACE(c.name);
        std::string path = P(c.missingFile ? "absent.ini" : "KFSettings.ini");
        // The 0x55 filler means that if the read writes no NUL, c_str() runs on through filler
        // bytes and the comparison fails.
        std::string buffer(c.size, '\x55');
        std::uint32_t n =
            Get().profile.GetString(c.section, c.key, c.defaultValue, buffer.data(), c.size, path);
        // The count excludes the NUL, so it equals the length of the expected text.
        EXPECT_EQ(c.expected.size(), n);
        // c_str() stops at the first NUL the read wrote, so only the answered text is compared.
        EXPECT_EQ(c.expected, std::string(buffer.c_str()));
    }
}

// A file as an editor saves it, and Windows' answer for it: the bytes the
// buffer holds up to the NUL after the count, and the count.
// The buffer starts filled with 0x55, so a byte the read leaves shows.
struct EncodedCase {
    // Names the case in the failure trace.
    const char* name;
    // Raw file bytes as saved, byte order mark included where the case has one.
    std::string file;
    // A null section asks for the list of section names. A null key with a section asks for that
    // section's key names.
    const char* section;
    const char* key;
    const char* defaultValue;
    // Buffer length. Cut cases use small sizes to show where whole characters stop.
    std::uint32_t size;
    // Ends with the NUL written after the count. Lists end with the extra closing NUL.
    std::string expected;
};

// UTF-16 text with its byte order mark, little-endian unless told.
std::string Utf16(const std::u16string& text, bool bigEndian = false) {
    // The byte order mark comes first: FF FE for little-endian, FE FF for big-endian.
    std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char16_t c : text) {
        // Each UTF-16 code unit is split into its two bytes with no surrogate checks, so a lone
        // surrogate passes through as written.
        char low = static_cast<char>(c & 0xFF), high = static_cast<char>(c >> 8);
        // Example: u'A' (0x0041) gives 41 00 little-endian and 00 41 big-endian.
        out += bigEndian ? high : low;
        out += bigEndian ? low : high;
    }
    return out;
}

// Keeps embedded NULs, which a plain C-string constructor would stop at: Bytes("a\0", 2) is two
// bytes long.
std::string Bytes(const char* text, size_t size) {
    return std::string(text, size);
}

// データ in code page 932, and in UTF-8.
#define DATA_932 "\x83\x66\x81\x5B\x83\x5E"
#define DATA_UTF8 "\xE3\x83\x87\xE3\x83\xBC\xE3\x82\xBF"

// Example of a cut: with size 4, room is 3 bytes. One double-byte character takes 2, and the next
// would need 2 more, so byte 3 keeps 0x55, the NUL goes in the last byte, and the count is 3.
const EncodedCase kEncoded[] = {
    // Byte order marks.
    {"UTF-8 mark skipped", "\xEF\xBB\xBF[LOG_SETTINGS]\r\nIMPORT_BACKUP_PATH=D:\\Backup\\\r\n",
     "LOG_SETTINGS", "IMPORT_BACKUP_PATH", nullptr, 512, Bytes("D:\\Backup\\\0", 11)},
    {"UTF-8 text answered in the code page", "\xEF\xBB\xBF[S]\r\nK=" DATA_UTF8 "\r\n", "S", "K",
     nullptr, 512, Bytes(DATA_932 "\0", 7)},
    {"UTF-8 byte that is no character",
     "\xEF\xBB\xBF[S]\r\nK=a\xFF"
     "b\r\n",
     "S", "K", nullptr, 512, Bytes("a?b\0", 4)},
    {"UTF-8 without a mark is code page text", "[S]\r\nK=" DATA_UTF8 "\r\n", "S", "K", nullptr, 512,
     Bytes("\xE3\x83\x81\x45\x81\x45\xE3\x82\xBF\0", 10)},
    {"UTF-16LE answered in the code page",
     Utf16(u"[LOG_SETTINGS]\r\nIMPORT_BACKUP_PATH=D:\\\u30D0\u30C3\u30AF\u30A2\u30C3\u30D7\\\r\n"),
     "LOG_SETTINGS", "IMPORT_BACKUP_PATH", nullptr, 512,
     Bytes("D:\\\x83\x6F\x83\x62\x83\x4E\x83\x41\x83\x62\x83\x76\\\0", 17)},
    {"UTF-16LE section asked in the code page", Utf16(u"[\u30C7\u30FC\u30BF]\r\nK=v\r\n"), DATA_932,
     "K", nullptr, 512, Bytes("v\0", 2)},
    {"UTF-16LE character without a code page form", Utf16(u"[S]\r\nK=\u20AC\r\n"), "S", "K",
     nullptr, 512, Bytes("?\0", 2)},
    {"UTF-16LE lone surrogate",
     Utf16(u"[S]\r\nK=a\xD800"
           u"b\r\n"),
     "S", "K", nullptr, 512, Bytes("a?b\0", 4)},
    {"UTF-16LE comment line", Utf16(u"[S]\r\n;K=c\r\nK=v\r\n"), "S", "K", nullptr, 512,
     Bytes("v\0", 2)},
    {"UTF-16LE value ends at NUL", Utf16(std::u16string(u"[S]\r\nK=a\0b\r\n", 12)), "S", "K",
     nullptr, 512, Bytes("a\0", 2)},
    {"UTF-16BE", Utf16(u"[S]\r\nK=v\r\n", true), "S", "K", "dflt", 512, Bytes("v\0", 2)},
    {"UTF-16 without a mark is not read", Utf16(u"[S]\r\nK=v\r\n").substr(2), "S", "K", "dflt", 512,
     Bytes("dflt\0", 5)},
    {"UTF-16LE section list", Utf16(u"[A]\r\n[\u30C7]\r\n"), nullptr, nullptr, nullptr, 512,
     Bytes("A\0\x83\x66\0\0", 6)},

    // Line ends.
    {"CR-only file", "[S]\rA=1\rK=v\r[T]\rK=t\r", "S", "K", nullptr, 512, Bytes("v\0", 2)},
    {"CR-only file, second section", "[S]\rA=1\rK=v\r[T]\rK=t\r", "T", "K", nullptr, 512,
     Bytes("t\0", 2)},
    {"CR-only key list", "[S]\rA=1\rB=2\r", "S", nullptr, nullptr, 512, Bytes("A\0B\0\0", 5)},
    {"lone CR inside CR LF ends the line", "[S]\r\nA=1\rK=v\r\n", "S", "A", nullptr, 512,
     Bytes("1\0", 2)},
    {"key after a lone CR", "[S]\r\nA=1\rK=v\r\n", "S", "K", nullptr, 512, Bytes("v\0", 2)},

    // NUL bytes.
    {"value ends at NUL", Bytes("[S]\r\nK=ab\0cd\r\nL=x\r\n", 19), "S", "K", nullptr, 512,
     Bytes("ab\0", 3)},
    {"line after a NUL", Bytes("[S]\r\nK=ab\0cd\r\nL=x\r\n", 19), "S", "L", nullptr, 512,
     Bytes("x\0", 2)},
    {"key name ends at NUL", Bytes("[S]\r\nK\0Z=v\r\n", 11), "S", "K", "dflt", 512,
     Bytes("v\0", 2)},

    // Section headers.
    {"[B without ] keeps its keys in the section before", "[A]\r\nK1=a\r\n[B\r\nK2=b\r\n", "A",
     "K2", "dflt", 512, Bytes("b\0", 2)},
    {"[B without ] is no section", "[A]\r\nK1=a\r\n[B\r\nK2=b\r\n", "B", "K2", "dflt", 512,
     Bytes("dflt\0", 5)},
    {"text after ] ignored", "[C] x\r\nK=c\r\n", "C", "K", "dflt", 512, Bytes("c\0", 2)},
    {"trail byte 0x5D inside a section name", "[\x83\x5D]\r\nK=v\r\n", "\x83\x5D", "K", "dflt", 512,
     Bytes("v\0", 2)},
    {"trail byte 0x5D does not close the name", "[\x83\x5D]\r\nK=v\r\n", "\x83", "K", "dflt", 512,
     Bytes("dflt\0", 5)},

    // Blanks: tab to CR, space and Ctrl-Z, nothing else.
    {"vertical tab trimmed", "[S]\r\nK=\x0Bv\x0B\r\n", "S", "K", nullptr, 512, Bytes("v\0", 2)},
    {"form feed trimmed", "[S]\r\nK=\x0Cv\x0C\r\n", "S", "K", nullptr, 512, Bytes("v\0", 2)},
    {"Ctrl-Z trimmed", "[S]\r\nK=\x1Av\x1A\r\n", "S", "K", nullptr, 512, Bytes("v\0", 2)},
    {"Ctrl-Z at the end of the file", "[S]\r\nK=v\x1A", "S", "K", nullptr, 512, Bytes("v\0", 2)},
    {"Ctrl-Z inside a value kept",
     "[S]\r\nK=a\x1A"
     "b\r\n",
     "S", "K", nullptr, 512,
     Bytes("a\x1A"
           "b\0",
           4)},
    {"key name trimmed", "[S]\r\n\x0B K\x1A\x0C=v\r\n", "S", "K", nullptr, 512, Bytes("v\0", 2)},
    {"section name trimmed", "\x0B[\x1A S \x0C]\r\nK=v\r\n", "S", "K", "dflt", 512,
     Bytes("v\0", 2)},
    {"blanks outside quotes trimmed, inside kept", "[S]\r\nK=\x0B\" v \"\x0B\r\n", "S", "K",
     nullptr, 512, Bytes(" v \0", 4)},
    {"ideographic space kept", "[S]\r\nK=\x81\x40v\x81\x40\r\n", "S", "K", nullptr, 512,
     Bytes("\x81\x40v\x81\x40\0", 6)},
    {"0xA0 kept", "[S]\r\nK=\xA0v\xA0\r\n", "S", "K", nullptr, 512, Bytes("\xA0v\xA0\0", 4)},
    {"0x1C to 0x1F kept", "[S]\r\nK=\x1C\x1D\x1E\x1Fv\x1F\r\n", "S", "K", nullptr, 512,
     Bytes("\x1C\x1D\x1E\x1Fv\x1F\0", 7)},

    // Double-byte characters.
    {"trail byte 0x5C at the end of a value", "[S]\r\nK=\x95\x5C\r\n", "S", "K", nullptr, 512,
     Bytes("\x95\x5C\0", 3)},
    {"double-byte key", "[S]\r\n" DATA_932 "=v\r\n", "S", DATA_932, "dflt", 512, Bytes("v\0", 2)},
    {"letter case of a trail byte counts", "[S]\r\n\x83\x41=v\r\n", "S", "\x83\x61", "dflt", 512,
     Bytes("dflt\0", 5)},
    {"full-width letters keep their case", "[S]\r\n\x82\x60=v\r\n", "S", "\x82\x81", "dflt", 512,
     Bytes("dflt\0", 5)},
    {"lead byte before CR", "[S]\r\nK=\x83\r\n", "S", "K", nullptr, 512, Bytes("\x81\x45\0", 3)},
    {"lead byte at the end of the file", "[S]\r\nK=a\x81", "S", "K", nullptr, 512,
     Bytes("a\x81\x45\0", 4)},
    {"lead byte before NUL", Bytes("[S]\r\nK=a\x83\0b\r\n", 14), "S", "K", nullptr, 512,
     Bytes("a\x81\x45\0", 4)},
    {"pair that is no character", "[S]\r\nK=\x85v\r\n", "S", "K", nullptr, 512,
     Bytes("\x81\x45\0", 3)},
    {"single bytes 0x80 and 0xFD kept", "[S]\r\nK=\x80\xFD\r\n", "S", "K", nullptr, 512,
     Bytes("\x80\xFD\0", 3)},

    // Cuts: whole characters within size - 1, the NUL in the last byte.
    {"ASCII cut", "[S]\r\nK=abcdef\r\n", "S", "K", nullptr, 4, Bytes("abc\0", 4)},
    {"cut before a double-byte character", "[S]\r\nK=" DATA_932 "\r\n", "S", "K", nullptr, 4,
     Bytes("\x83\x66\x55\0", 4)},
    {"cut after a double-byte character", "[S]\r\nK=" DATA_932 "\r\n", "S", "K", nullptr, 5,
     Bytes("\x83\x66\x81\x5B\0", 5)},
    {"UTF-16LE cut", Utf16(u"[S]\r\nK=\u30C7\u30FC\u30BF\r\n"), "S", "K", nullptr, 4,
     Bytes("\x83\x66\x55\0", 4)},

    // Defaults.
    {"default cut", "", "S", "K", "\x83\x66\x81\x5B", 4, Bytes("\x83\x66\x55\0", 4)},
    {"default loses trailing spaces only", "[S]\r\n", "S", "K", "ab \t ", 512, Bytes("ab \t\0", 5)},
    {"default read as code page text", "[S]\r\n", "S", "K", "\x83\r", 512, Bytes("\x81\x45\0", 3)},
};

// Checks the exact bytes written, leftover filler included, and the count for each saved file.
TEST_P(PlatformContract, ProfileReadsFilesAsWindowsDoes) {
    int index = 0;
    for (const EncodedCase& c : kEncoded) {
        SCOPED_TRACE(c.name);
        // A file of its own: Windows keeps recently read files.
        std::string path = P("encoded" + std::to_string(++index) + ".ini");
        // PutFile backdates the file a minute, so the read does not see it as still being written.
        Fixture().PutFile(path, c.file);
        // Fills the buffer with 0x55 so bytes the read leaves untouched stay visible.
        std::string buffer(c.size, '\x55');
        std::uint32_t n =
            Get().profile.GetString(c.section, c.key, c.defaultValue, buffer.data(), c.size, path);
        // Compares through the NUL that follows the count, but never past the buffer. For the
        // UTF-16LE section list the count is 5, so 6 bytes are compared, both closing NULs
        // included.
        EXPECT_EQ(c.expected, buffer.substr(0, std::min<size_t>(c.size, n + 1)));
        // The expected bytes include the NUL that the count leaves out, hence the minus one.
        EXPECT_EQ(c.expected.size() - 1, n);
    }
}

// With both names null, the read lists sections. With only the key null, it lists that section's
// keys.
TEST_P(PlatformContract, ProfileListsSectionsAndKeys) {
    Fixture().PutFile(P("a.ini"), kFile);
    char buffer[256];
    // Section names come back as written, each NUL-ended, with a final extra NUL. The repeated
    // section is listed a second time.
    std::uint32_t n = Get().profile.GetString(nullptr, nullptr, nullptr, buffer, 256, P("a.ini"));
    // 37 bytes in all, and the count of 36 leaves out the last NUL, so the string is built from n
    // + 1 bytes.
    EXPECT_EQ(std::string("Log_Settings\0LOG_TYPES\0log_settings\0\0", 37),
              std::string(buffer, n + 1));
    // The section is found whatever its letter case, and keys come in file order.
    n = Get().profile.GetString("log_types", nullptr, nullptr, buffer, 256, P("a.ini"));
    EXPECT_EQ(std::string("LOG_TYPE1\0LONG511\0LONG2000\0\0", 28), std::string(buffer, n + 1));
}

// Writes to an existing file, then reads back through the same interface.
TEST_P(PlatformContract, ProfileWriteThenReadBack) {
    std::string path = P("w.ini");
    Fixture().PutFile(path, kFile);
    IProfile& profile = Get().profile;
    // Replaces the value of an existing key.
    ASSERT_TRUE(profile.WriteString("LOG_TYPES", "LOG_TYPE1", "Renamed", path));
    // Adds a key to a section that exists.
    ASSERT_TRUE(profile.WriteString("LOG_TYPES", "LOG_TYPE2", "Added", path));
    // Adds a section the file did not have.
    ASSERT_TRUE(profile.WriteString("NEW", "K", "V", path));
    // A null value removes the key, so the later read gets the default.
    ASSERT_TRUE(profile.WriteString("LOG_SETTINGS", "EMPTY", nullptr, path));
    char buffer[64];
    auto read = [&](const char* s, const char* k) {
        // The count is ignored here. "absent" comes back whenever the section or key is missing.
        profile.GetString(s, k, "absent", buffer, sizeof buffer, path);
        return std::string(buffer);
    };
    EXPECT_EQ("Renamed", read("LOG_TYPES", "LOG_TYPE1"));
    EXPECT_EQ("Added", read("LOG_TYPES", "LOG_TYPE2"));
    EXPECT_EQ("V", read("NEW", "K"));
    EXPECT_EQ("absent", read("LOG_SETTINGS", "EMPTY"));
    // A key untouched by the writes keeps its trimmed value after the file is rewritten.
    EXPECT_EQ("D:\\Backup", read("LOG_SETTINGS", "IMPORT_BACKUP_PATH"));
    std::string big(4096, ' ');
    // The 2000-character line comes back whole through the large buffer, so rewriting kept long
    // lines intact.
    EXPECT_EQ(k2000.size(), static_cast<size_t>(profile.GetString("LOG_TYPES", "LONG2000", "",
                                                                  big.data(), 4096, path)));
    // A file that did not exist is made.
    ASSERT_TRUE(profile.WriteString("S", "K", "made", P("new.ini")));
    // The key written to the new file must read back from that file.
    profile.GetString("S", "K", "absent", buffer, sizeof buffer, P("new.ini"));
    EXPECT_EQ("made", std::string(buffer));
}

}  // namespace
