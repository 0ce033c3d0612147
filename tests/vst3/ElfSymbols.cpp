/*
 * Reads the dynamic symbol table of a 64-bit little-endian ELF file straight from its bytes.
 * exportedSymbols checks the header, walks the section headers to the first SHT_DYNSYM section,
 * then loads that table and its linked string table to collect names. Every read goes through
 * FileBytes, which refuses ranges outside the file, so a damaged offset or size ends in nullopt.
 */
#include "ElfSymbols.h"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <vector>

namespace
{
class FileBytes
{
public:
    explicit FileBytes (const juce::File& file)
        : stream (file.getFullPathName().toStdString(), std::ios::binary),
          size (static_cast<std::uint64_t> (file.getSize()))
    {
    }

    // count bytes at offset, or nothing when they lie beyond the end of the file.
    std::optional<std::vector<char>> read (std::uint64_t offset, std::uint64_t count)
    {
        // Subtracting avoids the overflow that offset + count could have: with size 100 and offset
        // 90, a count of 20 exceeds the remaining 10 and is refused.
        if (! stream || offset > size || count > size - offset)
            return std::nullopt;

        std::vector<char> bytes (static_cast<size_t> (count));
        stream.seekg (static_cast<std::streamoff> (offset));
        stream.read (bytes.data(), static_cast<std::streamsize> (count));
        if (! stream)
            return std::nullopt;
        return bytes;
    }

    template <typename Record>
    std::optional<Record> readRecord (std::uint64_t offset)
    {
        const auto bytes = read (offset, sizeof (Record));
        if (! bytes)
            return std::nullopt;
        Record record;
        // Copying into a Record avoids reading it through a char buffer as if it were one.
        std::memcpy (&record, bytes->data(), sizeof (Record));
        return record;
    }

private:
    std::ifstream stream;
    std::uint64_t size;
};

bool isElf64LittleEndian (const Elf64_Ehdr& header)
{
    // The entry size must match because sectionAt steps through the table by sizeof (Elf64_Shdr).
    return std::memcmp (header.e_ident, ELFMAG, SELFMAG) == 0 && header.e_ident[EI_CLASS] == ELFCLASS64
        && header.e_ident[EI_DATA] == ELFDATA2LSB && header.e_shentsize == sizeof (Elf64_Shdr);
}
} // namespace

std::optional<std::set<std::string>> exportedSymbols (const juce::File& sharedObject)
{
    FileBytes file (sharedObject);
    const auto header = file.readRecord<Elf64_Ehdr> (0);
    if (! header || ! isElf64LittleEndian (*header))
        return std::nullopt;

    const auto sectionAt = [&] (std::uint64_t index) { return file.readRecord<Elf64_Shdr> (header->e_shoff + index * sizeof (Elf64_Shdr)); };

    for (std::uint64_t index = 0; index < header->e_shnum; ++index)
    {
        const auto section = sectionAt (index);
        if (! section)
            return std::nullopt;
        if (section->sh_type != SHT_DYNSYM)
            continue;

        // For a dynamic symbol table, sh_link is the section index of the string table holding its
        // names.
        const auto names = sectionAt (section->sh_link);
        if (! names || section->sh_entsize != sizeof (Elf64_Sym))
            return std::nullopt;
        const auto nameBytes = file.read (names->sh_offset, names->sh_size);
        const auto symbolBytes = file.read (section->sh_offset, section->sh_size);
        if (! nameBytes || ! symbolBytes)
            return std::nullopt;

        std::set<std::string> exported;
        // A trailing partial entry is ignored: 60 bytes of 24-byte symbols give two.
        for (size_t offset = 0; offset + sizeof (Elf64_Sym) <= symbolBytes->size(); offset += sizeof (Elf64_Sym))
        {
            Elf64_Sym symbol;
            std::memcpy (&symbol, symbolBytes->data() + offset, sizeof (symbol));
            const auto binding = ELF64_ST_BIND (symbol.st_info);
            // SHN_UNDEF marks symbols the object imports; local ones are not exported either.
            if (symbol.st_shndx == SHN_UNDEF || (binding != STB_GLOBAL && binding != STB_WEAK))
                continue;
            if (symbol.st_name >= nameBytes->size())
                return std::nullopt;

            const char* name = nameBytes->data() + symbol.st_name;
            // The length is capped at the end of the table, since the last name may lack its
            // terminating null.
            exported.insert (std::string (name, strnlen (name, nameBytes->size() - symbol.st_name)));
        }
        return exported;
    }

    // A valid object without a dynamic symbol table gives an empty set, unlike the nullopt of an
    // unreadable one.
    return std::set<std::string>();
}
