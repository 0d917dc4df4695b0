// What decides code and paths on Linux: who may change a file or the folders
// above it, and a lock file that nobody else can plant, replace or hold.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "Platform/PathName.h"
#include "Platform/Platform.h"
#include "Platform/Posix/PosixTrust.h"
#include "tests/Support/TempDir.h"

using namespace Platform;

namespace {

// An unprivileged user that owns nothing of ours.
constexpr uid_t kOtherUser = 65534;  // nobody

// The trust and claim walks go up with ParentTowardRoot and stop at "/": the root
// and what lies in it must give "/", never "" (an lstat of "" fails, and
// the walk would report a missing path instead of a verdict).
TEST(Trust, ParentTowardRootEndsEveryWalkAtTheRoot) {
    const struct {
        const char* path;
        const char* parent;
    } cases[] = {
        {"/", "/"},
        {"//", "/"},
        {"/a", "/"},
        {"/a/", "/"},
        {"//a", "/"},
        {"/a/b", "/a"},
        {"/a/b//", "/a"},
        {"/a//b", "/a/"},
        {"a", ""},
        {"a/", ""},
        {"a/b", "a"},
        {"", ""},
        {"/tmp/in/x.csv", "/tmp/in"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.parent, ParentTowardRoot(c.path)) << '"' << c.path << '"';
}

// The importer's trust walk names the platform's separator: on Windows the
// walk goes up to the drive, or to the root of the current drive.
TEST(Trust, ParentTowardRootWithTheWindowsSeparator) {
    const struct {
        const char* path;
        const char* parent;
    } cases[] = {
        {"C:\\in\\x.csv", "C:\\in"},
        {"C:\\in\\", "C:"},
        {"C:", ""},
        {"\\in", "\\"},
        {"\\", "\\"},
        {"a/b", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.parent, ParentTowardRoot(c.path, "\\")) << '"' << c.path << '"';
}

struct TrustCase {
    const char* name;
    std::function<void(const std::string& root)> arrange;  // the file is root/dir/lib.so
    Status expected;
    const char* reasonMentions;  // the part of the path the reason names
};

TEST(Trust, FilesAndFoldersThatOthersCanChangeAreRefused) {
    if (geteuid() != 0)
        GTEST_SKIP() << "chown needs root";
    const TrustCase cases[] = {
        {"own file in own folder", [](const std::string&) {}, kSuccess, ""},
        {"file writable by others",
         [](const std::string& r) { chmod((r + "/dir/lib.so").c_str(), 0646); }, kAccessDenied,
         "lib.so"},
        {"file writable by its group",
         [](const std::string& r) { chmod((r + "/dir/lib.so").c_str(), 0664); }, kAccessDenied,
         "lib.so"},
        {"file owned by another user",
         [](const std::string& r) {
             ASSERT_EQ(0, chown((r + "/dir/lib.so").c_str(), kOtherUser, 0));
         },
         kAccessDenied, "lib.so"},
        {"folder writable by others",
         [](const std::string& r) { chmod((r + "/dir").c_str(), 0777); }, kAccessDenied, "/dir"},
        {"folder owned by another user",
         [](const std::string& r) { ASSERT_EQ(0, chown((r + "/dir").c_str(), kOtherUser, 0)); },
         kAccessDenied, "/dir"},
        {"sticky folder writable by all, as /tmp",
         [](const std::string& r) { chmod((r + "/dir").c_str(), 01777); }, kSuccess, ""},
        {"folder above writable by others", [](const std::string& r) { chmod(r.c_str(), 0757); },
         kAccessDenied, ""},
        {"missing file", [](const std::string& r) { unlink((r + "/dir/lib.so").c_str()); },
         kFileNotFound, ""},
    };
    for (const TrustCase& c : cases) {
        SCOPED_TRACE(c.name);
        CTempDir root;
        chmod(root.Path().c_str(), 0755);
        std::filesystem::create_directory(root / "dir");
        chmod((root / "dir").c_str(), 0755);
        WriteFile(root / "dir/lib.so", "x");
        chmod((root / "dir/lib.so").c_str(), 0644);
        c.arrange(root.Path());

        std::string reason;
        EXPECT_EQ(c.expected, DefaultPlatform().files.CheckTrusted(root / "dir/lib.so", &reason));
        if (c.expected == kAccessDenied) {
            EXPECT_NE(std::string::npos, reason.find(c.reasonMentions)) << reason;
            EXPECT_EQ(kAccessDenied, DefaultPlatform().system.LastError());
        }
    }
}

// A link on the way is judged by its owner, and its target like any path:
// a link that another user owns could be pointed elsewhere at any time.
TEST(Trust, LinksAreJudgedByTheirOwnerAndTheirTarget) {
    if (geteuid() != 0)
        GTEST_SKIP() << "lchown needs root";
    CTempDir root;
    chmod(root.Path().c_str(), 0755);
    WriteFile(root / "lib.so", "x");
    chmod((root / "lib.so").c_str(), 0644);
    ASSERT_EQ(0, symlink((root / "lib.so").c_str(), (root / "mine.so").c_str()));
    ASSERT_EQ(0, symlink((root / "lib.so").c_str(), (root / "theirs.so").c_str()));
    ASSERT_EQ(0, lchown((root / "theirs.so").c_str(), kOtherUser, kOtherUser));
    std::string reason;
    EXPECT_EQ(kSuccess, DefaultPlatform().files.CheckTrusted(root / "mine.so", &reason));
    EXPECT_EQ(kAccessDenied, DefaultPlatform().files.CheckTrusted(root / "theirs.so", &reason));
    EXPECT_NE(std::string::npos, reason.find("theirs.so")) << reason;

    chmod((root / "lib.so").c_str(), 0666);  // the target itself open to all
    EXPECT_EQ(kAccessDenied, DefaultPlatform().files.CheckTrusted(root / "mine.so", &reason));
}

// The registry file is refused, and never read, when others can change it.
TEST(Trust, TheRegistryFileIsNotReadWhenOthersCanChangeIt) {
    CTempDir root;
    chmod(root.Path().c_str(), 0755);
    std::string path = root / "registry.reg";
    WriteFile(path,
              "Windows Registry Editor Version 5.00\r\n\r\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorel]\r\n\"A\"=\"1\"\r\n");
    chmod(path.c_str(), 0644);
    CScopedEnv env("KESTRAFOLD_REGISTRY", path);
    IRegistry& registry = DefaultPlatform().registry;
    RegKey key = 0;

    EXPECT_EQ(kSuccess, registry.CheckTrusted(nullptr));
    ASSERT_EQ(kSuccess, registry.OpenKey(kHKeyLocalMachine, "SOFTWARE\\Zorel", kKeyRead, &key));
    registry.CloseKey(key);

    chmod(path.c_str(), 0666);
    std::string reason;
    EXPECT_EQ(kAccessDenied, registry.CheckTrusted(&reason));
    EXPECT_NE(std::string::npos, reason.find("registry.reg")) << reason;
    EXPECT_EQ(kAccessDenied,
              registry.OpenKey(kHKeyLocalMachine, "SOFTWARE\\Zorel", kKeyRead, &key));

    // A missing file is judged by the folder it would be created in.
    unlink(path.c_str());
    EXPECT_EQ(kSuccess, registry.CheckTrusted(nullptr));
    chmod(root.Path().c_str(), 0777);
    EXPECT_EQ(kAccessDenied, registry.CheckTrusted(nullptr));
}

// ------------------------------------------------------------ the lock file

// The lock's folder: root's, made by the first lock.
std::string LockFolder() {
    return "/run/ferrowin/";
}

// Runs `body` in a child process as another user; returns its exit code.
int AsOtherUser(const std::function<int()>& body) {
    pid_t child = fork();
    if (child == 0) {
        if (setgid(kOtherUser) != 0 || setuid(kOtherUser) != 0)
            _exit(100);
        _exit(body());
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class LockFile : public ::testing::Test {
protected:
    void TearDown() override { unlink(Path().c_str()); }
    std::string Name() { return "FerrowinTrustTest" + std::to_string(getpid()); }
    std::string Path() { return LockFolder() + Name() + ".lock"; }
};

TEST_F(LockFile, IsPrivateToItsOwner) {
    std::unique_ptr<IHeldLock> held;
    ASSERT_EQ(kSuccess, DefaultPlatform().locks.Acquire(Name(), &held));
    struct stat st;
    ASSERT_EQ(0, lstat(Path().c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(0600u, st.st_mode & 07777);
    EXPECT_EQ(geteuid(), st.st_uid);
    ASSERT_EQ(0, lstat(LockFolder().c_str(), &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(geteuid(), st.st_uid);
    EXPECT_EQ(0u, st.st_mode & 022) << "others may make entries in the lock's folder";
}

// Only root makes entries in the lock's folder, so what lies at the lock's
// name and is no private file (a link, a folder) is root's own mistake: it
// is refused, never followed or removed, and the link's target is untouched.
TEST_F(LockFile, AnEntryThatIsNoPrivateFileIsRefused) {
    std::unique_ptr<IHeldLock> held;
    ASSERT_EQ(kSuccess, DefaultPlatform().locks.Acquire(Name(), &held));  // makes the folder
    held.reset();
    unlink(Path().c_str());
    CTempDir target;
    std::string victim = target / "victim";
    WriteFile(victim, "keep");
    ASSERT_EQ(0, symlink(victim.c_str(), Path().c_str()));
    EXPECT_EQ(kAccessDenied, DefaultPlatform().locks.Acquire(Name(), &held));
    EXPECT_EQ(nullptr, held);
    EXPECT_EQ("keep", ReadFile(victim));
    EXPECT_TRUE(std::filesystem::is_symlink(Path()));
    unlink(Path().c_str());

    ASSERT_EQ(0, mkdir(Path().c_str(), 0700));
    Status status = DefaultPlatform().locks.Acquire(Name(), &held);
    EXPECT_NE(kSuccess, status);
    EXPECT_NE(kAlreadyExists, status);
    rmdir(Path().c_str());
}

// Another user can make nothing in the lock's folder, so cannot take the
// importer's lock or block it.
TEST_F(LockFile, AnotherUserCanNeitherTakeNorBlockIt) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    std::string path = Path(), name = Name();  // the children have other pids
    std::unique_ptr<IHeldLock> held;
    ASSERT_EQ(kSuccess, DefaultPlatform().locks.Acquire(name, &held));
    held.reset();
    unlink(path.c_str());
    EXPECT_EQ(0, AsOtherUser([&] {
                  std::unique_ptr<IHeldLock> theirs;
                  bool refused = DefaultPlatform().locks.Acquire(name, &theirs) == kAccessDenied;
                  bool made = open(path.c_str(), O_RDWR | O_CREAT, 0666) >= 0 ||
                              mkdir(path.c_str(), 0777) == 0;
                  return refused && !made ? 0 : 1;
              }));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path)));
    EXPECT_EQ(kSuccess, DefaultPlatform().locks.Acquire(name, &held));
}

}  // namespace
