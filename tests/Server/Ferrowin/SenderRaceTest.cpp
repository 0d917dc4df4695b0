// The real program as root over an input folder that an unprivileged sender
// owns: the sender's known attacks, each raced in a loop while the program
// works, must neither give it root nor show it a root-only file nor steer a
// move, and no file that the program makes has a mode bit outside 0600.
#include "tests/Server/Ferrowin/SenderFixture.h"

namespace {

// 1. The install-software rewrite made a root-owned file with the sender's
// setuid mode. The sender watches for any root-owned file with setuid or an
// execute bit that it can reach, and tries to take it out of the listing.
TEST_F(Sender, TheRewriteNeverGivesTheSenderASetuidRootFile) {
    for (int i = 0; i < kTries; ++i)
        PutAsSender(Name(kInstallSoftware, i), Log(kInstallSoftware, 2, i), 04755);
    const std::string in = In();
    StartSender([in] {
        std::error_code ignored;
        bool won = false;
        for (auto& e : std::filesystem::directory_iterator(in, ignored)) {
            struct stat st;
            if (lstat(e.path().c_str(), &st) == 0 && st.st_uid == 0 && (st.st_mode & 06111)) {
                won = true;
                rename(e.path().c_str(), (in + "stolen").c_str());
            }
        }
        return won;
    });
    ProgramResult result = RunProgram(In());
    EXPECT_EQ(0, StopSender()) << "a setuid or executable root file was in reach";
    EXPECT_EQ(1, result.code) << result.errors;
    EXPECT_EQ(2 * kTries, Rows(kInstallSoftware)) << (Events().empty() ? "" : Events()[0].text);
    for (const std::string& folder : {In(), Backup(), Errors(), m_root / ".ferrowin-claim"})
        EXPECT_EQ(std::vector<std::string>{}, RootFilesBeyond0600(folder)) << folder;
}

// 2. The read-only clearing followed a link swapped in between its check
// and its chmod. The sender exchanges each file with a link to a root
// program, again and again, while the program works: 600 files in three
// runs (the old code lost this race in about half of the runs of 200).
TEST_F(Sender, TheReadOnlyClearingNeverChangesALinksTarget) {
    std::string program = m_root / "bin/tool";
    std::filesystem::create_directories(m_root / "bin");
    WriteFile(program, "#!/bin/sh\n");
    chmod(program.c_str(), 0755);
    for (int round = 0; round < kRounds && !HasFailure(); ++round) {
        for (int i = round * kTries; i < (round + 1) * kTries; ++i) {
            PutAsSender(Name(kFileLog, i), Log(kFileLog, 2, i), 04555);
            std::string link = In() + Name(kFileLog, i) + ".lnk";
            std::filesystem::create_symlink(program, link);
            ASSERT_EQ(0, lchown(link.c_str(), m_uid, m_gid));
        }
        const std::string in = In();
        StartSender([in]() -> bool { RaceWithLinks(in, 0); });
        ProgramResult result = RunProgram(In());
        StopSender();
        EXPECT_EQ(1, result.code) << result.errors;
        struct stat st;
        ASSERT_EQ(0, stat(program.c_str(), &st));
        EXPECT_EQ(0755u, st.st_mode & 07777) << "the root program's mode changed";
        EXPECT_EQ(0u, st.st_uid);
        EXPECT_EQ("#!/bin/sh\n", ReadFile(program));
    }
}

// 3. The rewrite read through a link swapped in after its check: a
// root-only file ended in the error folder. Here the sender exchanges each
// install-software file with a link to a root-only file that would be
// rewritten and loaded; its text must appear in no file and no table.
TEST_F(Sender, TheRewriteNeverReadsARootOnlyFile) {
    const std::string marker = "ROOTONLYSECRET";
    std::string secretFolder = m_root / "private";
    std::filesystem::create_directories(secretFolder);
    chmod(secretFolder.c_str(), 0700);
    std::string secret = secretFolder + "/shadow.csv";
    std::string line = Log(kInstallSoftware, 1, 99);
    line.replace(0, line.find('\xFE'), marker);
    WriteFile(secret, line);
    chmod(secret.c_str(), 0600);
    for (int round = 0; round < kRounds && !HasFailure(); ++round) {
        for (int i = round * kTries; i < (round + 1) * kTries; ++i) {
            PutAsSender(Name(kInstallSoftware, i), Log(kInstallSoftware, 2, i), 0644);
            std::string link = In() + Name(kInstallSoftware, i) + ".lnk";
            std::filesystem::create_symlink(secret, link);
            ASSERT_EQ(0, lchown(link.c_str(), m_uid, m_gid));
        }
        const std::string in = In();
        StartSender([in]() -> bool { RaceWithLinks(in, 1); });
        ProgramResult result = RunProgram(In());
        StopSender();
        EXPECT_EQ(1, result.code) << result.errors;
        for (const std::string& folder : {In(), Backup(), Errors()})
            EXPECT_FALSE(AnyFileHolds(folder, marker)) << folder;
        EXPECT_EQ(std::string::npos, ReadFile(Database()).find(marker)) << "loaded into the table";
        if (Exists(Database() + "-wal")) {
            EXPECT_EQ(std::string::npos, ReadFile(Database() + "-wal").find(marker));
        }
        EXPECT_EQ(line, ReadFile(secret));
    }
}

// 4, and the modes of everything the program makes: files of any mode,
// setuid, setgid, sticky and execute bits included, moved to a backup folder
// on another file system (a copy), rewritten, or failed. Every file that
// root owns afterwards has no bit outside 0600. The sender keeps putting
// the bits back on its files while the program works.
TEST_F(Sender, NoFileTheProgramMakesCarriesABitOutside0600) {
    std::unique_ptr<CTempDir> shm;
    if (std::filesystem::is_directory("/dev/shm"))
        shm = std::make_unique<CTempDir>("/dev/shm");
    std::string backup = shm && !shm->Path().empty() ? *shm / "backup/" : Backup();
    std::filesystem::create_directories(backup);
    chmod(backup.c_str(), 0700);
    SetFolders(backup, Errors());
    std::mt19937 random(4);
    std::vector<mode_t> modes;
    for (int i = 0; i < kTries; ++i) {
        mode_t mode = (random() & 07777) | 0400;  // readable by its owner, as agents write
        modes.push_back(mode);
        LogKind kind = i % 3 == 0 ? kInstallSoftware : kFileLog;
        PutAsSender(Name(kind, i), i % 7 == 0 ? std::string() : Log(kind, 2, i), mode);
    }
    const std::string in = In();
    StartSender([in, modes] {
        for (int i = 0; i < kTries; ++i) {
            const char* prefix = i % 3 == 0 ? "AsInstallSoftwareLogFile_" : "FileLogFile_";
            chmod((in + prefix + std::to_string(i) + ".csv").c_str(), modes[i] | 06111);
        }
        return false;
    });
    ProgramResult result = RunProgram(In());
    StopSender();
    EXPECT_EQ(1, result.code) << result.errors;
    for (const std::string& folder : {In(), backup, Errors(), m_root / ".ferrowin-claim"})
        EXPECT_EQ(std::vector<std::string>{}, RootFilesBeyond0600(folder)) << folder;
    // Every file went somewhere: the program took no file and lost it.
    int placed = 0;
    for (const std::string& folder : {backup, Errors()})
        placed += static_cast<int>(std::distance(std::filesystem::directory_iterator(folder),
                                                 std::filesystem::directory_iterator()));
    EXPECT_EQ(kTries, placed);
    for (auto& e : std::filesystem::directory_iterator(In())) ADD_FAILURE() << "left: " << e.path();
}

// ---- nothing is moved by its path

// The sender swaps each of its files with a folder of its own, over and over,
// while the program lists and claims them. A folder is never taken: it stays
// where the sender has it, and never lands in root's error or backup folder.
TEST_F(Sender, AFolderSwappedInIsNeverMoved) {
    for (int i = 0; i < kTries; ++i) {
        PutAsSender(Name(kFileLog, i), Log(kFileLog, 2, i), 0644);
        std::string folder = In() + Name(kFileLog, i) + ".d";
        ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
        ASSERT_EQ(0, chown(folder.c_str(), m_uid, m_gid));
    }
    const std::string in = In();
    std::vector<std::string> names;
    for (int i = 0; i < kTries; ++i) names.push_back(in + Name(kFileLog, i));
    StartSender([names] {
        for (const std::string& name : names) {
            renameat2(AT_FDCWD, name.c_str(), AT_FDCWD, (name + ".d").c_str(), RENAME_EXCHANGE);
        }
        return false;
    });
    ProgramResult result = RunProgram(In());
    StopSender();
    EXPECT_EQ(1, result.code) << result.errors;
    int moved = 0;
    for (const std::string& folder : {Backup(), Errors()}) {
        std::error_code ignored;
        for (auto& e : std::filesystem::directory_iterator(folder, ignored))
            moved += e.is_directory();
    }
    EXPECT_EQ(0, moved) << "folders moved into root's folders";
    // Every file is in the input folder (under either name), or loaded once.
    for (int i = 0; i < kTries; ++i) {
        std::string name = Name(kFileLog, i);
        int places = Exists(In() + name) + Exists(In() + name + ".d") + Exists(Backup() + name) +
                     Exists(Errors() + name);
        EXPECT_GE(places, 2) << name;
    }
    std::cout << Rows(kFileLog) / 2 << " of " << kTries << " files loaded\n";
}

}  // namespace
