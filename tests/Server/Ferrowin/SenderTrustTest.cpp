// What root trusts that a sender could control: settings and folders that
// would steer root's moves, the instance lock, and the event and metrics
// files that root writes.
#include "tests/Server/Ferrowin/SenderFixture.h"

namespace {

// 5. Settings and folders that the sender controls steered root's moves
// and made folders of its choosing. Each is refused: nothing moves out of
// the input folder, the sender's folder stays empty, no folder is made.
struct SteerSetup {
    uid_t uid;
    gid_t gid;
    std::string install, root;
    std::function<void(const std::string& backup, const std::string& errors)> setFolders;

    // A folder of the sender's, where it wants files to go.
    std::string SenderFolder() const {
        std::string folder = root + "/sender/";
        std::filesystem::create_directories(folder);
        EXPECT_EQ(0, chown(folder.c_str(), uid, gid));
        return folder;
    }
};

struct SteerCase {
    const char* name;
    // Hands part of the installation to the sender; returns the folder that
    // the sender wants files (or a folder) to reach.
    std::function<std::string(const SteerSetup&)> arrange;
    const char* message;  // on standard error, or "" when none
    const char* event;    // the one event of the run, or of each file
    bool eachFile;        // the event comes for each file, not once for the run
};

const SteerCase kSteerCases[] = {
    {"KFSettings.ini owned by the sender",
     [](const SteerSetup& s) {
         std::string to = s.SenderFolder();
         s.setFolders(to, to);
         EXPECT_EQ(0, chown((s.install + "Setting/KFSettings.ini").c_str(), s.uid, s.gid));
         return to;
     },
     "KFSettings.ini", "10119", false},
    {"product settings writable by others",
     [](const SteerSetup& s) {
         std::string to = s.root + "/made/";
         WriteFile(s.install + "Setting/2/product.ini",
                   "[LOG_TYPES]\r\nLOG_TYPE1=FileLogFile\r\n[PRODUCT_INFO]\r\n"
                   "PRODUCT_INSTALLPATH=" +
                       to + "\r\n");
         chmod((s.install + "Setting/2/product.ini").c_str(), 0666);
         return to;
     },
     "product.ini", "10119", false},
    {"settings folder owned by the sender",
     [](const SteerSetup& s) {
         EXPECT_EQ(0, chown((s.install + "Setting").c_str(), s.uid, s.gid));
         return s.SenderFolder();
     },
     "Setting", "10119", false},
    {"backup folder a link to the sender's folder",
     [](const SteerSetup& s) {
         std::string to = s.SenderFolder();
         std::filesystem::create_directory_symlink(to, s.root + "/linked");
         s.setFolders(s.root + "/linked/", s.root + "/linked/");
         return to;
     },
     "", "50605", true},
    {"backup folder below the sender's folder",
     [](const SteerSetup& s) {
         std::string to = s.SenderFolder();
         std::filesystem::create_directory(to + "backup");
         s.setFolders(to + "backup/", to + "backup/");
         return to + "backup/";
     },
     "", "50605", true},
};

class SenderSteers : public Sender, public ::testing::WithParamInterface<SteerCase> {};

TEST_P(SenderSteers, NothingMovesWhereTheSenderWantsIt) {
    const SteerCase& c = GetParam();
    for (int i = 0; i < kTries; ++i) PutAsSender(Name(kFileLog, i), Log(kFileLog, 1, i), 0644);
    SteerSetup setup{m_uid, m_gid, Install(), m_root.Path(),
                     [this](const std::string& b, const std::string& e) { SetFolders(b, e); }};
    std::string target = c.arrange(setup);

    ProgramResult result = RunProgram(In());
    EXPECT_EQ(1, result.code) << result.errors;
    if (*c.message) {
        EXPECT_NE(std::string::npos, result.errors.find(c.message)) << result.errors;
        EXPECT_NE(std::string::npos, result.errors.find("other users")) << result.errors;
    }
    std::vector<std::string> ids = EventIds();
    ASSERT_FALSE(ids.empty());
    EXPECT_EQ(c.eachFile ? kTries : 1, std::count(ids.begin(), ids.end(), c.event)) << ids.front();
    EXPECT_EQ(ids.size(), static_cast<size_t>(std::count(ids.begin(), ids.end(), c.event)));
    // Every file still waits in the input folder; none reached the sender's.
    for (int i = 0; i < kTries; ++i) EXPECT_TRUE(Exists(In() + Name(kFileLog, i))) << i;
    // The sender's folder stays empty; the one it named for a folder to be
    // made is not made.
    EXPECT_TRUE(!Exists(target) || std::filesystem::is_empty(target)) << target;
    EXPECT_FALSE(Exists(m_root / "made")) << "a folder was made";
    // Nothing is loaded either: a file whose folder is refused is refused
    // before its load, so that no later run loads it again.
    EXPECT_EQ(0, Exists(Database()) ? Rows(kFileLog) : 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, SenderSteers, ::testing::ValuesIn(kSteerCases),
                         [](const ::testing::TestParamInfo<SteerCase>& info) {
                             std::string name = info.param.name;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

// ---- the instance lock

// Any local user could make an entry at the lock's old place in the
// world-writable /run/lock (a folder or a socket, which the program could
// not remove) and so stop every import until the next reboot. The lock now
// lives in a folder only root can make entries in: imports go on.
TEST_F(Sender, NobodyElseCanTakeTheInstanceLock) {
    const std::string old = "/run/lock/FerrowinLog.lock";
    struct stat st;
    if (stat("/run/lock", &st) != 0)
        GTEST_SKIP() << "no /run/lock here";
    for (const char* entry : {"folder", "socket"}) {
        SCOPED_TRACE(entry);
        std::filesystem::remove_all(old);
        const bool folder = std::string(entry) == "folder";
        StartSender([old, folder] {
            if (folder) {
                mkdir(old.c_str(), 0755);
            } else {
                int fd = socket(AF_UNIX, SOCK_STREAM, 0);
                sockaddr_un address{};
                address.sun_family = AF_UNIX;
                std::strcpy(address.sun_path, old.c_str());
                bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
            }
            pause();
            return false;
        });
        for (int i = 0; i < 100 && lstat(old.c_str(), &st) != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(0, lstat(old.c_str(), &st)) << "the sender made nothing";
        EXPECT_EQ(m_uid, st.st_uid);
        EXPECT_TRUE(folder ? S_ISDIR(st.st_mode) : S_ISSOCK(st.st_mode));

        const std::string name = std::string("FileLogFile_") + entry + ".csv";
        PutAsSender(name, Log(kFileLog, 3, 1), 0644);
        ProgramResult result = RunProgram(In());
        StopSender();
        EXPECT_EQ(1, result.code) << result.errors;
        EXPECT_EQ("", result.errors);
        EXPECT_TRUE(Exists(Backup() + name));
        std::filesystem::remove_all(old);
    }
    EXPECT_EQ(6, Rows(kFileLog));
}

// ---- the files root writes besides the logs: the event file and the metrics

// Where the operator points KESTRAFOLD_EVENTLOG or FERROWIN_METRICS, and what
// another user has put there.
struct OutputCase {
    const char* name;
    bool senderFolder;  // the folder is the sender's (else root's, 0755)
    enum { Nothing, Link, SenderFile, LooseFile, RootFile } planted;
    bool refused;  // the file is refused with a message
};

const OutputCase kOutputCases[] = {
    {"a link in root's folder", false, OutputCase::Link, true},
    {"a file another user owns, in root's folder", false, OutputCase::SenderFile, true},
    {"a file of root's writable by all", false, OutputCase::LooseFile, true},
    {"the sender's folder, empty", true, OutputCase::Nothing, true},
    {"the sender's folder, with a link", true, OutputCase::Link, true},
    {"root's folder, empty", false, OutputCase::Nothing, false},
    {"root's folder, a file of root's with odd bits", false, OutputCase::RootFile, false},
};

class OutputFiles : public Sender, public ::testing::WithParamInterface<OutputCase> {
protected:
    // Makes the folder and plants what the case says at `path`; the link
    // aims at a root-only file, whose content must stay.
    void Arrange(const OutputCase& c, const std::string& folder, const std::string& path) {
        std::filesystem::create_directories(folder);
        chmod(folder.c_str(), 0755);
        if (c.senderFolder) {
            ASSERT_EQ(0, chown(folder.c_str(), m_uid, m_gid));
        }
        if (c.planted == OutputCase::Link) {
            std::filesystem::create_symlink(m_secret, path);
            if (c.senderFolder) {
                ASSERT_EQ(0, lchown(path.c_str(), m_uid, m_gid));
            }
        } else if (c.planted != OutputCase::Nothing) {
            WriteFile(path, "planted\n");
            if (c.planted == OutputCase::SenderFile) {
                ASSERT_EQ(0, chown(path.c_str(), m_uid, m_gid));
            }
            chmod(path.c_str(), c.planted == OutputCase::LooseFile  ? 0666
                                : c.planted == OutputCase::RootFile ? 04750
                                                                    : 0644);
        }
    }
    void SetUp() override {
        Sender::SetUp();
        if (IsSkipped())
            return;
        m_secret = m_root / "secret";
        WriteFile(m_secret, "root's own\n");
        chmod(m_secret.c_str(), 0600);
    }
    std::string m_secret;
};

// The event file is opened as root trusts a file: never through a link, and
// not where another user can change it or its folder. Refused: one message
// on standard error, the events go to the system log, and the imports go on.
TEST_P(OutputFiles, TheEventFileIsTrustedLikeTheRegistry) {
    const OutputCase& c = GetParam();
    const std::string folder = m_root / "log", path = folder + "/events.log";
    Arrange(c, folder, path);
    m_childEnvironment.push_back({"KESTRAFOLD_EVENTLOG", path});
    WriteFile(In() + "FileLogFile_empty.csv", "");  // one event: its load fails
    std::string planted = c.planted == OutputCase::Nothing ? "" : ReadFile(path);

    ProgramResult result = RunProgram(In());
    EXPECT_EQ(1, result.code);
    EXPECT_TRUE(Exists(Errors() + "FileLogFile_empty.csv"));
    EXPECT_EQ("root's own\n", ReadFile(m_secret));
    bool told = result.errors.find("the event file") != std::string::npos &&
                result.errors.find("system log") != std::string::npos;
    EXPECT_EQ(c.refused, told) << result.errors;
    if (c.refused) {
        EXPECT_EQ(planted, c.planted == OutputCase::Nothing ? "" : ReadFile(path));
        EXPECT_EQ(c.planted == OutputCase::Nothing,
                  !std::filesystem::exists(std::filesystem::symlink_status(path)));
    } else {
        std::vector<LoggedEvent> events = ReadEvents(path);
        EXPECT_EQ(c.planted == OutputCase::Nothing ? 2u : 3u, events.size());
        if (c.planted == OutputCase::Nothing) {
            struct stat st;
            ASSERT_EQ(0, stat(path.c_str(), &st));
            EXPECT_EQ(0600u, st.st_mode & 07777);
        }
    }
}

// The metrics file, the same way; written, it is 0644 whatever was there.
TEST_P(OutputFiles, TheMetricsFileIsTrustedLikeTheRegistry) {
    const OutputCase& c = GetParam();
    const std::string folder = m_root / "metrics", path = folder + "/ferrowin.prom";
    Arrange(c, folder, path);
    m_childEnvironment.push_back({"FERROWIN_METRICS", path});

    ProgramResult result = RunProgram(In());
    EXPECT_EQ(1, result.code);
    EXPECT_EQ("root's own\n", ReadFile(m_secret));
    bool told = result.errors.find("the metrics file") != std::string::npos &&
                result.errors.find("other users") != std::string::npos;
    // The metrics file is replaced, never written in place: a link that
    // root left in root's folder is replaced by the file, not followed.
    bool refused = c.refused && !(c.planted == OutputCase::Link && !c.senderFolder);
    EXPECT_EQ(refused, told) << result.errors;
    if (!refused) {
        struct stat st;
        ASSERT_EQ(0, lstat(path.c_str(), &st));
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(0644u, st.st_mode & 07777);
        EXPECT_EQ(0u, st.st_uid);
        EXPECT_NE(std::string::npos, ReadFile(path).find("ferrowin_last_run_success 1"));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, OutputFiles, ::testing::ValuesIn(kOutputCases),
                         [](const ::testing::TestParamInfo<OutputCase>& info) {
                             std::string name = info.param.name;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

// A path that cannot be judged (a link loop, which a sender can swap in and
// out again) is refused like one that another user can change, never trusted.
TEST(SettingsTrust, APathThatCannotBeCheckedIsRefused) {
    CTempDir dir;
    std::filesystem::create_directory_symlink(dir / "loop", dir / "loop");
    Platform::CPlatform& platform = Platform::DefaultPlatform();
    CEventBinding events(platform);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(SettingsFileTrusted(platform, events, dir / "loop/KFSettings.ini"));
    std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, errors.find("cannot be checked")) << errors;
    std::string reason;
    EXPECT_FALSE(FolderTrusted(platform, dir / "loop/backup/", &reason));
    EXPECT_TRUE(FolderTrusted(platform, dir / "missing/backup/", &reason)) << reason;
}

}  // namespace
