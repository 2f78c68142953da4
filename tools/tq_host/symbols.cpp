/*
 * Finds functions in an ELF file by address or by name prefix. Both lookups walk the symbol table
 * through one visitor, which reads the whole file into memory and checks each offset before
 * following it. A file that cannot be read, is not 64-bit ELF or has no symbol table yields no
 * functions, so callers get an empty result instead of an error.
 */
#include "tools/tq_host/symbols.h"

#include <algorithm>
#include <cstring>
#include <cxxabi.h>
#include <elf.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>

namespace tq::host {
namespace {

std::string demangled(const char* name) {
    int status = 0;
    // The demangler returns malloc'ed memory, hence free as the deleter. A plain C name such as
    // `main` does not demangle and is returned unchanged.
    std::unique_ptr<char, void (*)(void*)> readable(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    return status == 0 && readable ? std::string(readable.get()) : std::string(name);
}

// Calls `visit(name, start, size)` for every function symbol of a 64-bit ELF file;
// stops early when it returns false. Bounds-checked against the file's size.
void forEachFunction(const std::string& path, const std::function<bool(const char*, uint64_t, uint64_t)>& visit) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Subtracts instead of adding offset and size, since a corrupt file could make the sum wrap
    // round; the first test keeps the subtraction from going below zero.
    const auto fits = [&](uint64_t offset, uint64_t size) { return offset <= file.size() && size <= file.size() - offset; };
    if (!fits(0, sizeof(Elf64_Ehdr)) || std::memcmp(file.data(), ELFMAG, SELFMAG) != 0 || file[EI_CLASS] != ELFCLASS64)
        return;
    Elf64_Ehdr header;
    std::memcpy(&header, file.data(), sizeof header);
    if (header.e_shentsize != sizeof(Elf64_Shdr) || !fits(header.e_shoff, uint64_t{header.e_shnum} * sizeof(Elf64_Shdr)))
        return;
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    std::memcpy(sections.data(), file.data() + header.e_shoff, sections.size() * sizeof(Elf64_Shdr));

    for (const auto& table : sections) {
        if (table.sh_type != SHT_SYMTAB || table.sh_link >= sections.size()) continue;
        // A symbol table's sh_link is the index of the section holding its names.
        const auto& names = sections[table.sh_link];
        if (!fits(table.sh_offset, table.sh_size) || !fits(names.sh_offset, names.sh_size)) continue;
        for (uint64_t at = 0; at + sizeof(Elf64_Sym) <= table.sh_size; at += sizeof(Elf64_Sym)) {
            Elf64_Sym symbol;
            // Copied out because nothing guarantees that the table is aligned for the struct
            // within the file.
            std::memcpy(&symbol, file.data() + table.sh_offset + at, sizeof symbol);
            if (ELF64_ST_TYPE(symbol.st_info) != STT_FUNC || symbol.st_size == 0 || symbol.st_name >= names.sh_size)
                continue;
            const char* name = file.data() + names.sh_offset + symbol.st_name;
            // The name must end inside its string table, or reading it as a C string would run
            // past the end.
            if (std::memchr(name, '\0', names.sh_size - symbol.st_name) == nullptr) continue;
            if (!visit(name, symbol.st_value, symbol.st_size)) return;
        }
    }
}

}  // namespace

std::string functionAt(const std::string& path, uintptr_t address) {
    std::string found;
    forEachFunction(path, [&](const char* name, uint64_t start, uint64_t size) {
        // True means go on to the next symbol; the end address belongs to the next function.
        if (address < start || address >= start + size) return true;
        found = demangled(name);
        return false;
    });
    return found;
}

std::vector<std::pair<uintptr_t, uintptr_t>> functionsNamed(const std::string& path, const std::string& prefix) {
    std::vector<std::pair<uintptr_t, uintptr_t>> ranges;
    forEachFunction(path, [&](const char* name, uint64_t start, uint64_t size) {
        // rfind from position 0 matches only at the beginning, so `std::vector<tq::X>::size()` is
        // not taken for a tq:: function.
        if (demangled(name).rfind(prefix, 0) == 0) ranges.emplace_back(start, start + size);
        return true;
    });
    // The lookup in rt_watch.cpp is a binary search and relies on this order.
    std::sort(ranges.begin(), ranges.end());
    return ranges;
}

}  // namespace tq::host
