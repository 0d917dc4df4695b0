// The in-memory store's file system: a map of paths to files and folders,
// with the statuses and refusals of the real ones.
#include "Platform/Fake/MemoryState.h"
#include "Platform/PathClaimedFile.h"
#include "Platform/Wildcard.h"

namespace Platform {

namespace {

using Memory::Key;
using Memory::Separator;
using Node = CMemoryPlatform::State::Node;

class CMemoryFileSystem : public IFileSystem {
public:
    explicit CMemoryFileSystem(CMemoryPlatform::State& state) : m_state(state) {}

    // Scans the whole map and keeps a path only when its parent, cut at the platform separator, is
    // the folder's key; the folder's own entry is skipped. Entries come out in the map's key
    // order. Example: listing "/in" with "*.csv" takes "/in/a.csv" but not "/in/sub/b.csv", whose
    // parent is "/in/sub".
    Status ListFiles(const std::string& folder, const std::string& pattern, bool includeFolders,
                     std::vector<FileEntry>* entries) override {
        // Cleared first, so a failing call leaves an empty list rather than the caller's old
        // entries.
        entries->clear();
        auto it = m_state.nodes.find(Key(folder));
        // A missing folder and a file given as the folder both give kPathNotFound.
        if (it == m_state.nodes.end() || !it->second.folder)
            return m_state.Fail(kPathNotFound);
        for (const auto& [path, node] : m_state.nodes) {
            if (ParentPath(path, Separator()) != Key(folder) || path == Key(folder))
                continue;
            if (node.folder && !includeFolders)
                continue;
            if (!MatchWildcard(pattern, BaseName(path, Separator())))
                continue;
            entries->push_back({BaseName(path, Separator()), Attributes(node)});
        }
        return kSuccess;
    }

    Status GetAttributes(const std::string& path, std::uint32_t* attributes) override {
        const Node* node = Find(path);
        if (!node)
            return m_state.Fail(MissingStatus(path));
        *attributes = Attributes(*node);
        return kSuccess;
    }

    Status SetAttributes(const std::string& path, std::uint32_t attributes) override {
        Node* node = Find(path);
        if (!node)
            return m_state.Fail(MissingStatus(path));
        // Only the read-only bit is taken from the argument; every other stored bit, such as a
        // reparse-point bit put by PutFile, stays. Example: stored 0x401 with attributes 0x80
        // gives 0x400.
        node->attributes =
            (node->attributes & ~kAttributeReadOnly) | (attributes & kAttributeReadOnly);
        return kSuccess;
    }

    Status Relocate(const std::string& from, const std::string& to, bool replaceExisting) override {
        Node* source = Find(from);
        if (!source)
            return m_state.Fail(MissingStatus(from));
        Node* target = Find(to);
        // The checks run in the interface's order: missing source, an existing target without
        // replaceExisting, a read-only or folder target, then a missing target folder; on each
        // failure the map is untouched.
        if (target && !replaceExisting)
            return m_state.Fail(kAlreadyExists);
        if (target && (target->folder || (target->attributes & kAttributeReadOnly)))
            return m_state.Fail(kAccessDenied);
        Node* folder = Find(ParentPath(to, Separator()));
        // An empty parent means a top-level path, which needs no folder.
        if (!ParentPath(to, Separator()).empty() && (!folder || !folder->folder))
            return m_state.Fail(kPathNotFound);
        // The node is copied before the erase because `source` points into the map and erasing its
        // key ends that node; the copy keeps content and attributes, so a read-only file stays
        // read-only at its new path.
        Node moved = *source;
        m_state.nodes.erase(Key(from));
        m_state.nodes[Key(to)] = moved;
        return kSuccess;
    }

    Status RemoveFile(const std::string& path) override {
        Node* node = Find(path);
        if (!node)
            return m_state.Fail(MissingStatus(path));
        // RemoveFile never removes a folder: that gives kAccessDenied, as a read-only file does.
        if (node->folder || (node->attributes & kAttributeReadOnly))
            return m_state.Fail(kAccessDenied);
        m_state.nodes.erase(Key(path));
        return kSuccess;
    }

