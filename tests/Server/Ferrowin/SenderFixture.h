// The fixture of the tests that play an unprivileged sender against the real
// program as root: the sender's user, its files in the input folder, and an
// attack run as the sender in a child process until stopped.
#pragma once
#include <dirent.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>

#include "Server/Ferrowin/LogCollectTrust.h"
#include "tests/Server/Ferrowin/ProgramFixture.h"

constexpr LogKind kFileLog = 0, kInstallSoftware = 14;
constexpr int kTries = 200;  // files per attack, each raced by the sender
constexpr int kRounds = 3;   // runs of kTries files, for the races that need luck
constexpr char kSender[] = "ferrowin-sender";

// The unprivileged user that plays the sender, made once for these tests.
inline bool SenderIds(uid_t* uid, gid_t* gid) {
    if (!getpwnam(kSender))
        std::system((std::string("useradd --system --no-create-home --shell /usr/sbin/nologin ") +
                     kSender + " >/dev/null 2>&1")
                        .c_str());
    passwd* pw = getpwnam(kSender);
    if (!pw)
        return false;
    *uid = pw->pw_uid;
    *gid = pw->pw_gid;
    return true;
}

// Every install date (the eleventh field) made invalid, so that the program
// rewrites the file before its load.
inline std::string WithInvalidDates(const std::string& content) {
    std::string out;
    int field = 0;
    bool skipping = false;
    for (char c : content) {
        if (c == '\n') {
            field = 0;
            skipping = false;
        } else if (c == '\xFE') {
            skipping = false;
            if (++field == 10) {
                out += c;
                out += "2007/02/29";
                skipping = true;
                continue;
            }
        } else if (skipping) {
            continue;
        }
        out += c;
    }
    return out;
}

// The sender's race against the program's check and use of one file: it
// knows the order in which the program lists the folder, and watches it.
// When the program closes a log file it has read, the sender swaps a file
// with its link "<name>.lnk" as fast as it can, until the program closes
// another file (or 200 ms pass): that file itself (`ahead` 0: its later
// steps are raced), or the one after it (`ahead` 1: its first steps are).
// Runs until killed.
[[noreturn]] inline void RaceWithLinks(const std::string& in, int ahead) {
    std::vector<std::string> order;
    if (DIR* dir = opendir(in.c_str())) {
        while (dirent* e = readdir(dir)) {
            std::string name = e->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".csv") == 0)
                order.push_back(name);
        }
        closedir(dir);
    }
    int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    inotify_add_watch(watch, in.c_str(), IN_CLOSE_NOWRITE);
    alignas(inotify_event) char buffer[64 * 1024];
    // The file to swap after the events that have arrived, or "".
    auto next = [&](std::string target) {
        for (ssize_t n; (n = read(watch, buffer, sizeof buffer)) > 0;) {
            for (ssize_t at = 0; at < n;) {
                auto* event = reinterpret_cast<inotify_event*>(buffer + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                auto it = std::find(order.begin(), order.end(),
                                    std::string(event->len ? event->name : ""));
                if (order.end() - it > ahead)
                    target = *(it + ahead);
            }
        }
        return target;
    };
    for (std::string target;;) {
        pollfd wait{watch, POLLIN, 0};
        poll(&wait, 1, -1);
        target = next("");
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        for (int i = 0; !target.empty() && std::chrono::steady_clock::now() < end; ++i) {
            std::string file = in + target, link = file + ".lnk";
            renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
            if (i % 16 == 0) {
                std::string now = next(target);
                if (now != target) {
                    target = now;
                    end = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
                }
            }
        }
    }
}

class Sender : public ProgramFixture {
protected:
    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root, as the program runs in production";
        ASSERT_TRUE(SenderIds(&m_uid, &m_gid)) << "useradd failed";
        ProgramFixture::SetUp();
        // The packaged layout: the sender owns the input folder; the backup
        // and error folders are root's alone.
        chmod(m_root.Path().c_str(), 0755);
        ASSERT_EQ(0, chown(In().c_str(), m_uid, m_gid));
        SetFolders(Backup(), Errors());
        for (const std::string& folder : {Backup(), Errors()}) {
            std::filesystem::create_directories(folder);
            chmod(folder.c_str(), 0700);
        }
    }
    void TearDown() override {
        StopSender();
        ProgramFixture::TearDown();
    }

    // A file of the sender's in the input folder, with `mode` (set after the
    // owner, which clears setuid).
    void PutAsSender(const std::string& name, const std::string& content, mode_t mode) {
        WriteFile(In() + name, content);
        ASSERT_EQ(0, chown((In() + name).c_str(), m_uid, m_gid));
        ASSERT_EQ(0, chmod((In() + name).c_str(), mode));
    }
    std::string Log(LogKind kind, int rows, std::uint32_t seed) {
        Sample::CLogGenerator generator(seed);
        std::string path = m_root / "generated.csv";
        // Every install date is no date, so that the program rewrites the
        // file before its load.
        EXPECT_TRUE(generator.WriteFile(
            path, kind, static_cast<std::uint64_t>(rows),
            kind == kInstallSoftware ? Sample::Fault::BadInstallDate : Sample::Fault::None, 1));
        std::string content = ReadFile(path);
        std::filesystem::remove(path);
        return content;
    }

    // Runs `attack` as the sender, over and over, until StopSender. It
    // reports a success by returning true; the count is read at the end.
    void StartSender(std::function<bool()> attack) {
        ASSERT_EQ(0, pipe(m_report));
        m_pid = fork();
        if (m_pid == 0) {
            close(m_report[0]);
            if (setgroups(0, nullptr) != 0 || setgid(m_gid) != 0 || setuid(m_uid) != 0)
                _exit(2);
            for (;;)
                if (attack() && write(m_report[1], "!", 1) < 0)
                    _exit(3);
        }
        close(m_report[1]);
    }
    // Stops the sender; the number of times it said it won.
    int StopSender() {
        if (m_pid <= 0)
            return 0;
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
        int wins = 0;
        char buffer[256];
        for (ssize_t n; (n = read(m_report[0], buffer, sizeof buffer)) > 0;) wins += int(n);
        close(m_report[0]);
        return wins;
    }

    // Every regular file below `folder` that root owns (so the program made
    // it), with a mode bit outside 0600.
    std::vector<std::string> RootFilesBeyond0600(const std::string& folder) {
        std::vector<std::string> found;
        std::error_code ignored;
        for (auto& e : std::filesystem::recursive_directory_iterator(folder, ignored)) {
            struct stat st;
            if (lstat(e.path().c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0 &&
                (st.st_mode & 07777 & ~0600))
                found.push_back(e.path().string() + " " + std::to_string(st.st_mode & 07777));
        }
        return found;
    }
    // Whether any regular file below `folder` holds `text`.
    bool AnyFileHolds(const std::string& folder, const std::string& text) {
        std::error_code ignored;
        for (auto& e : std::filesystem::recursive_directory_iterator(folder, ignored))
            if (!e.is_symlink() && e.is_regular_file() &&
                ReadFile(e.path().string()).find(text) != std::string::npos)
                return true;
        return false;
    }

    std::string Name(LogKind kind, int i) {
        return std::string(Sample::KindPrefix(kind)) + "_" + std::to_string(i) + ".csv";
    }

    uid_t m_uid = 0;
    gid_t m_gid = 0;
    pid_t m_pid = -1;
    int m_report[2] = {-1, -1};
};
