// Loaded into the real program with LD_PRELOAD by the tests only: kills the
// process with SIGKILL at a chosen file operation, so that a test reaches a
// crash point on purpose instead of by chance. Nothing of it is in the
// shipping binary.
//
// FERROWIN_KILL_AT holds one point, or several separated by ';', each
// "<family>:<path part>:<n>": the n-th call of the family whose path (either
// path of a rename) contains the part kills the process before the call runs.
// Families:
//   rename    rename, renameat, renameat2 (either path)
//   renameto  the same calls, by the path renamed to (a put-back: its
//             target is the input folder)
//   unlink    unlink, unlinkat
//   lease     fcntl(F_GETLEASE), by the path of the file it asks about (the
//             importer's look for a broken lease)
//   fsyncdir  fsync of a folder (its path with a final '/')
// FERROWIN_WRITE_AT names points the same way where, instead of a kill, a
// writer starts: a process of its own that opens the call's (first) path for
// appending, which waits on the importer's lease, and then appends
// FERROWIN_WRITE_ROW. The call goes on a moment later, once that open has
// begun.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

namespace {

struct KillPoint {
    std::string family;
    std::string part;
    int nth;
    bool write;  // a writer starts there, instead of a kill
    int seen = 0;
};

std::mutex g_lock;
std::vector<KillPoint>* g_points;

std::vector<KillPoint>& Points() {
    if (!g_points) {
        g_points = new std::vector<KillPoint>;
        for (bool write : {false, true}) {
            const char* spec = getenv(write ? "FERROWIN_WRITE_AT" : "FERROWIN_KILL_AT");
            std::string all = spec ? spec : "";
            size_t start = 0;
            while (start < all.size()) {
                size_t end = all.find(';', start);
                std::string one = all.substr(start, end == std::string::npos ? end : end - start);
                size_t a = one.find(':'), b = one.rfind(':');
                if (a != std::string::npos && b != a)
                    g_points->push_back({one.substr(0, a), one.substr(a + 1, b - a - 1),
                                         atoi(one.c_str() + b + 1), write});
                if (end == std::string::npos)
                    break;
                start = end + 1;
            }
        }
    }
    return *g_points;
}

std::string PathOf(int fd);

// The descriptor of this process that holds `path` open with a read lease,
// or -1.
int LeasedDescriptorOf(const char* path) {
    static auto real = reinterpret_cast<int (*)(int, int, ...)>(dlsym(RTLD_NEXT, "fcntl"));
    DIR* fds = opendir("/proc/self/fd");
    int found = -1;
    while (dirent* e = fds ? readdir(fds) : nullptr) {
        int fd = atoi(e->d_name);
        if (e->d_name[0] != '.' && PathOf(fd) == path && real(fd, F_GETLEASE) == F_RDLCK) {
            found = fd;
            break;
        }
    }
    if (fds)
        closedir(fds);
    return found;
}

// The writer of FERROWIN_WRITE_AT on `path`. The call goes on once the
// writer's open has broken the lease (at most ten seconds later).
void StartWriter(const char* path) {
    const char* row = getenv("FERROWIN_WRITE_ROW");
    const std::string text = row ? row : "";
    const int leased = LeasedDescriptorOf(path);
    if (fork() == 0) {
        // What the program holds open (the file with its lease among it)
        // is not the writer's to hold.
        close_range(3, ~0U, 0);
        int fd = open(path, O_WRONLY | O_APPEND | O_CLOEXEC);
        if (fd >= 0) {
            ssize_t written = write(fd, text.data(), text.size());
            (void)written;
            close(fd);
        }
        _exit(0);
    }
    static auto real = reinterpret_cast<int (*)(int, int, ...)>(dlsym(RTLD_NEXT, "fcntl"));
    for (int wait = 0; leased >= 0 && wait < 1000 && real(leased, F_GETLEASE) == F_RDLCK; ++wait)
        usleep(10 * 1000);
}

// Kills the process, or starts a writer, when this call is one that a point
// names.
void Check(const char* family, const char* path, const char* other) {
    std::lock_guard<std::mutex> lock(g_lock);
    for (KillPoint& point : Points()) {
        if (point.family != family)
            continue;
        bool matches = (path && strstr(path, point.part.c_str())) ||
                       (other && strstr(other, point.part.c_str()));
        if (!matches || ++point.seen != point.nth)
            continue;
        if (!point.write)
            raise(SIGKILL);
        StartWriter(path);
    }
}

// The path that a call relative to the folder `dir` names, so that a point
// matches *at() calls by their folder too.
std::string FullPath(int dir, const char* path) {
    if (!path || path[0] == '/' || dir == AT_FDCWD)
        return path ? path : "";
    char folder[4096];
    ssize_t n =
        readlink(("/proc/self/fd/" + std::to_string(dir)).c_str(), folder, sizeof folder - 1);
    if (n <= 0)
        return path;
    return std::string(folder, static_cast<size_t>(n)) + "/" + path;
}

// The path of the file that `fd` holds open.
std::string PathOf(int fd) {
    char path[4096];
    ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof path - 1);
    return n <= 0 ? std::string() : std::string(path, static_cast<size_t>(n));
}

template <typename F>
F Next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int rename(const char* from, const char* to) {
    Check("rename", from, to);
    Check("renameto", to, nullptr);
    static auto next = Next<int (*)(const char*, const char*)>("rename");
    return next(from, to);
}

int renameat(int fromDir, const char* from, int toDir, const char* to) {
    Check("rename", FullPath(fromDir, from).c_str(), FullPath(toDir, to).c_str());
    Check("renameto", FullPath(toDir, to).c_str(), nullptr);
    static auto next = Next<int (*)(int, const char*, int, const char*)>("renameat");
    return next(fromDir, from, toDir, to);
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags) {
    Check("rename", FullPath(fromDir, from).c_str(), FullPath(toDir, to).c_str());
    Check("renameto", FullPath(toDir, to).c_str(), nullptr);
    static auto next = Next<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
    return next(fromDir, from, toDir, to, flags);
}

int unlink(const char* path) {
    Check("unlink", path, nullptr);
    static auto next = Next<int (*)(const char*)>("unlink");
    return next(path);
}

// fcntl takes one argument after the command, at most, of integer or
// pointer size.
int fcntl(int fd, int cmd, ...) {
    va_list args;
    va_start(args, cmd);
    void* arg = va_arg(args, void*);
    va_end(args);
    if (cmd == F_GETLEASE)
        Check("lease", PathOf(fd).c_str(), nullptr);
    static auto next = Next<int (*)(int, int, ...)>("fcntl");
    return next(fd, cmd, arg);
}

int fcntl64(int fd, int cmd, ...) {
    va_list args;
    va_start(args, cmd);
    void* arg = va_arg(args, void*);
    va_end(args);
    if (cmd == F_GETLEASE)
        Check("lease", PathOf(fd).c_str(), nullptr);
    static auto next = Next<int (*)(int, int, ...)>("fcntl64");
    return next(fd, cmd, arg);
}

int fsync(int fd) {
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode))
        Check("fsyncdir", FullPath(fd, "").c_str(), nullptr);
    static auto next = Next<int (*)(int)>("fsync");
    return next(fd);
}

int unlinkat(int dir, const char* path, int flags) {
    Check("unlink", FullPath(dir, path).c_str(), nullptr);
    static auto next = Next<int (*)(int, const char*, int)>("unlinkat");
    return next(dir, path, flags);
}
}
