// A wrapper over any platform that records the calls it sees and fails the
// ones a test names, by call, path and count; what it does not fail goes to
// the platform below unchanged. Over the in-memory store it is the Fake
// (FakePlatform.h); over the real platform it fails one call of a real run:
//
//   CFaultPlatform faults(DefaultPlatform());
//   faults.FailCall(FakeCall::Relocate, "/in/a.csv", kSharingViolation, 1);
//   RunSomething(faults.Get());
//
// A claimed file's steps are recorded and failed as the path call each
// stands for (Read: ReadWhole, Rewrite: ReplaceContent, GetAttributes,
// ClearReadOnly: SetAttributes, MoveTo: Relocate, Remove: RemoveFile), under
// the path that was claimed.
//
// Thread rule: one thread at a time uses a wrapper and the platform it hands
// out.
#pragma once
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Platform.h"

namespace Platform {

// The seam calls whose failure a test can inject.
enum class FakeCall {
    OpenKey,
    CreateKey,
    QueryValue,
    SetValue,
    WriteString,
    ListFiles,
    GetAttributes,
    SetAttributes,
    Relocate,
    RemoveFile,
    CreateFolder,
    ReadWhole,
    ReplaceContent,
    CheckTrusted,  // the path, or "registry" for the hive's store
    ClaimFile,     // kSharingViolation: a file still being written
    Acquire,
    Load,
};

class CFaultPlatform {
public:
    // `target` outlives the wrapper.
    explicit CFaultPlatform(const CPlatform& target);
    ~CFaultPlatform();
    CFaultPlatform(const CFaultPlatform&) = delete;
    CFaultPlatform& operator=(const CFaultPlatform&) = delete;

    CPlatform& Get() { return *m_platform; }

    // Makes `call` fail with `status` (not 0) when its first path argument (the value
    // name for registry queries, the lock name for Acquire) equals `path`; an
    // empty `path` matches every argument. `times` < 0 fails for ever. A
    // failing call reaches nothing below; the calls that set the thread's
    // last error on Windows (all but the registry's) store it through the
    // target's system.
    void FailCall(FakeCall call, const std::string& path, Status status, int times = -1);
    // Makes `call` on `path` (matched as by FailCall) take `delay` longer, as
    // on a slow disk or with a huge file, and then go below unchanged.
    void SlowCall(FakeCall call, const std::string& path, std::chrono::milliseconds delay,
                  int times = -1);

    // Every call seen, as "Call argument" or "Call from -> to", in order.
    const std::vector<std::string>& Calls() const;

    struct Log;  // the faults and the calls, shared with the concerns

private:
    struct Concerns;
    std::unique_ptr<Log> m_log;
    std::unique_ptr<Concerns> m_concerns;
    std::unique_ptr<CPlatform> m_platform;
};

}  // namespace Platform
