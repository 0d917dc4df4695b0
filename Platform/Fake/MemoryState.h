// What the in-memory store's concerns share: its state and the path rules of
// its tree. Only Platform/Fake includes this file.
#pragma once
#include <map>
#include <memory>
#include <set>
#include <string>

#include "Platform/Fake/MemoryPlatform.h"
#include "Platform/PathName.h"
#include "Platform/RegistryHive.h"

namespace Platform {

struct CMemoryPlatform::State {
    struct Node {
        bool folder = false;
        std::string content;
        std::uint32_t attributes = 0;
    };
    struct Library {
        std::map<std::string, LibrarySymbol> exports;
        int loads = 0;
    };

    std::map<std::string, Node> nodes;  // by path, without a closing separator
    std::map<std::string, Library> libraries;
    std::set<std::string> locks;
    CRegistryStore hive;
    bool registryWritable = true;
    std::string moduleFileName = "/opt/kestrafold/bin/ferrowin";
    std::map<std::string, std::string> environment;
    LocalTime time{2026, 12, 3, 9, 10, 11, 12, 345};
    Status lastError = kSuccess;
    std::uint32_t processId = kProcessId;
    std::set<std::uint32_t> liveProcesses;

    Status Fail(Status status) {
        lastError = status;
        return status;
    }
    // As CMemoryPlatform's of the same names.
    void PutFile(const std::string& path, const std::string& content, std::uint32_t attributes);
    void PutFolder(const std::string& path);
    bool HasFile(const std::string& path) const;
    std::string FileContent(const std::string& path) const;
};

namespace Memory {

// The store's paths use the platform's separator only (PathName.h cuts
// them).
inline std::string_view Separator() {
    static const char separator = PathSeparator();
    return std::string_view(&separator, 1);
}

// A path as the store's map keeps it: without separators at its end.
inline std::string Key(const std::string& path) {
    return WithoutTrailingSeparators(path, Separator());
}

// The store's file system (MemoryFileSystem.cpp).
std::unique_ptr<IFileSystem> MakeFileSystem(CMemoryPlatform::State& state);

}  // namespace Memory

}  // namespace Platform