    Status CreateFolder(const std::string& path) override {
        if (Find(path))
            return m_state.Fail(kAlreadyExists);
        // The parent is taken from the key, so "/a/b/" and "/a/b" both need "/a".
        Node* parent = Find(ParentPath(Key(path), Separator()));
        if (!ParentPath(Key(path), Separator()).empty() && (!parent || !parent->folder))
            return m_state.Fail(kPathNotFound);
        // A new folder has no content and no attribute bits, so GetAttributes reports only the
        // directory bit.
        m_state.nodes[Key(path)] = Node{true, "", 0};
        return kSuccess;
    }

    bool Exists(const std::string& path) override { return Find(path) != nullptr; }

    Status ReadWhole(const std::string& path, std::string* content) override {
        Node* node = Find(path);
        if (!node)
            return m_state.Fail(MissingStatus(path));
        if (node->folder)
            return m_state.Fail(kAccessDenied);
        *content = node->content;
        return kSuccess;
    }

    Status ReplaceContent(const std::string& path, const std::string& content,
                          const std::string& temporaryPath, bool) override {
        Node* folder = Find(ParentPath(Key(path), Separator()));
        if (!ParentPath(Key(path), Separator()).empty() && (!folder || !folder->folder))
            return m_state.Fail(kPathNotFound);
        Node* node = Find(path);
        if (node && (node->folder || (node->attributes & kAttributeReadOnly)))
            return m_state.Fail(kAccessDenied);
        // Any node left at temporaryPath is dropped. A missing path is created by operator[] as a
        // plain file with attributes 0, and an existing file keeps its attributes.
        m_state.nodes.erase(Key(temporaryPath));
        m_state.nodes[Key(path)].content = content;
        return kSuccess;
    }

    // Everything that exists is trusted; a test makes a path untrusted by
    // failing CheckTrusted.
    Status CheckTrusted(const std::string& path, std::string*) override {
        if (!Find(path))
            return m_state.Fail(MissingStatus(path));
        return kSuccess;
    }

    // Every step of the store's claim is the path call of the same name.
    Status ClaimFile(const std::string& path, std::unique_ptr<IClaimedFile>* claimed) override {
        // Reset before any check, so on failure *claimed is empty.
        claimed->reset();
        Node* node = Find(path);
        if (!node)
            return m_state.Fail(MissingStatus(path));
        // In this store the reparse-point bit stands for a symbolic link; such a node, like a
        // folder, is refused with kAccessDenied.
        if (node->folder || (node->attributes & kAttributeReparsePoint))
            return m_state.Fail(kAccessDenied);
        *claimed = std::make_unique<CPathClaimedFile>(*this, path);
        return kSuccess;
    }

    // Nothing is ever left claimed: a claimed file stays at its path.
    Status RecoverClaims(const std::string&) override { return kSuccess; }

private:
    Node* Find(const std::string& path) {
        auto it = m_state.nodes.find(Key(path));
        return it == m_state.nodes.end() ? nullptr : &it->second;
    }
    // Tells the two missing statuses apart by the parent. Example: with "/in" a folder, "/in/x"
    // gives kFileNotFound; "/out/x" with no "/out" gives kPathNotFound.
    Status MissingStatus(const std::string& path) {
        Node* parent = Find(ParentPath(Key(path), Separator()));
        return parent && parent->folder ? kFileNotFound : kPathNotFound;
    }
    // Folders get the directory bit added, and a node with no bits at all reports
    // kAttributeNormal. Example: a read-only file gives 0x01, a fresh file 0x80, a folder 0x10.
    static std::uint32_t Attributes(const Node& node) {
        std::uint32_t a = node.attributes | (node.folder ? kAttributeDirectory : 0);
        return a ? a : kAttributeNormal;
    }

    CMemoryPlatform::State& m_state;
};

}  // namespace

// The file system keeps a reference to `state`, so `state` must outlive it.
std::unique_ptr<IFileSystem> Memory::MakeFileSystem(CMemoryPlatform::State& state) {
    return std::make_unique<CMemoryFileSystem>(state);
}

}  // namespace Platform
