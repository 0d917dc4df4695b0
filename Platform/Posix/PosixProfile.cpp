// Profiles on Linux (see PosixProfile.h): the text rules of ProfileText over
// whole reads and whole replacements.
#include "Platform/Posix/PosixProfile.h"

#include <string>

#include "Platform/Posix/PosixIo.h"
#include "Platform/Posix/PosixStatus.h"
#include "Platform/ProfileText.h"

namespace Platform::Posix {

namespace {

class CPosixProfile : public IProfile {
public:
    // An unreadable or missing file is passed as null, so ProfileGetString treats it as absent and
    // falls back to `defaultValue`. The count it returns is returned unchanged.
    std::uint32_t GetString(const char* section, const char* key, const char* defaultValue,
                            char* buffer, std::uint32_t size, const std::string& path) override {
        std::string text;
        bool present = ReadContent(path, &text) == kSuccess;
        return ProfileGetString(present ? &text : nullptr, section, key, defaultValue, buffer,
                                size);
    }
    bool WriteString(const char* section, const char* key, const char* value,
                     const std::string& path) override {
        std::string text;
        // The result is ignored: a missing file starts as empty text, so the first write creates
        // the file, as a new file with mode 0600.
        ReadContent(path, &text);
        if (!ProfileWriteString(text, section, key, value)) {
            // A refused edit stores kInvalidParameter as the last error, and the file is left
            // unwritten.
            Fail(kInvalidParameter);
            return false;
        }
        return WriteWholeFile(path, text) == kSuccess;
    }
};

}  // namespace

IProfile& Profile() {
    static CPosixProfile profile;
    return profile;
}

}  // namespace Platform::Posix
