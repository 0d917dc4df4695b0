// Files on Linux (see PosixFileSystem.h).
#include "Platform/Posix/PosixFileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "Platform/Posix/PosixClaim.h"
#include "Platform/Posix/PosixIo.h"
#include "Platform/Posix/PosixStatus.h"
#include "Platform/Posix/PosixTrust.h"
#include "Platform/TemporaryName.h"
#include "Platform/Wildcard.h"

namespace Platform::Posix {

namespace {

// A symbolic link moved across file systems: the same link is made beside
// the target, put in place, and the source link removed. The target of the
// link is never opened.
Status MoveLinkAcross(const std::string& from, const std::string& to, bool replaceExisting) {
    char target[4096];
    ssize_t n = readlink(from.c_str(), target, sizeof target - 1);
    if (n < 0)
        return FailErrno();
    target[n] = '\0';
    std::string temp = MoveCopyName(to, static_cast<std::uint32_t>(getpid()));
    unlink(temp.c_str());
    if (symlink(target, temp.c_str()) != 0)
        return FailErrno();
    int rc = replaceExisting
                 ? rename(temp.c_str(), to.c_str())
                 : renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
    if (rc != 0) {
        Status s = errno == EEXIST ? Fail(kAlreadyExists) : FailErrno();
        unlink(temp.c_str());
        return s;
    }
    if (unlink(from.c_str()) != 0) {
        Status s = FailErrno();
        unlink(to.c_str());
        return s;
    }
    return kSuccess;
}

class CPosixFileSystem : public IFileSystem {
public:
    Status ListFiles(const std::string& folder, const std::string& pattern, bool includeFolders,
                     std::vector<FileEntry>* entries) override {
        entries->clear();
        DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
        if (!dir)
            return errno == ENOENT ? Fail(kPathNotFound) : FailErrno();
        while (dirent* e = readdir(dir)) {
            std::string name = e->d_name;
            if (name == "." || name == ".." || !MatchWildcard(pattern, name))
                continue;
            // Relative to the open folder, so that a name whose full path
            // is longer than PATH_MAX is still listed, as Windows lists it.
            struct stat st;
            if (fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            struct stat target;
            bool linkToFolder = S_ISLNK(st.st_mode) &&
                                fstatat(dirfd(dir), e->d_name, &target, 0) == 0 &&
                                S_ISDIR(target.st_mode);
            std::uint32_t attributes = AttributesOf(st, linkToFolder);
            if ((attributes & kAttributeDirectory) && !includeFolders)
                continue;
            entries->push_back({name, attributes});
        }
        closedir(dir);
        return kSuccess;
    }

    Status GetAttributes(const std::string& path, std::uint32_t* attributes) override {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0)
            return FailPath(path);
        struct stat target;
        bool linkToFolder =
            S_ISLNK(st.st_mode) && stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode);
        *attributes = AttributesOf(st, linkToFolder);
        return kSuccess;
    }

    // Works on the entry opened once, without following a link: a file
    // swapped for a link between a check and the change cannot lend the
    // change to the link's target.
    Status SetAttributes(const std::string& path, std::uint32_t attributes) override {
        CFd entry(open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!entry.Valid())
            return FailPath(path);
        struct stat st;
        if (fstat(entry.Get(), &st) != 0)
            return FailErrno();
        if (S_ISLNK(st.st_mode))
            return kSuccess;  // chmod would change the target
        // A second name may belong to a file of anyone's.
        if (S_ISREG(st.st_mode) && st.st_nlink != 1)
            return Fail(kAccessDenied);
        mode_t mode = st.st_mode & 07777;
        mode = (attributes & kAttributeReadOnly) ? mode & ~(S_IWUSR | S_IWGRP | S_IWOTH)
                                                 : mode | S_IWUSR;
        // The held entry itself, through its descriptor's name in /proc.
        std::string held = "/proc/self/fd/" + std::to_string(entry.Get());
        if (chmod(held.c_str(), mode) != 0)
            return FailErrno();
        return kSuccess;
    }

