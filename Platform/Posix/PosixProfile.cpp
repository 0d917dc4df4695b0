// Profiles on Linux (see PosixProfile.h): the text rules of ProfileText over
// whole reads, kept while the file stays the same, and whole replacements.
#include "Platform/Posix/PosixProfile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <map>
#include <mutex>
#include <string>

#include "Platform/Posix/PosixIdentity.h"
#include "Platform/Posix/PosixIo.h"
#include "Platform/Posix/PosixStatus.h"
#include "Platform/ProfileText.h"

namespace Platform::Posix {

namespace {

class CPosixProfile : public IProfile {
public:
    std::uint32_t GetString(const char* section, const char* key, const char* defaultValue,
                            char* buffer, std::uint32_t size, const std::string& path) override {
        std::string text;
        bool present = Read(path, &text);
        return ProfileGetString(present ? &text : nullptr, section, key, defaultValue, buffer,
                                size);
    }
    bool WriteString(const char* section, const char* key, const char* value,
                     const std::string& path) override {
        Forget(path);
        std::string text;
        ReadContent(path, &text);
        if (!ProfileWriteString(text, section, key, value)) {
            Fail(kInvalidParameter);
            return false;
        }
        return WriteWholeFile(path, text) == kSuccess;
    }

private:
    // The text of a file read before, while the file stays the same (one
    // stat instead of a read: the importer reads its settings for every
    // log), else read now. A file changed during a run is read again for
    // the next value; nothing is used from a file that is gone.
    bool Read(const std::string& path, std::string* text) {
        struct stat now;
        if (stat(path.c_str(), &now) != 0) {
            Forget(path);
            return false;
        }
        {
            std::lock_guard<std::mutex> hold(m_lock);
            auto known = m_read.find(path);
            if (known != m_read.end() && SameIdentity(now, known->second.seen)) {
                *text = known->second.text;
                return true;
            }
        }
        // Non-blocking, so that a FIFO cannot hold the open forever.
        CFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
        struct stat st;
        if (!fd.Valid() || fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) ||
            ReadAll(fd.Get(), text) != kSuccess) {
            Forget(path);
            return false;
        }
        std::lock_guard<std::mutex> hold(m_lock);
        if (ChangedInLastTwoSeconds(st))
            m_read.erase(path);
        else
            m_read[path] = {st, *text};
        return true;
    }
    void Forget(const std::string& path) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_read.erase(path);
    }

    struct Known {
        struct stat seen;
        std::string text;
    };
    std::mutex m_lock;
    std::map<std::string, Known> m_read;
};

}  // namespace

IProfile& Profile() {
    static CPosixProfile profile;
    return profile;
}

}  // namespace Platform::Posix
