// Fuzz target: the directory matching of the close pass and the table checks
// of a load, each against a plain statement of its rule.
//
// The first byte chooses the check. Matching: the rest is split at newlines
// into a lib_name and directory entries; an entry that starts with \x01 is
// lib_name followed by the entry's remaining bytes, so that near matches are
// common. Tables: the rest describes a count and the two tables entry by
// entry (see read_tables).
#include "directory_match.h"
#include "directory_match_rule.h"
#include "load_unload.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

[[noreturn]] void mismatch(const char *what, const std::string &detail) {
    std::fprintf(stderr, "fuzz mismatch: %s: %s\n", what, detail.c_str());
    std::abort();
}

class Input {
public:
    Input(const uint8_t *data, std::size_t size) : data_(data), size_(size) {}
    bool empty() const { return pos_ == size_; }
    uint8_t byte() { return empty() ? 0 : data_[pos_++]; }
    uintptr_t word() {
        uintptr_t w = 0;
        for (std::size_t i = 0; i < sizeof w; ++i) w = (w << 8) | byte();
        return w;
    }
    std::string bytes(std::size_t n) {
        n = std::min(n, size_ - pos_);
        std::string s(reinterpret_cast<const char *>(data_ + pos_), n);
        pos_ += n;
        return s;
    }
    std::string rest() { return bytes(size_ - pos_); }

private:
    const uint8_t *data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// ---- Directory matching ----

bool passes_filter(const std::string &name) {
    struct dirent entry {};
    std::memcpy(entry.d_name, name.c_str(), name.size() + 1);
    return dll_dirent_filter(&entry) != 0;
}

// Pieces as C strings: cut at an embedded NUL.
std::vector<std::string> split_lines(const std::string &text) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        pieces.push_back(text.substr(start, end - start));
    }
    pieces.push_back(text.substr(start));
    for (std::string &piece : pieces) piece.resize(std::strlen(piece.c_str()));
    return pieces;
}

void check_matching(Input &in) {
    std::vector<std::string> pieces = split_lines(in.rest());
    const std::string lib_name = pieces.front();
    constexpr std::size_t kNameMax = sizeof(dirent::d_name) - 1;

    std::vector<std::string> visible;
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        std::string entry = pieces[i].starts_with('\x01') ? lib_name + pieces[i].substr(1) : pieces[i];
        if (entry.empty()) continue;  // a directory entry always has a name
        entry.resize(std::min(entry.size(), kNameMax));
        if (passes_filter(entry) == dll_test::entry_is_hidden(entry)) mismatch("filter", entry);
        if (dll_test::entry_is_hidden(entry)) continue;
        visible.push_back(std::move(entry));
    }
    const bool expected = dll_test::listing_names_file(visible, lib_name);

    // A directory lists each name once, here in byte order.
    std::sort(visible.begin(), visible.end());
    visible.erase(std::unique(visible.begin(), visible.end()), visible.end());
    std::vector<const char *> names;
    for (const std::string &entry : visible) names.push_back(entry.c_str());
    if (dll::listing_has_match(names, lib_name.c_str()) != expected) mismatch("listing_has_match", lib_name);
}

// ---- Table checks ----

struct Tables {
    std::vector<std::string> texts;  // what the name entries point at
    std::unique_ptr<const char *[]> names;
    std::unique_ptr<void *[]> addrs;
    int32_t count = 0;
    std::size_t entries = 0;
};

// Count byte: top bit set gives a negative count from the next four bytes,
// else the low six bits. Flags byte: bit 0 null name table, bit 1 null address
// table. Then one byte per name entry (0 null, 1 "DFM", 2 "END", 3 a length
// byte and text, else "f") and one per address entry (0 head guard, 1 tail
// guard, 2 a word, 3 a guard with one bit flipped, else null). A negative
// count gets empty tables: nothing may be read from them.
Tables read_tables(Input &in) {
    Tables t;
    const uint8_t count_byte = in.byte();
    if (count_byte & 0x80) {
        t.count = static_cast<int32_t>(static_cast<uint32_t>(in.word()) | 0x80000000u);
    } else {
        t.count = count_byte & 0x3f;
        t.entries = static_cast<std::size_t>(t.count) + 2;
    }
    const uint8_t flags = in.byte();
    t.texts.reserve(t.entries);
    if (!(flags & 1)) t.names = std::make_unique<const char *[]>(t.entries);
    if (!(flags & 2)) t.addrs = std::make_unique<void *[]>(t.entries);
    for (std::size_t i = 0; i < t.entries && t.names; ++i) {
        switch (in.byte() % 5) {
            case 0: t.texts.emplace_back(); t.names[i] = nullptr; continue;
            case 1: t.texts.emplace_back("DFM"); break;
            case 2: t.texts.emplace_back("END"); break;
            case 3: t.texts.push_back(in.bytes(in.byte())); break;
            default: t.texts.emplace_back("f"); break;
        }
        t.names[i] = t.texts.back().c_str();
    }
    for (std::size_t i = 0; i < t.entries && t.addrs; ++i) {
        uintptr_t word = 0;
        switch (in.byte() % 5) {
            case 0: word = 0xA5A5A5A5u; break;
            case 1: word = 0x5A5A5A5Au; break;
            case 2: word = in.word(); break;
            case 3: {
                const uintptr_t guard = in.byte() % 2 ? 0xA5A5A5A5u : 0x5A5A5A5Au;
                word = guard ^ (uintptr_t{1} << (in.byte() % (8 * sizeof word)));
                break;
            }
            default: break;
        }
        t.addrs[i] = reinterpret_cast<void *>(word);
    }
    return t;
}

// The rule: a non-negative count, a name table opening with "DFM" and closing
// with "END" at count + 1, judged before an address table opening with
// 0xA5A5A5A5 and closing with 0x5A5A5A5A.
int32_t reference_status(const Tables &t) {
    const auto text_is = [](const char *entry, std::string_view marker) { return entry && entry == marker; };
    if (t.count < 0 || !t.names) return DLL_ERR_NAME_TABLE;
    const std::size_t last = t.entries - 1;
    if (!text_is(t.names[0], "DFM") || !text_is(t.names[last], "END")) return DLL_ERR_NAME_TABLE;
    if (!t.addrs) return DLL_ERR_ADDR_TABLE;
    const auto word_at = [&](std::size_t i) { return reinterpret_cast<uintptr_t>(t.addrs[i]); };
    if (word_at(0) != 0xA5A5A5A5u || word_at(last) != 0x5A5A5A5Au) return DLL_ERR_ADDR_TABLE;
    return 0;
}

void check_tables(Input &in) {
    Tables t = read_tables(in);
    dll_obj obj = DLL_OBJ_INITIALIZER("libfuzz.so", t.count, t.names.get(), t.addrs.get());
    const std::vector<void *> addrs_before(t.addrs.get(), t.addrs.get() + (t.addrs ? t.entries : 0));

    const int32_t status = dll::check_tables(obj);
    if (status != reference_status(t)) mismatch("check_tables", "count " + std::to_string(t.count));
    if (obj.handle != nullptr || obj.func_names != t.names.get() || obj.func_addrs != t.addrs.get() ||
        !std::equal(addrs_before.begin(), addrs_before.end(), t.addrs.get())) {
        mismatch("check_tables", "changed the record");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    Input in(data, size);
    if (in.byte() % 2 == 0) {
        check_matching(in);
    } else {
        check_tables(in);
    }
    return 0;
}
