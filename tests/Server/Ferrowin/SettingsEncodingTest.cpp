// Settings as Windows tools write them, read by the real program: regedit's
// own export (UTF-16LE, "InstallPath" as hex(2) bytes of UTF-16LE text), and
// KFSettings.ini as editors save it. Each must lead the program to the backup
// folder; a file that falls back to "no backup folder" is deleted instead.
#include <cstdio>
#include <string>

#include "tests/Server/Ferrowin/ProgramFixture.h"

namespace {

constexpr LogKind kFileLog = 0;

std::string Utf16Le(const std::string& ascii) {
    std::string out;
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

// `text` as regedit writes an export: UTF-16LE after a byte order mark.
std::string AsRegeditExport(const std::string& text) {
    return "\xFF\xFE" + Utf16Le(text);
}

// "hex(2):" data of `text`: its UTF-16LE bytes with a closing NUL.
std::string ExpandString(const std::string& text) {
    std::string units = Utf16Le(text) + std::string(2, '\0'), out = "hex(2):";
    char byte[4];
    for (size_t i = 0; i < units.size(); ++i) {
        std::snprintf(byte, sizeof byte, "%02x", static_cast<unsigned char>(units[i]));
        out += (i ? "," : "") + std::string(byte);
    }
    return out;
}

struct SettingsCase {
    const char* name;
    bool regeditExport;                           // the registry as regedit exports it
    std::string (*settings)(const std::string&);  // KFSettings.ini from CR LF text
};

const SettingsCase kCases[] = {
    {"UTF-16LE export, InstallPath as hex(2)", true, [](const std::string& s) { return s; }},
    {"KFSettings.ini with a UTF-8 byte order mark", false,
     [](const std::string& s) { return "\xEF\xBB\xBF" + s; }},
    {"KFSettings.ini as UTF-16LE", false,
     [](const std::string& s) { return "\xFF\xFE" + Utf16Le(s); }},
    {"KFSettings.ini with CR-only line ends", false,
     [](const std::string& s) {
         std::string out;
         for (char c : s)
             if (c != '\n')
                 out += c;
         return out;
     }},
};

void PrintTo(const SettingsCase& c, std::ostream* os) {
    *os << c.name;
}

class SettingsEncoding : public ProgramFixture, public ::testing::WithParamInterface<SettingsCase> {
protected:
    void SetUp() override {
        ProgramFixture::SetUp();
        std::filesystem::create_directories(Backup());
        std::filesystem::create_directories(Errors());
    }
};

TEST_P(SettingsEncoding, LoadedFilesGoToTheBackupFolder) {
    const SettingsCase& c = GetParam();
    if (c.regeditExport) {
        std::string registry = EmbeddedRegistry();
        std::string plain = "\"InstallPath\"=\"" + Install() + "\"";
        ASSERT_NE(std::string::npos, registry.find(plain));
        registry.replace(registry.find(plain), plain.size(),
                         "\"InstallPath\"=" + ExpandString(Install()));
        WriteRegistry(AsRegeditExport(registry));
    }
    WriteFile(Install() + "Setting/KFSettings.ini",
              c.settings("[LOG_SETTINGS]\r\nIMPORT_BACKUP_PATH=" + Backup() +
                         "\r\nIMPORT_ERR_PATH=" + Errors() + "\r\n"));
    PutLog(kFileLog, "FileLogFile_1.csv", 5);
    PutLog(kFileLog, "FileLogFile_2.csv", 5);

    ProgramResult result = RunProgram(In());
    EXPECT_EQ(1, result.code) << result.errors;
    EXPECT_EQ(10, Rows(kFileLog));
    EXPECT_TRUE(Exists(Backup() + "FileLogFile_1.csv"));
    EXPECT_TRUE(Exists(Backup() + "FileLogFile_2.csv"));
    EXPECT_FALSE(Exists(In() + "FileLogFile_1.csv"));
    EXPECT_EQ(std::vector<std::string>{}, EventIds());
}

INSTANTIATE_TEST_SUITE_P(Forms, SettingsEncoding, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SettingsCase>& info) {
                             return std::to_string(info.index);
                         });

class RegistryDeletion : public ProgramFixture {};

// A later `"DSNName"=-` takes back the value defined before it, as regedit's
// import would: the program reports that the value cannot be read.
TEST_F(RegistryDeletion, DsnNameDeletedByALaterLineIsReported) {
    SetFolders(Backup(), Errors());
    WriteRegistry(EmbeddedRegistry() +
                  "\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorel\\Kestrafold]\r\n\"DSNName\"=-\r\n");
    PutLog(kFileLog, "FileLogFile_1.csv", 5);

    RunProgram(In());
    // 010114, then the open of the empty connection string fails (010201).
    EXPECT_EQ((std::vector<std::string>{"10114", "10201"}), EventIds());
    EXPECT_TRUE(Exists(In() + "FileLogFile_1.csv"));
}

}  // namespace
