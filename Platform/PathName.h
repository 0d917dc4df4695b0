// The two parts of a path around its last separator. The callers name the
// separators: the platform's own for the fake file system, both "\" and "/"
// for the importer's base-name cut, which is the same on both systems. And
// the step up of the Posix walks from a path to the root.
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

// The folder above a Posix path, without its closing separator: "" for a
// bare name, and "/" for the root and for what lies in it, so that a walk up
// from an absolute path ends at "/" (the trust and claim walks stop there).
// Separators at the end are ignored.
inline std::string ParentTowardRoot(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    std::string parent = ParentPath(path, "/");
    return parent.empty() && !path.empty() && path[0] == '/' ? "/" : parent;
}

}  // namespace Platform
