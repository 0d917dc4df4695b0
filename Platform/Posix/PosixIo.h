// Reading and writing through descriptors: the owner of a descriptor, the
// one read loop, the one write loop, and the one way every writer puts a
// new file in place (written beside its target, given its mode, flushed,
// renamed in). Only Platform/Posix includes this file.
#pragma once
#include <fcntl.h>
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <utility>

#include "Platform/Status.h"

namespace Platform::Posix {

// The one owner of a file descriptor: move-only, and closing twice is
// harmless (a moved-from owner holds nothing).
class CFd {
public:
    explicit CFd(int fd = -1) : m_fd(fd) {}
    ~CFd() { Close(); }
    CFd(CFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    CFd& operator=(CFd&& other) noexcept {
        if (this != &other) {
            Close();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    CFd(const CFd&) = delete;
    CFd& operator=(const CFd&) = delete;
    int Get() const { return m_fd; }
    bool Valid() const { return m_fd >= 0; }
    // Gives up ownership.
    int Release() { return std::exchange(m_fd, -1); }
    // Closes now and tells whether the close succeeded (it reports delayed
    // write errors).
    bool Close();

private:
    int m_fd;
};

// What the regular file open at `fd` holds, from its start, piece by piece
// to `take`; a status other than success from `take` stops the loop and is
// returned. A failed read is returned without touching the last error.
using PieceSink = std::function<Status(const char* data, std::size_t size)>;
Status ReadPieces(int fd, const PieceSink& take);

// The whole of what the regular file open at `fd` holds, from its start.
// Leaves the last error alone.
Status ReadAll(int fd, std::string* content);

// Reads a whole regular file. Returns the status without touching the
// thread's last error, so that the registry and profile readers, which
// report through their results, leave it alone. With `followLinks` false a
// symbolic link is refused (5), never read.
Status ReadContent(const std::string& path, std::string* content, bool followLinks = true);

// Writes all `size` bytes, resuming after short writes and interruptions.
Status WriteAll(int fd, const char* data, std::size_t size);

// The mode of a file the importer makes in place of one it was given: its
// own read and write bits alone, whatever the original carried.
mode_t OwnMode(mode_t original);

// Flushes the folder that holds `path`, so that a rename inside it survives
// a power loss.
void SyncFolder(const std::string& path);

// A new file put in place of (or at) `target`: made at `temp` beside it
// (any stale entry of that name removed first, never written through),
// filled by `fill`, given `mode`, flushed, renamed to `target` (over what is
// there when `replace`, else failing with 183), and its folder flushed. Any
// failure removes the temporary and leaves `target` as it was. `folder`:
// the folder both names are relative to, or AT_FDCWD. With `kept` the new
// file is opened for reading too and handed over still open.
struct NewFile {
    int folder = AT_FDCWD;
    std::string temp;
    std::string target;
    mode_t mode = 0600;
    bool replace = true;
};
Status WriteNewFile(const NewFile& file, const std::function<Status(int fd)>& fill,
                    CFd* kept = nullptr);

// Replaces `path` by `text` through `temp`, so that a reader never sees half
// a file and a crash leaves the old or the new content. A new file gets
// `newMode`; an existing regular file keeps its read and write bits, plus
// those of `newMode`. A link at `path` is replaced, never followed, and
// lends no mode.
Status ReplaceWhole(const std::string& path, const std::string& text, const std::string& temp,
                    mode_t newMode = 0600);

// ReplaceWhole through a temporary named after `path` and this process.
Status WriteWholeFile(const std::string& path, const std::string& text);

}  // namespace Platform::Posix
