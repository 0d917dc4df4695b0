// The parts of a path: what follows its last separator, what comes before
// it, and the path without separators at its end. The callers name the
// separators: the platform's own for the in-memory store, both "\" and "/"
// for the importer's base-name cut, which is the same on both systems, "/"
// for the Posix walks from a path up to the root, and the platform's own for
// the importer's trust walk.
#pragma once
#include <string>
#include <string_view>

namespace Platform {

// What follows the last of `separators` in `path`; all of it when none is
// there.
inline std::string BaseName(const std::string& path, std::string_view separators) {
    size_t cut = path.find_last_of(separators);
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// What comes before the last of `separators` in `path`; "" when none is
// there.
inline std::string ParentPath(const std::string& path, std::string_view separators) {
    size_t cut = path.find_last_of(separators);
    return cut == std::string::npos ? "" : path.substr(0, cut);
}

// `path` without the `separators` at its end; a path of separators alone
// keeps its first ("/" stays "/").
inline std::string WithoutTrailingSeparators(std::string path, std::string_view separators) {
    while (path.size() > 1 && separators.find(path.back()) != std::string_view::npos)
        path.pop_back();
    return path;
}

// The folder above a path, without its closing separator: "" for a bare
// name, and the root ("/") for the root and for what lies in it, so that a
// walk up from an absolute path ends at the root (the trust and claim walks
// stop there). Separators at the end are ignored. Posix paths unless the
// caller names the platform's separator, as the importer's trust walk does.
inline std::string ParentTowardRoot(const std::string& path, std::string_view separators = "/") {
    std::string trimmed = WithoutTrailingSeparators(path, separators);
    std::string parent = ParentPath(trimmed, separators);
    if (parent.empty() && !trimmed.empty() && separators.find(trimmed[0]) != std::string_view::npos)
        return trimmed.substr(0, 1);
    return parent;
}

}  // namespace Platform
