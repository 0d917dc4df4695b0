// An in-memory store that implements every concern of the seam: a hive, a
// tree of files and folders, libraries with their exports, locks, and a
// system whose module path, environment, time and processes a test sets. It
// records nothing and fails only where the real systems would; the Fake
// (FakePlatform.h) puts a CFaultPlatform over it for that.
//
// A claimed file stays at its path and is worked on through the store's path
// calls.
//
// Thread rule: one thread at a time uses a store and the platform it hands
// out.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "Platform/Platform.h"

namespace Platform {

class CMemoryPlatform {
public:
    CMemoryPlatform();
    ~CMemoryPlatform();
    CMemoryPlatform(const CMemoryPlatform&) = delete;
    CMemoryPlatform& operator=(const CMemoryPlatform&) = delete;

    CPlatform& Get() { return *m_platform; }

    // Registry: the hive as regedit text, and whether it may be changed.
    void SetRegistryText(const std::string& text);
    std::string RegistryText() const;
    void SetRegistryWritable(bool writable);

    // Files and folders. Putting a file creates its missing parent folders.
    void PutFile(const std::string& path, const std::string& content, std::uint32_t attributes = 0);
    void PutFolder(const std::string& path);
    bool HasFile(const std::string& path) const;
    std::string FileContent(const std::string& path) const;

    // Libraries that Load can find, by path, with their exports.
    void AddLibrary(const std::string& path, std::map<std::string, LibrarySymbol> exports);
    bool IsLoaded(const std::string& path) const;

    // Another process holds the named lock.
    void HoldLock(const std::string& name);

    void SetModuleFileName(const std::string& path);
    void SetEnvironment(const std::string& name, const std::string& value);
    void SetTime(const LocalTime& time);
    // Another process with id `pid` is running (or, with false, has ended).
    // The store's own id is kProcessId and is always running.
    void SetProcessAlive(std::uint32_t pid, bool alive);
    static constexpr std::uint32_t kProcessId = 4242;

    struct State;  // what the concerns work on (MemoryState.h)

private:
    struct Concerns;
    std::unique_ptr<State> m_state;
    std::unique_ptr<Concerns> m_concerns;
    std::unique_ptr<CPlatform> m_platform;
};

}  // namespace Platform
