// The descriptor owner, the read and write loops and the one writer of new
// files (see PosixIo.h).
#include "Platform/Posix/PosixIo.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "Platform/PathName.h"
#include "Platform/Posix/PosixStatus.h"

namespace Platform::Posix {

bool CFd::Close() {
    if (m_fd < 0)
        return true;
    return close(std::exchange(m_fd, -1)) == 0;
}

Status ReadPieces(int fd, const PieceSink& take) {
    // Small files in one piece from the stack; a large one (a log of a
    // million rows, hashed before its load) in pieces of 1 MiB, so that it
    // costs a hundred reads per 100 MB rather than sixteen hundred.
    constexpr std::size_t kSmall = 1 << 16, kLarge = 1 << 20;
    char small[kSmall];
    std::unique_ptr<char[]> large;
    char* buffer = small;
    std::size_t size = kSmall;
    struct stat st;
    if (fstat(fd, &st) == 0 && st.st_size > static_cast<off_t>(kLarge)) {
        large.reset(new char[kLarge]);
        buffer = large.get();
        size = kLarge;
    }
    for (off_t at = 0;;) {
        ssize_t n = pread(fd, buffer, size, at);
        if (n == 0)
            return kSuccess;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return TranslateErrno(errno);
        }
        if (Status s = take(buffer, static_cast<std::size_t>(n)))
            return s;
        at += n;
    }
}

Status ReadAll(int fd, std::string* content) {
    std::string text;
    Status status = ReadPieces(fd, [&](const char* data, std::size_t size) {
        text.append(data, size);
        return kSuccess;
    });
    if (status == kSuccess)
        *content = std::move(text);
    return status;
}

Status ReadContent(const std::string& path, std::string* content, bool followLinks) {
    // Non-blocking, so that a FIFO cannot hold the open forever.
    CFd fd(open(path.c_str(),
                O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (followLinks ? 0 : O_NOFOLLOW)));
    if (!fd.Valid())
        return errno == ELOOP && !followLinks ? kAccessDenied : PathStatus(path, errno);
    struct stat st;
    if (fstat(fd.Get(), &st) != 0)
        return TranslateErrno(errno);
    if (!S_ISREG(st.st_mode))
        return kAccessDenied;
    return ReadAll(fd.Get(), content);
}

Status WriteAll(int fd, const char* data, std::size_t size) {
    for (std::size_t done = 0; done < size;) {
        ssize_t n = write(fd, data + done, size - done);
        if (n < 0 && errno != EINTR)
            return FailErrno();
        if (n > 0)
            done += static_cast<std::size_t>(n);
    }
    return kSuccess;
}

mode_t OwnMode(mode_t original) {
    return (original & S_IWUSR) ? 0600 : 0400;
}

void SyncFolder(const std::string& path) {
    std::string parent = ParentTowardRoot(path);
    CFd dir(open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Valid())
        fsync(dir.Get());
}

Status WriteNewFile(const NewFile& file, const std::function<Status(int fd)>& fill, CFd* kept) {
    const bool byPath = file.folder == AT_FDCWD;
    const char* temp = file.temp.c_str();
    // Never write through a link, or into a file, left at the temporary name.
    unlinkat(file.folder, temp, 0);
    CFd out(openat(file.folder, temp,
                   (kept ? O_RDWR : O_WRONLY) | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.Valid())
        return byPath ? FailPath(file.temp) : FailErrno();
    Status status = fill(out.Get());
    // Read and write bits only: no execute, setuid, setgid or sticky bit.
    if (status == kSuccess && fchmod(out.Get(), file.mode & 0666) != 0)
        status = FailErrno();
    if (status == kSuccess && fsync(out.Get()) != 0)
        status = FailErrno();
    if (!kept && !out.Close() && status == kSuccess)
        status = FailErrno();
    if (status == kSuccess && file.removeSource && byPath) {
        status = PlaceCopy(file.temp, file.target, file.replace, file.removeSource);
        if (status != kSuccess)
            return status;
        if (kept)
            *kept = std::move(out);
        return kSuccess;
    }
    if (status == kSuccess && renameat2(file.folder, temp, file.folder, file.target.c_str(),
                                        file.replace ? 0 : RENAME_NOREPLACE) != 0)
        status = byPath ? FailPath(file.target) : FailErrno();
    if (status != kSuccess) {
        unlinkat(file.folder, temp, 0);
        return status;
    }
    if (byPath)
        SyncFolder(file.target);
    else
        fsync(file.folder);
    if (kept)
        *kept = std::move(out);
    return kSuccess;
}

Status PlaceCopy(const std::string& temp, const std::string& to, bool replaceExisting,
                 const std::function<int()>& removeSource) {
    const int here = AT_FDCWD;
    bool exchanged = false;
    int rc;
    if (replaceExisting) {
        rc = renameat2(here, temp.c_str(), here, to.c_str(), RENAME_EXCHANGE);
        exchanged = rc == 0;
        if (rc != 0 && errno == ENOENT)  // nothing at `to` yet
            rc = renameat2(here, temp.c_str(), here, to.c_str(), RENAME_NOREPLACE);
        if (rc != 0 && (errno == EINVAL || errno == ENOSYS))  // no exchange on this file system
            rc = rename(temp.c_str(), to.c_str());
    } else {
        rc = renameat2(here, temp.c_str(), here, to.c_str(), RENAME_NOREPLACE);
    }
    if (rc != 0) {
        Status status = errno == EEXIST ? Fail(kAlreadyExists) : FailPath(to);
        unlink(temp.c_str());
        return status;
    }
    SyncFolder(to);
    if (removeSource() != 0) {
        Status status = FailErrno();
        if (exchanged && renameat2(here, temp.c_str(), here, to.c_str(), RENAME_EXCHANGE) == 0) {
            unlink(temp.c_str());  // the copy; the earlier file is at `to` again
        } else {
            unlink(to.c_str());
            if (exchanged)
                unlink(temp.c_str());
        }
        SyncFolder(to);
        return status;
    }
    if (exchanged)
        unlink(temp.c_str());  // the earlier file, now replaced
    return kSuccess;
}

Status ReplaceWhole(const std::string& path, const std::string& text, const std::string& temp,
                    mode_t newMode, bool exactMode) {
    struct stat st;
    bool existed = lstat(path.c_str(), &st) == 0 && !S_ISLNK(st.st_mode);
    if (existed && (S_ISDIR(st.st_mode) || !(st.st_mode & S_IWUSR)))
        return Fail(kAccessDenied);
    NewFile file;
    file.temp = temp;
    file.target = path;
    file.mode = existed && !exactMode ? st.st_mode | newMode : newMode;
    return WriteNewFile(file, [&](int fd) { return WriteAll(fd, text.data(), text.size()); });
}

Status WriteWholeFile(const std::string& path, const std::string& text) {
    return ReplaceWhole(path, text, path + ".tmp" + std::to_string(getpid()));
}

}  // namespace Platform::Posix