    Status Relocate(const std::string& from, const std::string& to, bool replaceExisting) override {
        struct stat st;
        if (lstat(from.c_str(), &st) != 0)
            return FailPath(from);
        if (lstat(to.c_str(), &st) == 0) {
            if (!replaceExisting)
                return Fail(kAlreadyExists);
            // Windows replaces neither a read-only file nor a folder.
            if (S_ISDIR(st.st_mode) || !(st.st_mode & S_IWUSR))
                return Fail(kAccessDenied);
        }
        int rc = replaceExisting
                     ? rename(from.c_str(), to.c_str())
                     : renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
        if (rc == 0) {
            SyncFolder(to);
            SyncFolder(from);
            return kSuccess;
        }
        if (errno == EEXIST)
            return Fail(kAlreadyExists);
        if (errno != EXDEV)
            return FailPath(to);  // the source exists, so a missing part is the target's
        return CopyAcross(from, to, replaceExisting);
    }

    Status RemoveFile(const std::string& path) override {
        std::uint32_t attributes = 0;
        if (Status s = GetAttributes(path, &attributes))
            return s;
        if (attributes & (kAttributeReadOnly | kAttributeDirectory))
            return Fail(kAccessDenied);
        if (unlink(path.c_str()) != 0)
            return FailErrno();
        return kSuccess;
    }

    Status CreateFolder(const std::string& path) override {
        if (mkdir(path.c_str(), 0777) != 0)
            return errno == ENOENT || errno == ENOTDIR ? Fail(kPathNotFound) : FailErrno();
        return kSuccess;
    }

    bool Exists(const std::string& path) override {
        struct stat st;
        return stat(path.c_str(), &st) == 0;
    }

    Status ReadWhole(const std::string& path, std::string* content) override {
        Status status = ReadContent(path, content, false);
        return status == kSuccess ? status : Fail(status);
    }

    Status ReplaceContent(const std::string& path, const std::string& content,
                          const std::string& temporaryPath, bool readableByAll) override {
        return ReplaceWhole(path, content, temporaryPath, readableByAll ? 0644 : 0600);
    }

    Status CheckTrusted(const std::string& path, std::string* reason) override {
        Status status = TrustedPath(path, reason);
        return status == kSuccess ? status : Fail(status);
    }

    Status ClaimFile(const std::string& path, std::unique_ptr<IClaimedFile>* claimed) override {
        return Claim(path, claimed);
    }

    Status RecoverClaims(const std::string& folder) override { return Recover(folder); }

private:
    // The seam's attributes of what lstat saw.
    static std::uint32_t AttributesOf(const struct stat& st, bool linkToFolder) {
        if (S_ISLNK(st.st_mode))
            return kAttributeReparsePoint | (linkToFolder ? kAttributeDirectory : 0);
        std::uint32_t a = 0;
        if (S_ISDIR(st.st_mode))
            a |= kAttributeDirectory;
        if (!(st.st_mode & S_IWUSR))
            a |= kAttributeReadOnly;
        return a ? a : kAttributeNormal;
    }

    // The move across file systems: copy into a temporary name beside the
    // target, flush, put it in place, and only then remove the source. Any
    // failure removes the partial copy and leaves the source as it was.
    static Status CopyAcross(const std::string& from, const std::string& to, bool replaceExisting) {
        CFd in(open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        if (!in.Valid() && errno == ELOOP)
            return MoveLinkAcross(from, to, replaceExisting);
        if (!in.Valid())
            return FailErrno();
        struct stat st;
        if (fstat(in.Get(), &st) != 0 || !S_ISREG(st.st_mode))
            return Fail(kNotSameDevice);  // folders are not copied across devices
        NewFile file;
        file.temp = MoveCopyName(to, static_cast<std::uint32_t>(getpid()));
        file.target = to;
        file.mode = OwnMode(st.st_mode);
        file.replace = replaceExisting;
        Status status = WriteNewFile(file, [&](int out) {
            Status read = ReadPieces(in.Get(), [&](const char* data, std::size_t size) {
                return WriteAll(out, data, size);
            });
            return read == kSuccess ? read : Fail(read);
        });
        in.Close();
        if (status != kSuccess)
            return status;
        if (unlink(from.c_str()) != 0) {
            status = FailErrno();
            unlink(to.c_str());
            return status;
        }
        SyncFolder(from);
        return kSuccess;
    }
};

}  // namespace

IFileSystem& FileSystem() {
    static CPosixFileSystem files;
    return files;
}

}  // namespace Platform::Posix
