// Registry: values of HKEY_LOCAL_MACHINE read and written with the Win32
// calls' statuses.
#include "tests/Platform/Contract/PlatformFixture.h"

using namespace Platform;

namespace {

// A narrow export with the version 5.00 header. It covers escaped backslashes and quotes, a dword,
// a hex value continued with a trailing backslash, a default value written as @, and two keys
// where one is a subkey of the other.
const char kV5[] =
    "Windows Registry Editor Version 5.00\r\n"
    "\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorel\\Kestrafold\\DBManager]\r\n"
    "\"InstallPath\"=\"C:\\\\Program Files\\\\Kestrafold\\\\\"\r\n"
    "\"Quoted\"=\"say \\\"hi\\\"\"\r\n"
    "\"LOG_WRITEMAXERROR\"=dword:0000000a\r\n"
    "\"Blob\"=hex:01,02,\\\r\n"
    "  03\r\n"
    "@=\"default value\"\r\n"
    "\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorel\\Kestrafold]\r\n"
    "\"DSNName\"=\"Provider=Embedded;Data Source=/var/lib/x.db\"\r\n";

// Subkey of kProduct. Values of each key are found only through its own handle.
constexpr char kDbManager[] = "SOFTWARE\\Zorel\\Kestrafold\\DBManager";
constexpr char kProduct[] = "SOFTWARE\\Zorel\\Kestrafold";

// One OpenKey and QueryValue pair. A failing open ends the case with its status.
struct QueryCase {
    const char* name;
    const char* key;
    const char* value;
    // Passed in as the buffer size. The query replaces it with the bytes written, or the bytes
    // needed.
    std::uint32_t bufferSize;
    Status status;
    std::uint32_t type;
    std::string data;  // expected bytes (REG_SZ with its NUL)
};

// Example: dword:0000000a comes back as the four little-endian bytes 0a 00 00 00. InstallPath
// needs 28 characters plus the NUL, 29 bytes, so a 10-byte buffer gets kMoreData and 29 back. The
// missing key fails at OpenKey, the missing value at QueryValue.
const QueryCase kQueries[] = {
    {"string with escaped backslashes", kDbManager, "InstallPath", 1024, kSuccess, kRegSz,
     std::string("C:\\Program Files\\Kestrafold\\\0", 29)},
    {"escaped quotes", kDbManager, "Quoted", 1024, kSuccess, kRegSz,
     std::string("say \"hi\"\0", 9)},
    {"dword", kDbManager, "LOG_WRITEMAXERROR", 4, kSuccess, kRegDword,
     std::string("\x0a\0\0\0", 4)},
    {"binary over a continuation line", kDbManager, "Blob", 16, kSuccess, kRegBinary,
     std::string("\x01\x02\x03", 3)},
    {"names in any letter case", "software\\ZOREL\\kestrafold\\dbmanager", "installpath", 1024,
     kSuccess, kRegSz, std::string("C:\\Program Files\\Kestrafold\\\0", 29)},
    {"default value", kDbManager, "", 1024, kSuccess, kRegSz, std::string("default value\0", 14)},
    {"second key", kProduct, "DSNName", 1024, kSuccess, kRegSz,
     std::string("Provider=Embedded;Data Source=/var/lib/x.db\0", 44)},
    {"missing key", "SOFTWARE\\Zorel\\Nothing", "DSNName", 1024, kFileNotFound, 0, ""},
    {"missing value", kProduct, "DBPWD", 1024, kFileNotFound, 0, ""},
    {"buffer too small", kDbManager, "InstallPath", 10, kMoreData, kRegSz, ""},
};

// Loads kV5 once, then runs every query case against it.
TEST_P(PlatformContract, RegistryQueries) {
    // Replaces all registry content, so no value survives from an earlier test.
    Fixture().SetRegistryText(kV5);
    IRegistry& registry = Get().registry;
    for (const QueryCase& c : kQueries) {
        SCOPED_TRACE(c.name);
        RegKey key = 0;
        // A read-only open is enough for queries.
        Status open = registry.OpenKey(kHKeyLocalMachine, c.key, kKeyRead, &key);
        // No handle exists after a failed open, so there is nothing to query or close.
        if (open != kSuccess) {
            EXPECT_EQ(c.status, open);
            continue;
        }
        // The 0x55 filler shows any byte the query writes beyond the data.
        std::string buffer(c.bufferSize, '\x55');
        // size must start at the buffer capacity because the query reads it as input.
        std::uint32_t type = 0, size = c.bufferSize;
        EXPECT_EQ(c.status, registry.QueryValue(key, c.value, &type, buffer.data(), &size));
        if (c.status == kSuccess) {
            EXPECT_EQ(c.type, type);
            // Only the bytes the query reports as written are compared.
            EXPECT_EQ(c.data, buffer.substr(0, size));
        }
        if (c.status == kMoreData) {
            EXPECT_EQ(29u, size);  // the size needed comes back
        }
        // Every handle that opened is closed, including after a failed query.
        EXPECT_EQ(kSuccess, registry.CloseKey(key));
    }
}

// An export as regedit imports it, and the narrow query's answer: the open
// status, then the query's status, type, size and bytes.
struct ImportCase {
    // Names the case in the failure trace.
    const char* name;
    // The whole registry text loaded for this case.
    std::string file;
    const char* key;
    const char* value;
    std::uint32_t bufferSize;
    // Expected OpenKey status. When not kSuccess, the fields after it are unused and left zero.
    Status open;
    Status status;
    // A raw type number such as 7 appears where the table has no named constant.
    std::uint32_t type;
    // Bytes the query reports: written on kSuccess, needed on kMoreData.
    std::uint32_t size;
    std::string data;
};

// A version 5.00 export as regedit writes it: UTF-16LE with its mark.
std::string Export5(const std::u16string& body) {
    // A blank line after the header, as in the other builders.
    std::u16string text = u"Windows Registry Editor Version 5.00\r\n\r\n" + body;
    std::string out = "\xFF\xFE";
    for (char16_t c : text) {
        // Low byte first, then the high byte of each code unit.
        out += static_cast<char>(c & 0xFF);
        out += static_cast<char>(c >> 8);
    }
    return out;
}
// The same header in narrow text, and a REGEDIT4 export.
std::string Narrow5(const std::string& body) {
    // Same header as Export5 but single-byte text, so the content is read as code page text.
    return "Windows Registry Editor Version 5.00\r\n\r\n" + body;
}
// The older header. Its files are narrow text too.
std::string Regedit4(const std::string& body) {
    return "REGEDIT4\r\n\r\n" + body;
}
// Keeps embedded NULs, which the expected registry data is full of.
std::string Bytes(const char* text, size_t size) {
    return std::string(text, size);
}

// UTF-16 form of the key header, for Export5 bodies.
#define KEY_U u"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorel\\K]\r\n"
// Narrow form of the same header, for Narrow5 and Regedit4 bodies.
#define KEY "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorel\\K]\r\n"
// The leading minus deletes that key and its subkeys at this point in the file.
#define DROP_KEY "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorel\\K]\r\n"
// A child of the key, used to show that deletion reaches subkeys.
#define SUB_KEY "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorel\\K\\Sub]\r\n"
// The path the cases open, matching the key in the headers above.
constexpr char kK[] = "SOFTWARE\\Zorel\\K";
constexpr char kSub[] = "SOFTWARE\\Zorel\\K\\Sub";
// データ in code page 932.
#define DATA_932 "\x83\x66\x81\x5B\x83\x5E"

// Examples: 43,00,3a,00,5c,00,00,00 is UTF-16LE text plus its NUL and answers as 4 narrow bytes.
// With only 43,00,3a the odd byte is dropped, giving 2 bytes. An empty hex(2) gives size 0 with no
// NUL added. hex(0) returns its 4 bytes unchanged. dword:00011170 gives 70 11 01 00. Needing 7
// bytes with 6 given returns kMoreData and size 7.
const ImportCase kImports[] = {
    // String data in hex of a Unicode export is UTF-16LE text.
    {"hex(2) of a UTF-16 export",
     Export5(KEY_U u"\"InstallPath\"=hex(2):43,00,3a,00,5c,00,00,00\r\n"), kK, "InstallPath", 1024,
     kSuccess, kSuccess, kRegExpandSz, 4, Bytes("C:\\\0", 4)},
    {"hex(2) in the code page", Export5(KEY_U u"\"P\"=hex(2):c7,30,fc,30,bf,30,00,00\r\n"), kK, "P",
     1024, kSuccess, kSuccess, kRegExpandSz, 7, Bytes(DATA_932 "\0", 7)},
    {"hex(2) that just fits", Export5(KEY_U u"\"P\"=hex(2):c7,30,fc,30,bf,30,00,00\r\n"), kK, "P",
     7, kSuccess, kSuccess, kRegExpandSz, 7, Bytes(DATA_932 "\0", 7)},
    {"hex(2) one byte short", Export5(KEY_U u"\"P\"=hex(2):c7,30,fc,30,bf,30,00,00\r\n"), kK, "P",
     6, kSuccess, kMoreData, kRegExpandSz, 7, ""},
    {"hex(2) without its NUL gets one", Export5(KEY_U u"\"P\"=hex(2):43,00,3a,00\r\n"), kK, "P",
     1024, kSuccess, kSuccess, kRegExpandSz, 3, Bytes("C:\0", 3)},
    {"hex(2) odd last byte dropped", Export5(KEY_U u"\"P\"=hex(2):43,00,3a\r\n"), kK, "P", 1024,
     kSuccess, kSuccess, kRegExpandSz, 2, Bytes("C\0", 2)},
    {"hex(2) empty", Export5(KEY_U u"\"P\"=hex(2):\r\n"), kK, "P", 1024, kSuccess, kSuccess,
     kRegExpandSz, 0, ""},
    {"hex(2) with a NUL inside", Export5(KEY_U u"\"P\"=hex(2):43,00,00,00,3a,00,00,00\r\n"), kK,
     "P", 1024, kSuccess, kSuccess, kRegExpandSz, 4, Bytes("C\0:\0", 4)},
    {"hex(2) over a continuation line",
     Export5(KEY_U u"\"P\"=hex(2):43,00,3a,00,\\\r\n  5c,00,00,00\r\n"), kK, "P", 1024, kSuccess,
     kSuccess, kRegExpandSz, 4, Bytes("C:\\\0", 4)},
    {"hex(7)", Export5(KEY_U u"\"M\"=hex(7):61,00,00,00,62,00,63,00,00,00,00,00\r\n"), kK, "M",
     1024, kSuccess, kSuccess, 7, 6, Bytes("a\0bc\0\0", 6)},
    {"hex(7) with one closing NUL", Export5(KEY_U u"\"M\"=hex(7):61,00,00,00,62,00,00,00\r\n"), kK,
     "M", 1024, kSuccess, kSuccess, 7, 4, Bytes("a\0b\0", 4)},
    {"hex(7) without a NUL", Export5(KEY_U u"\"M\"=hex(7):61,00\r\n"), kK, "M", 1024, kSuccess,
     kSuccess, 7, 2, Bytes("a\0", 2)},
    {"hex(1)", Export5(KEY_U u"\"S\"=hex(1):61,00,00,00\r\n"), kK, "S", 1024, kSuccess, kSuccess,
     kRegSz, 2, Bytes("a\0", 2)},
    {"hex(0) stays bytes", Export5(KEY_U u"\"S\"=hex(0):61,00,00,00\r\n"), kK, "S", 1024, kSuccess,
     kSuccess, 0, 4, Bytes("a\0\0\0", 4)},
    {"string in the code page", Export5(KEY_U u"\"S\"=\"\u30C7\u30FC\u30BF\"\r\n"), kK, "S", 1024,
     kSuccess, kSuccess, kRegSz, 7, Bytes(DATA_932 "\0", 7)},
    {"string without a code page form", Export5(KEY_U u"\"S\"=\"\u20AC\"\r\n"), kK, "S", 1024,
     kSuccess, kSuccess, kRegSz, 2, Bytes("?\0", 2)},
    {"string one byte short", Export5(KEY_U u"\"S\"=\"abc\"\r\n"), kK, "S", 2, kSuccess, kMoreData,
     kRegSz, 4, ""},
    {"key and value names in the code page",
     Export5(u"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorel\\\u30C7]\r\n\"\u30BF\"=\"v\"\r\n"),
     "SOFTWARE\\Zorel\\\x83\x66", "\x83\x5E", 1024, kSuccess, kSuccess, kRegSz, 2, Bytes("v\0", 2)},
    {"dword", Export5(KEY_U u"\"D\"=dword:00011170\r\n"), kK, "D", 4, kSuccess, kSuccess, kRegDword,
     4, Bytes("\x70\x11\x01\x00", 4)},
    {"CR-only lines", Export5(u"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorel\\K]\r\"S\"=\"v\"\r"), kK, "S",
     1024, kSuccess, kSuccess, kRegSz, 2, Bytes("v\0", 2)},

    // A narrow file is code page text whatever its header; its hex data
    // is narrow already.
    {"REGEDIT4 hex(2)", Regedit4(KEY "\"P\"=hex(2):43,3a,5c,00\r\n"), kK, "P", 1024, kSuccess,
     kSuccess, kRegExpandSz, 4, Bytes("C:\\\0", 4)},
    {"REGEDIT4 hex(2) double-byte", Regedit4(KEY "\"P\"=hex(2):83,66,81,5b,00\r\n"), kK, "P", 1024,
     kSuccess, kSuccess, kRegExpandSz, 5, Bytes("\x83\x66\x81\x5B\0", 5)},
    {"REGEDIT4 hex(2) without its NUL", Regedit4(KEY "\"P\"=hex(2):43,3a\r\n"), kK, "P", 1024,
     kSuccess, kSuccess, kRegExpandSz, 3, Bytes("C:\0", 3)},
    {"REGEDIT4 hex(2) pair that is no character", Regedit4(KEY "\"P\"=hex(2):85,76,00\r\n"), kK,
     "P", 1024, kSuccess, kSuccess, kRegExpandSz, 3, Bytes("\x81\x45\0", 3)},
    {"REGEDIT4 hex(7)", Regedit4(KEY "\"M\"=hex(7):61,00,62,00,00\r\n"), kK, "M", 1024, kSuccess,
     kSuccess, 7, 5, Bytes("a\0b\0\0", 5)},
    {"REGEDIT4 binary stays bytes", Regedit4(KEY "\"B\"=hex:85,76\r\n"), kK, "B", 1024, kSuccess,
     kSuccess, kRegBinary, 2, Bytes("\x85v", 2)},
    {"REGEDIT4 trail byte 0x5C before the quote", Regedit4(KEY "\"S\"=\"\x83\x66\x95\x5C\"\r\n"),
     kK, "S", 1024, kSuccess, kSuccess, kRegSz, 5, Bytes("\x83\x66\x95\x5C\0", 5)},
    {"REGEDIT4 trail byte 0x5C ends a key name",
     Regedit4("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorel\\\x95\x5C]\r\n\"S\"=\"v\"\r\n"),
     "SOFTWARE\\Zorel\\\x95\x5C", "S", 1024, kSuccess, kSuccess, kRegSz, 2, Bytes("v\0", 2)},
    {"REGEDIT4 letter case of a trail byte counts", Regedit4(KEY "\"\x83\x41\"=\"v\"\r\n"), kK,
     "\x83\x61", 1024, kSuccess, kFileNotFound, 0, 0, ""},
    {"version 5.00 narrow hex(2) stays narrow", Narrow5(KEY "\"P\"=hex(2):43,00,3a,00,00,00\r\n"),
     kK, "P", 1024, kSuccess, kSuccess, kRegExpandSz, 6, Bytes("C\0:\0\0\0", 6)},
    {"version 5.00 narrow string", Narrow5(KEY "\"S\"=\"" DATA_932 "\"\r\n"), kK, "S", 1024,
     kSuccess, kSuccess, kRegSz, 7, Bytes(DATA_932 "\0", 7)},
    {"UTF-8 in a narrow file swallows the quote", Narrow5(KEY "\"S\"=\"\xE3\x83\x87\"\r\n"), kK,
     "S", 1024, kSuccess, kFileNotFound, 0, 0, ""},

    // Deletions, as regedit applies them in the order of the file.
    {"=- deletes a value defined before",
     Narrow5(KEY "\"DSNName\"=\"x\"\r\n\"Other\"=\"y\"\r\n\r\n" KEY "\"DSNName\"=-\r\n"), kK,
     "DSNName", 1024, kSuccess, kFileNotFound, 0, 0, ""},
    {"=- leaves the other values",
     Narrow5(KEY "\"DSNName\"=\"x\"\r\n\"Other\"=\"y\"\r\n\r\n" KEY "\"DSNName\"=-\r\n"), kK,
     "Other", 1024, kSuccess, kSuccess, kRegSz, 2, Bytes("y\0", 2)},
    {"=- in any letter case, with blanks", Narrow5(KEY "\"DSNName\"=\"x\"\r\n\"dsnname\" = -\r\n"),
     kK, "DSNName", 1024, kSuccess, kFileNotFound, 0, 0, ""},
    {"a value defined after its deletion", Narrow5(KEY "\"DSNName\"=-\r\n\"DSNName\"=\"z\"\r\n"),
     kK, "DSNName", 1024, kSuccess, kSuccess, kRegSz, 2, Bytes("z\0", 2)},
    {"@=- deletes the default value", Narrow5(KEY "@=\"d\"\r\n@=-\r\n"), kK, "", 1024, kSuccess,
     kFileNotFound, 0, 0, ""},
    {"=- of a value never defined", Narrow5(KEY "\"DSNName\"=-\r\n"), kK, "DSNName", 1024, kSuccess,
     kFileNotFound, 0, 0, ""},
    {"UTF-16 =-", Export5(KEY_U u"\"DSNName\"=\"x\"\r\n\"DSNName\"=-\r\n"), kK, "DSNName", 1024,
     kSuccess, kFileNotFound, 0, 0, ""},
    {"[-key] deletes the key", Narrow5(KEY "\"a\"=\"1\"\r\n" SUB_KEY "\"b\"=\"2\"\r\n" DROP_KEY),
     kK, "a", 1024, kFileNotFound, 0, 0, 0, ""},
    {"[-key] deletes its subkeys",
     Narrow5(KEY "\"a\"=\"1\"\r\n" SUB_KEY "\"b\"=\"2\"\r\n" DROP_KEY), kSub, "b", 1024,
     kFileNotFound, 0, 0, 0, ""},
    {"[-key] in any letter case",
     Narrow5(KEY "\"a\"=\"1\"\r\n[-hkey_local_machine\\software\\zorel\\k]\r\n"), kK, "a", 1024,
     kFileNotFound, 0, 0, 0, ""},
    {"[-key] leaves a key of a longer name",
     Narrow5(
         KEY
         "\"a\"=\"1\"\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorel\\K2]\r\n\"a\"=\"2\"\r\n" DROP_KEY),
     "SOFTWARE\\Zorel\\K2", "a", 1024, kSuccess, kSuccess, kRegSz, 2, Bytes("2\0", 2)},
    {"values after [-key] are not read", Narrow5(KEY "\"a\"=\"1\"\r\n" DROP_KEY "\"c\"=\"3\"\r\n"),
     kK, "c", 1024, kFileNotFound, 0, 0, 0, ""},
    {"a key named again starts empty",
     Narrow5(KEY "\"a\"=\"1\"\r\n\"b\"=\"2\"\r\n" DROP_KEY KEY "\"b\"=\"3\"\r\n"), kK, "a", 1024,
     kSuccess, kFileNotFound, 0, 0, ""},
    {"a key named again holds its new values",
     Narrow5(KEY "\"a\"=\"1\"\r\n\"b\"=\"2\"\r\n" DROP_KEY KEY "\"b\"=\"3\"\r\n"), kK, "b", 1024,
     kSuccess, kSuccess, kRegSz, 2, Bytes("3\0", 2)},
    {"a key named again has no old subkeys", Narrow5(SUB_KEY "\"b\"=\"2\"\r\n" DROP_KEY KEY), kSub,
     "b", 1024, kFileNotFound, 0, 0, 0, ""},
};

// Loads each case's own registry text before opening, so cases do not share state.
TEST_P(PlatformContract, RegistryReadsExportsAsRegeditImports) {
    IRegistry& registry = Get().registry;
    for (const ImportCase& c : kImports) {
        SCOPED_TRACE(c.name);
        Fixture().SetRegistryText(c.file);
        RegKey key = 0;
        // An unexpected open status stops the test, since later checks would need a handle.
        ASSERT_EQ(c.open, registry.OpenKey(kHKeyLocalMachine, c.key, kKeyRead, &key));
        if (c.open != kSuccess)
            continue;
        std::string buffer(c.bufferSize, '\x55');
        std::uint32_t type = 0, size = c.bufferSize;
        // size goes in as the buffer capacity and comes back as the written or needed length.
        EXPECT_EQ(c.status, registry.QueryValue(key, c.value, &type, buffer.data(), &size));
        // Type and size are compared on kSuccess and kMoreData alike. For kFileNotFound rows they
        // are zero and not checked.
        if (c.status != kFileNotFound) {
            EXPECT_EQ(c.type, type);
            EXPECT_EQ(c.size, size);
        }
        if (c.status == kSuccess) {
            // Data is compared only when the query wrote it.
            EXPECT_EQ(c.data, buffer.substr(0, size));
        }
        EXPECT_EQ(kSuccess, registry.CloseKey(key));
    }
}

// Access rights on writes, and whether written values persist for later handles.
TEST_P(PlatformContract, RegistryWritesNeedWriteAccessAndPersist) {
    Fixture().SetRegistryText(kV5);
    IRegistry& registry = Get().registry;

    RegKey readOnly = 0;
    ASSERT_EQ(kSuccess, registry.OpenKey(kHKeyLocalMachine, kProduct, kKeyRead, &readOnly));
    // A handle opened with kKeyRead must refuse writes. The size 3 counts the NUL after "sa".
    EXPECT_EQ(kAccessDenied, registry.SetValue(readOnly, "DBUserID", kRegSz, "sa", 3));
    // The close status is not checked here. Double closing is tested at the end.
    registry.CloseKey(readOnly);

    RegKey key = 0;
    // kKeyAllAccess grants the write rights the earlier handle lacked.
    ASSERT_EQ(kSuccess, registry.OpenKey(kHKeyLocalMachine, kProduct, kKeyAllAccess, &key));
    ASSERT_EQ(kSuccess, registry.SetValue(key, "DBUserID", kRegSz, "sa", 3));
    std::uint32_t seven = 7;
    // A dword is written as the 4 bytes of a uint32_t.
    ASSERT_EQ(kSuccess, registry.SetValue(key, "SQL_SP_TIMEOUT", kRegDword, &seven, 4));
    registry.CloseKey(key);

    // A new handle sees the new values and the old ones.
    ASSERT_EQ(kSuccess, registry.OpenKey(kHKeyLocalMachine, kProduct, kKeyRead, &key));
    char text[16] = {};
    std::uint32_t type = 0, size = sizeof text;
    // The value was written as DBUserID, so this shows lookup ignores letter case.
    EXPECT_EQ(kSuccess, registry.QueryValue(key, "dbuserid", &type, text, &size));
    EXPECT_EQ(std::string("sa\0", 3), std::string(text, size));
    std::uint32_t number = 0;
    // Reset before each query, since the previous call overwrote size with the bytes it wrote.
    size = 4;
    EXPECT_EQ(kSuccess, registry.QueryValue(key, "SQL_SP_TIMEOUT", &type, &number, &size));
    EXPECT_EQ(7u, number);
    EXPECT_EQ(kRegDword, type);
    size = sizeof text;
    // A null buffer asks only for the length. 44 bytes is the 43 characters of the kV5 value plus
    // its NUL, showing older values survived the writes.
    EXPECT_EQ(kSuccess, registry.QueryValue(key, "DSNName", &type, nullptr, &size));
    EXPECT_EQ(44u, size);
    registry.CloseKey(key);
    // The handle was closed just before, so a second close gets kInvalidHandle.
    EXPECT_EQ(kInvalidHandle, registry.CloseKey(key));
}

}  // namespace
