// The platform seam on Linux, by concern:
//
//   PosixStatus      errno to Win32 status, the thread's last error
//   PosixIo          descriptors, the read and write loops, new files put in place
//   PosixRegistry    regedit file named by KESTRAFOLD_REGISTRY
//   PosixProfile     INI files read and written whole
//   PosixFileSystem  opendir listing, rename with a copy across devices
//   PosixClaim       a file taken into a private folder under a lease
//   PosixClaimFolder where claimed files wait, and the recovery after an ended run
//   PosixClaimedFile the claimed file: its reads, rewrite, moves and way back
//   PosixTrust       who besides this user and root can change a path
//   PosixSha256      the digest, by libcrypto
//
// This file holds the rest:
//
//   Instance lock        flock on a file in /run/lock (or /tmp)
//   Dynamic library      dlopen
//   System               /proc/self/exe, strerror, %VAR%, localtime_r, no COM
//   Default instance
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "Platform/Platform.h"
#include "Platform/Posix/PosixFileSystem.h"
#include "Platform/Posix/PosixIo.h"
#include "Platform/Posix/PosixProfile.h"
#include "Platform/Posix/PosixRegistry.h"
#include "Platform/Posix/PosixStatus.h"
#include "Platform/Posix/PosixTrust.h"

namespace Platform {

namespace {

using Posix::CFd;
using Posix::Fail;
using Posix::FailErrno;

// ---------------------------------------------------------- instance lock

// A held lock is its open lock file: closing it drops the flock.
class CHeldLockFile : public IHeldLock {
public:
    explicit CHeldLockFile(CFd fd) : m_fd(std::move(fd)) {}

private:
    CFd m_fd;
};

// The lock lives in a folder that only root (or the importer's own user)
// can make entries in: the unit's RuntimeDirectory, /run/ferrowin, made here
// when missing. In a folder that anyone could write (/run/lock), any user
// could plant a folder or a socket at the lock's name and stop every run.
// The folder is checked as the registry file is; an entry at the lock's
// name that is no private regular file of ours can only be root's doing, and
// is reported, not removed.
constexpr char kLockFolder[] = "/run/ferrowin";

class CPosixInstanceLock : public IInstanceLock {
public:
    Status Acquire(const std::string& name, std::unique_ptr<IHeldLock>* held) override {
        held->reset();
        if (mkdir(kLockFolder, 0700) != 0 && errno != EEXIST)
            return FailErrno();
        if (Posix::TrustedPath(kLockFolder, nullptr) != kSuccess)
            return Fail(kAccessDenied);
        CFd folder(open(kLockFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!folder.Valid())
            return FailErrno();
        std::string file = name + ".lock";
        CFd fd(openat(folder.Get(), file.c_str(),
                      O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
        if (!fd.Valid())
            return errno == ELOOP ? Fail(kAccessDenied) : FailErrno();
        struct stat st;
        if (fstat(fd.Get(), &st) != 0)
            return FailErrno();
        if (!S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) ||
            st.st_nlink != 1)
            return Fail(kAccessDenied);
        if (flock(fd.Get(), LOCK_EX | LOCK_NB) != 0)
            return errno == EWOULDBLOCK ? Fail(kAlreadyExists) : FailErrno();
        *held = std::make_unique<CHeldLockFile>(std::move(fd));
        return kSuccess;
    }
};

// -------------------------------------------------------- dynamic library

class CPosixDynamicLibrary : public IDynamicLibrary {
public:
    Status Load(const std::string& path, LibraryHandle* handle) override {
        *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (*handle)
            return kSuccess;
        return Fail(access(path.c_str(), F_OK) == 0 ? kBadExeFormat : kModNotFound);
    }
    LibrarySymbol FindSymbol(LibraryHandle handle, const std::string& name) override {
        if (!handle) {
            Fail(kInvalidHandle);
            return nullptr;
        }
        void* symbol = dlsym(handle, name.c_str());
        if (!symbol)
            Fail(kProcNotFound);
        return reinterpret_cast<LibrarySymbol>(symbol);
    }
    Status Free(LibraryHandle handle) override {
        if (!handle)
            return Fail(kInvalidHandle);
        return dlclose(handle) == 0 ? kSuccess : Fail(kInvalidHandle);
    }
};

// ----------------------------------------------------------------- system

class CPosixSystem : public ISystem {
public:
    std::string ModuleFileName() override {
        char path[4096];
        ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
        if (n < 0)
            return "";
        return std::string(path, static_cast<size_t>(n));
    }

    std::string ErrorText(Status code) override {
        int error = 0;
        if (Posix::ErrnoOf(code, &error)) {
            char buffer[256];
            return std::string(strerror_r(error, buffer, sizeof buffer)) + "\n";
        }
        // The statuses that no errno stands for: Windows' own texts.
        struct Text {
            Status status;
            const char* text;
        };
        static const Text kTexts[] = {
            {kNoMoreFiles, "There are no more files.\n"},
            {kWriteFault, "The system cannot write to the specified device.\n"},
            {kGenericFailure, "A device attached to the system is not functioning.\n"},
            {kFileExists, "The file exists.\n"},
            {kModNotFound, "The specified module could not be found.\n"},
            {kProcNotFound, "The specified procedure could not be found.\n"},
            {kMoreData, "More data is available.\n"},
            {kNoMoreItems, "No more data is available.\n"},
            {kBadRegistryFile, "The configuration registry database is corrupt.\n"},
        };
        for (const Text& t : kTexts)
            if (t.status == code)
                return t.text;
        return "";
    }

    Status LastError() override { return Posix::LastError(); }
    void StoreLastError(Status code) override { Posix::StoreLastError(code); }

    std::string ExpandEnvironment(const std::string& text) override {
        std::string out;
        size_t pos = 0;
        while (pos < text.size()) {
            size_t open = text.find('%', pos);
            size_t close = open == std::string::npos ? open : text.find('%', open + 1);
            if (close == std::string::npos) {
                out += text.substr(pos);
                break;
            }
            out += text.substr(pos, open - pos);
            std::string name = text.substr(open + 1, close - open - 1);
            const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
            if (value) {
                out += value;
                pos = close + 1;
            } else {  // unknown: keep the first '%' and look again from the second
                out += text.substr(open, close - open);
                pos = close;
            }
        }
        return out;
    }

    LocalTime Now() override {
        timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        tm t;
        localtime_r(&ts.tv_sec, &t);
        return LocalTime{
            t.tm_year + 1900, t.tm_mon + 1, t.tm_wday, t.tm_mday,
            t.tm_hour,        t.tm_min,     t.tm_sec,  static_cast<int>(ts.tv_nsec / 1000000)};
    }

    std::uint32_t CurrentProcessId() override { return static_cast<std::uint32_t>(getpid()); }

    // kill with no signal: ESRCH means no such process; EPERM means one that
    // belongs to someone else. An id beyond pid_t would name a process group.
    bool IsProcessAlive(std::uint32_t pid) override {
        if (pid == 0 || pid > static_cast<std::uint32_t>(INT32_MAX))
            return false;
        return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
    }

    // No COM on Linux: the ADO providers need no apartment.
    void InitializeCom() override {}
    void UninitializeCom() override {}
};

}  // namespace

// -------------------------------------------------------- default instance

CPlatform& DefaultPlatform() {
    static CPosixInstanceLock locks;
    static CPosixDynamicLibrary libraries;
    static CPosixSystem system;
    static CPlatform platform{
        Posix::Registry(), Posix::Profile(), Posix::FileSystem(), locks, libraries, system};
    return platform;
}

char PathSeparator() {
    return '/';
}

std::size_t MaxPathLength() {
    return PATH_MAX - 1;
}

std::string LibraryFileName(const std::string& stem) {
    return "lib" + stem + ".so";
}

bool IsLeadByte(char) {
    return false;
}

}  // namespace Platform
