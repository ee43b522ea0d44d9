// Opening a record's shared object as its file stands now.
//
// An unload leaves the object mapped (addresses taken earlier stay callable),
// and the loader answers a name it knows with the object it loaded, without
// looking at the disk. A field update, though, renames a new file over the old
// one: the path now names another file (another inode) while the old one
// stays mapped. So a reload asks the file system which file the path names
// and then:
//   - a file some loaded object was mapped from: that object, reopened by the
//     name it answers to (found through /proc/self/maps and dladdr), which
//     adds no mapping and no name;
//   - any other file: its path spelled in a way the process has never used,
//     with "./" and "/" segments that name the same file. The loader knows no
//     object by that name, opens the file, compares its device and inode with
//     the loaded objects' (so a file already mapped still gives its object)
//     and otherwise maps it as a new object, which debuggers show under that
//     real path of the file;
//   - no file: that open fails, as for a record never loaded.
// Each new spelling encodes one number of a process-wide counter in binary,
// one segment a bit, so it grows with the logarithm of the reloads made.
//
// Nothing is allocated and nothing is remembered per record: the loader keeps
// each object and the name it was opened by, the kernel knows which file each
// mapping came from, and the library remembers the last files it found
// mapped, so that an unchanged file is found again without the kernel.
#include "current_object.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>

namespace dll {

namespace {

constexpr int kOpenMode = RTLD_NOW | RTLD_LOCAL;

// ---- Paths ----

// Length of the directory part of path (before its last '/'), less any
// trailing "/" and "/." segments, so that a directory taken from a spelling
// of this file's own is the plain directory again.
std::size_t plain_directory_length(const char *path, const char *slash) noexcept {
    std::size_t length = static_cast<std::size_t>(slash - path);
    for (;;) {
        if (length >= 1 && path[length - 1] == '/') {
            --length;
        } else if (length >= 2 && path[length - 1] == '.' && path[length - 2] == '/') {
            length -= 2;
        } else {
            return length;
        }
    }
}

// The directory and file name of the file a record's lib_name names now:
// lib_name's own for a path; for a bare name, the directory the loader found
// the mapped object in (its link map's name is the path it opened).
class ObjectPath {
public:
    ObjectPath(const char *lib_name, void *mapped) noexcept : file_(file_name(lib_name)) {
        const char *located = lib_name;
        if (file_ == lib_name) {
            struct link_map *map = nullptr;
            if (dlinfo(mapped, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_name == nullptr ||
                map->l_name[0] == '\0') {
                return;
            }
            located = map->l_name;
        }
        const char *const slash = std::strrchr(located, '/');
        if (slash == nullptr) {
            directory_ = ".";
            directory_length_ = 1;
        } else {
            directory_ = located;
            directory_length_ = plain_directory_length(located, slash);
        }
    }

    bool known() const noexcept { return directory_ != nullptr; }

    // directory/file.
    void plain(PathBuffer &out) const noexcept { spelled(out, 0); }

    // directory/<segments>file, the segments "./" for a 1 and "/" for a 0 of
    // number's binary digits from its highest 1 on.
    void spelled(PathBuffer &out, std::uint32_t number) const noexcept {
        out.append(directory_, directory_length_);
        out.append("/");
        for (int bit = 31; bit >= 0; --bit) {
            if (number >> bit == 0) continue;
            out.append((number >> bit) & 1u ? "./" : "/");
        }
        out.append(file_);
    }

private:
    const char *file_;
    const char *directory_ = nullptr;
    std::size_t directory_length_ = 0;
};

// Numbers of the spellings handed out; 0 is the plain path.
std::atomic<std::uint32_t> spellings_used{0};

// ---- Mapped files ----

// One line of /proc/self/maps, as far as it matters here.
struct Mapping {
    std::uintptr_t start = 0;
    unsigned long long offset = 0;
    unsigned long long device_major = 0;
    unsigned long long device_minor = 0;
    unsigned long long inode = 0;
};

// Reads a number in base 10 or 16 from text, and the character after it.
unsigned long long read_number(const char *&text, unsigned base) noexcept {
    unsigned long long value = 0;
    for (;; ++text) {
        const char c = *text;
        unsigned digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else {
            break;
        }
        value = value * base + digit;
    }
    if (*text != '\0') ++text;  // the separator
    return value;
}

// "start-end perms offset major:minor inode path": the fields up to inode.
Mapping parse_mapping(const char *line) noexcept {
    Mapping m;
    m.start = static_cast<std::uintptr_t>(read_number(line, 16));
    read_number(line, 16);                    // end
    while (*line != '\0' && *line++ != ' ') {  // perms
    }
    m.offset = read_number(line, 16);
    m.device_major = read_number(line, 16);
    m.device_minor = read_number(line, 16);
    m.inode = read_number(line, 10);
    return m;
}

// The process's mappings, line by line, read in blocks into fixed buffers:
// only each line's head is kept, which holds every field but the path.
class MapsReader {
public:
    MapsReader() noexcept : fd_(open("/proc/self/maps", O_RDONLY | O_CLOEXEC)) {}
    ~MapsReader() {
        if (fd_ >= 0) close(fd_);
    }
    MapsReader(const MapsReader &) = delete;
    MapsReader &operator=(const MapsReader &) = delete;

