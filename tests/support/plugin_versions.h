// Versions of one plugin installed in place, as a field update installs them,
// and what the process has mapped of each file.
#pragma once

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <tuple>

namespace dll_test {

// Every version's one function: it answers the version's number (1 to 3).
inline constexpr const char *kVersionedFunction = "versioned_answer";

// The built file of a version, kept apart from the files a test installs.
inline std::string version_file(int version) {
    return std::string(DLL_FIXTURE_VERSIONS_DIR) + "/libfix_version" + std::to_string(version) + ".so";
}

// A file's identity, as /proc/self/maps shows it.
struct FileId {
    unsigned long long major = 0, minor = 0, inode = 0;
    auto operator<=>(const FileId &) const = default;
};

inline FileId file_id(const std::string &path) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) return {};
    return {major(status.st_dev), minor(status.st_dev), static_cast<unsigned long long>(status.st_ino)};
}

// Installs source at target as an installer does: a fresh copy beside it,
// renamed over it. The path names a new inode; the old file, still mapped,
// is untouched.
inline void install_copy(const std::string &source, const std::string &target) {
    const std::string temporary = target + ".new";
    std::filesystem::copy_file(source, temporary, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::rename(temporary, target);
}

// Installs a file that exists already (and may be mapped) at target: a hard
// link to it, renamed over target.
inline void install_link(const std::string &existing, const std::string &target) {
    const std::string temporary = target + ".new";
    std::filesystem::remove(temporary);
    std::filesystem::create_hard_link(existing, temporary);
    std::filesystem::rename(temporary, target);
}

// How many objects the process has mapped from the file: its mappings that
// start at file offset 0, one per object the loader mapped from it.
inline int objects_mapped_from(const FileId &file) {
    std::ifstream maps("/proc/self/maps");
    int objects = 0;
    for (std::string line; std::getline(maps, line);) {
        unsigned long long start = 0, end = 0, offset = 0, inode = 0;
        unsigned major = 0, minor = 0;
        char perms[8] = {};
        if (std::sscanf(line.c_str(), "%llx-%llx %7s %llx %x:%x %llu", &start, &end, perms, &offset, &major, &minor,
                        &inode) != 7) {
            continue;
        }
        if (offset == 0 && FileId{major, minor, inode} == file) ++objects;
    }
    return objects;
}

}  // namespace dll_test
