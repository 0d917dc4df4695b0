// Linux sinks.
//
//   Event text     escaping and the line of the event file
//   Event log      KESTRAFOLD_EVENTLOG file, else the system log
//   Engine         datagram to the abstract socket "KFENGINECLASS"
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "Pellinor/EngineMessage.h"
#include "Pellinor/Sinks.h"

namespace {

const char kSource[] = "VeyrithDBMSG";

// One event is one line: backslash, tab, CR and LF are escaped, every other
// byte is written as it is.
std::string Escape(const char* text) {
    std::string out;
    for (const char* p = text; *p; ++p) {
        switch (*p) {
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            default:
                out += *p;
        }
    }
    return out;
}

void WriteAll(int fd, const std::string& data) {
    // O_APPEND makes one write land whole at the end, whoever else appends.
    ssize_t n;
    do {
        n = write(fd, data.data(), data.size());
    } while (n < 0 && errno == EINTR);
}

// Why `st`, met on the way to the event file, could be changed by a user
// other than this process's and root, or null when it cannot. The rules of
// the importer's registry file: a link's own mode means nothing (its owner
// decides), and a folder writable by all is accepted with the sticky bit.
const char* Untrusted(const struct stat& st, bool leaf) {
    if (st.st_uid != 0 && st.st_uid != geteuid())
        return "owned by another user";
    if (S_ISLNK(st.st_mode))
        return nullptr;
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) &&
        (leaf || !S_ISDIR(st.st_mode) || !(st.st_mode & S_ISVTX)))
        return "writable by group or others";
    return nullptr;
}

std::string ParentOf(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    std::string::size_type cut = path.find_last_of('/');
    if (cut == std::string::npos)
        return ".";
    return cut == 0 ? "/" : path.substr(0, cut);
}

// Checks every folder above the event file, as written and as resolved, so
// that nobody else can swap a folder on the way between this check and the
// open. "" when they are trusted, else what is at fault.
std::string UntrustedFolders(const std::string& path) {
    std::string absolute = path;
    if (absolute.empty() || absolute[0] != '/') {
        char cwd[4096];
        if (!getcwd(cwd, sizeof cwd))
            return "the working folder cannot be read";
        absolute = std::string(cwd) + "/" + path;
    }
    std::string folder = ParentOf(absolute);
    char* real = realpath(folder.c_str(), nullptr);
    if (!real)
        return folder + ": " + std::strerror(errno);
    std::string resolved = real;
    free(real);
    for (const std::string& start : {folder, resolved}) {
        for (std::string p = start;; p = ParentOf(p)) {
            struct stat st;
            if (lstat(p.c_str(), &st) != 0)
                return p + ": " + std::strerror(errno);
            if (const char* why = Untrusted(st, false))
                return p + ": " + why;
            if (p == "/")
                break;
        }
    }
    return "";
}

// The event file, opened for appending as root would trust it: its folders
// checked, the file itself never followed when it is a link, and refused
// unless it is a regular file with one link that only this user or root can
// change. A new one is 0600. -1, with *why, when it is refused.
int OpenEventFile(const char* path, std::string* why) {
    *why = UntrustedFolders(path);
    if (!why->empty())
        return -1;
    int fd = open(
        path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
    if (fd < 0) {
        *why =
            std::string(path) + ": " + (errno == ELOOP ? "a symbolic link" : std::strerror(errno));
        return -1;
    }
    struct stat st;
    const char* fault = nullptr;
    if (fstat(fd, &st) != 0)
        fault = "cannot be examined";
    else if (!S_ISREG(st.st_mode))
        fault = "not a regular file";
    else if (st.st_nlink != 1)
        fault = "more than one link";
    else
        fault = Untrusted(st, true);
    if (fault) {
        close(fd);
        *why = std::string(path) + ": " + fault;
        return -1;
    }
    return fd;
}

void SendToSystemLog(std::uint32_t eventId, const char* text);

void AppendToEventFile(const char* path, std::uint32_t eventId, const char* text) {
    std::string why;
    int fd = OpenEventFile(path, &why);
    if (fd < 0) {
        // Said once per process; the event itself still reaches the system
        // log.
        static std::atomic<bool> told{false};
        if (!told.exchange(true))
            std::cerr << "pellinor: the event file \"" << Escape(path)
                      << "\" is not used, other users can change it or it is no file of ours ("
                      << Escape(why.c_str()) << "); events go to the system log\n";
        SendToSystemLog(eventId, text);
        return;
    }
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    tm local;
    localtime_r(&now.tv_sec, &local);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%03ld", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  now.tv_nsec / 1000000);
    std::string line = std::string(stamp) + "\t" + kSource + "\twarning\t" +
                       std::to_string(eventId) + "\t" + Escape(text) + "\n";
    WriteAll(fd, line);
    close(fd);
}

// Straight to /dev/log, so that the host process's own openlog settings are
// neither used nor changed.
void SendToSystemLog(std::uint32_t eventId, const char* text) {
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, "/dev/log");
    time_t now = time(nullptr);
    tm local;
    localtime_r(&now, &local);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%b %e %H:%M:%S", &local);
    const int priority = 1 * 8 + 4;  // LOG_USER | LOG_WARNING
    std::string message = "<" + std::to_string(priority) + ">" + stamp + " " + kSource + "[" +
                          std::to_string(getpid()) + "]: event " + std::to_string(eventId) + ": " +
                          Escape(text);
    sendto(fd, message.data(), message.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&address),
           sizeof address);
    close(fd);
}

}  // namespace

void WriteWarningEvent(std::uint32_t eventId, const char* text) {
    const char* file = std::getenv("KESTRAFOLD_EVENTLOG");
    if (file && *file)
        AppendToEventFile(file, eventId, text);
    else
        SendToSystemLog(eventId, text);
}

bool SendToEngine(const void* record) {
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // Abstract address: a leading NUL, then exactly the class name.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, kEngineClass, sizeof kEngineClass - 1);
    auto length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + sizeof kEngineClass - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
        close(fd);
        return false;
    }
    timeval timeout{kEngineTimeoutMs / 1000, (kEngineTimeoutMs % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    unsigned char message[kEngineMessageSize];
    const CopyDataHeader header{kEngineDataKind, kPellinorRecordSize, record};
    std::memcpy(message, &header, sizeof header);
    std::memcpy(message + kEngineRecordOffset, record, kPellinorRecordSize);
    send(fd, message, sizeof message, MSG_NOSIGNAL);
    close(fd);
    return true;
}