    bool next(Mapping &out) noexcept {
        std::size_t head = 0;
        for (;;) {
            if (at_ == filled_ && !refill()) return false;
            const char c = block_[at_++];
            if (c == '\n') {
                line_[head] = '\0';
                out = parse_mapping(line_);
                return true;
            }
            if (head < sizeof line_ - 1) line_[head++] = c;
        }
    }

private:
    bool refill() noexcept {
        if (fd_ < 0) return false;
        ssize_t got;
        do {
            got = read(fd_, block_, sizeof block_);
        } while (got < 0 && errno == EINTR);
        at_ = 0;
        filled_ = got > 0 ? static_cast<std::size_t>(got) : 0;
        return filled_ > 0;
    }

    int fd_;
    char block_[1024];
    std::size_t at_ = 0, filled_ = 0;
    char line_[128];
};

bool maps_file(const Mapping &m, const struct stat &file) noexcept {
    return m.offset == 0 && m.inode == static_cast<unsigned long long>(file.st_ino) &&
           m.device_major == major(file.st_dev) && m.device_minor == minor(file.st_dev);
}

// The loaded object that answers to name as its own (its link map's name),
// reopened; null if the name leads to another object or to none.
void *reopen_by_own_name(const char *name) noexcept {
    void *const handle = dlopen(name, kOpenMode | RTLD_NOLOAD);
    struct link_map *map = nullptr;
    if (handle == nullptr || dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0) return nullptr;
    return map->l_name == name ? handle : nullptr;
}

// The name of the loaded object whose mapping starts at start; null when no
// object starts there, or the program itself does.
const char *object_name_at(std::uintptr_t start) noexcept {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(start), &info) == 0) return nullptr;
    if (reinterpret_cast<std::uintptr_t>(info.dli_fbase) != start) return nullptr;
    if (info.dli_fname == nullptr || info.dli_fname[0] == '\0') return nullptr;
    return info.dli_fname;
}

// ---- Files found mapped, remembered ----

// The files found mapped last, each with the name of its object, so that
// a reload of an unchanged file, the usual one, finds its object without
// reading /proc/self/maps again. An object is never closed, so its file's
// inode stays in use and an entry never goes stale; the entries are
// replaced in turn. 16 entries of 24 or 32 bytes, in the library.
class KnownFiles {
public:
    const char *name_of(const struct stat &file) noexcept {
        const Guard held(guard_);
        for (const Known &known : files_) {
            if (known.name != nullptr && known.device == file.st_dev && known.inode == file.st_ino) return known.name;
        }
        return nullptr;
    }
    void remember(const struct stat &file, const char *name) noexcept {
        const Guard held(guard_);
        files_[next_] = {file.st_dev, file.st_ino, name};
        next_ = (next_ + 1) % kCount;
    }

private:
    struct Known {
        dev_t device;
        ino_t inode;
        const char *name;
    };
    class Guard {
    public:
        explicit Guard(pthread_mutex_t &mutex) noexcept : mutex_(mutex) { pthread_mutex_lock(&mutex_); }
        ~Guard() { pthread_mutex_unlock(&mutex_); }
        Guard(const Guard &) = delete;
        Guard &operator=(const Guard &) = delete;

    private:
        pthread_mutex_t &mutex_;
    };

    static constexpr unsigned kCount = 16;
    pthread_mutex_t guard_ = PTHREAD_MUTEX_INITIALIZER;
    Known files_[kCount] = {};
    unsigned next_ = 0;
};

KnownFiles known_files;

// The object mapped from file, if the loader has one: the same object, the
// same addresses, no second mapping. Remembered first, else looked for in
// the process's mappings and remembered.
void *reopen_mapped(const struct stat &file) noexcept {
    if (const char *const name = known_files.name_of(file)) {
        if (void *const handle = reopen_by_own_name(name)) return handle;
    }
    MapsReader maps;
    Mapping m;
    while (maps.next(m)) {
        if (!maps_file(m, file)) continue;
        const char *const name = object_name_at(m.start);
        if (name == nullptr) continue;
        if (void *const handle = reopen_by_own_name(name)) {
            known_files.remember(file, name);
            return handle;
        }
    }
    return nullptr;
}

}  // namespace

// A null or empty name opens the program itself, which no update replaces;
// a name no object answers to yet is the loader's to search for, and so is
// one that only the program answers to.
CurrentObject::CurrentObject(const char *lib_name) noexcept : lib_name_(lib_name) {
    if (lib_name == nullptr || lib_name[0] == '\0') return;
    void *const loaded = dlopen(lib_name, kOpenMode | RTLD_NOLOAD);
    dlerror();
    if (loaded == nullptr) return;
    const ObjectPath path(lib_name, loaded);
    if (!path.known()) return;
    by_path_ = true;
    path.plain(path_);
    if (!path_.fits()) return;
    struct stat file {};
    if (stat(path_.c_str(), &file) == 0) {  // glibc's pre-2.33 __xstat (src/oldest_glibc.h)
        mapped_ = reopen_mapped(file);
        if (mapped_ != nullptr) return;
    }
    path_.clear();
    path.spelled(path_, spellings_used.fetch_add(1, std::memory_order_relaxed) + 1);
}

void *CurrentObject::open() noexcept {
    if (mapped_ != nullptr) return mapped_;
    if (!by_path_) return dlopen(lib_name_, kOpenMode);
    return path_.fits() ? dlopen(path_.c_str(), kOpenMode) : nullptr;
}

}  // namespace dll
