/*
 * Finds the version text of a PE executable by walking its bytes through a caller-supplied reader.
 * Image checks the headers, keeps the section table and the place of the resource table, and goes
 * down the type, name and language levels to the version data. VersionTree then reads that data as
 * nested nodes, where the first translation picks the string table to search. load_headers must
 * succeed before any resource lookup, since the lookups rely on the fields it fills.
 */
#include "platform/version/pe_version.h"

#include "platform/version/file_version.h"

#include <algorithm>
#include <array>
#include <vector>

namespace jov::platform {

namespace {

constexpr std::uint32_t RT_VERSION_ID = 16;
constexpr std::uint32_t VS_VERSION_INFO_ID = 1;
constexpr std::uint32_t LANG_NEUTRAL_ID = 0;
constexpr std::uint32_t LANG_EN_US_ID = 0x409;
// Set in an entry's target, this bit marks another directory rather than a data entry; set in an
// entry's name, it marks a string name instead of a numeric id.
constexpr std::uint32_t SUBDIRECTORY_BIT = 0x80000000u;
constexpr std::size_t SECTION_HEADER_SIZE = 40;
constexpr std::size_t MAX_SECTIONS = 96; // the loader's own limit
// More entries than any real resource directory lists; the rest are not looked at.
constexpr std::size_t MAX_DIRECTORY_ENTRIES = 4096;

// Little-endian, put together byte by byte, so neither alignment nor host byte order matters. The
// casts to unsigned char keep bytes above 0x7F from sign-extending. The caller must have checked
// that at + 1 lies inside b.
std::uint16_t u16(std::string_view b, std::size_t at)
{
    return static_cast<std::uint16_t>(
        static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}

std::uint32_t u32(std::string_view b, std::size_t at)
{
    return static_cast<std::uint32_t>(u16(b, at))
        | static_cast<std::uint32_t>(u16(b, at + 2)) << 16;
}

struct Section {
    std::uint32_t virtual_address = 0;
    std::uint32_t virtual_size = 0;
    std::uint32_t raw_size = 0;
    std::uint32_t raw_offset = 0;
};

class Image {
public:
    Image(std::uint64_t size, const ByteReader& read)
        : _size(size)
        , _read(read)
    { }

    // Exactly `size` bytes from `offset`, or nothing.
    std::optional<std::string> bytes(std::uint64_t offset, std::size_t size) const
    {
        // The offset is tested before the subtraction so that _size - offset cannot wrap; a test
        // of offset + size could overflow for a huge offset.
        if (size > PE_MAX_READ || offset > _size || size > _size - offset)
            return std::nullopt;
        std::string out = _read(offset, size);
        // A short read counts as a failure, so callers may index the result up to the size they
        // asked for.
        if (out.size() != size)
            return std::nullopt;
        return out;
    }

    bool load_headers()
    {
        const auto dos = bytes(0, 64);
        if (!dos || dos->compare(0, 2, "MZ") != 0)
            return false;
        // The DOS header's last field, at byte 60, holds the file offset of the PE signature. The
        // 24 bytes read there are the 4-byte signature and the 20-byte COFF header.
        const std::uint64_t pe = u32(*dos, 60);
        const auto coff = bytes(pe, 24);
        if (!coff || coff->compare(0, 4, std::string_view("PE\0\0", 4)) != 0)
            return false;
        const std::size_t section_count = u16(*coff, 6);
        const std::size_t optional_size = u16(*coff, 20);
        if (section_count == 0 || section_count > MAX_SECTIONS || optional_size < 2)
            return false;
        const auto optional = bytes(pe + 24, optional_size);
        if (!optional)
            return false;
        // PE32 and PE32+ differ in where the data directories start.
        const std::uint16_t magic = u16(*optional, 0);
        std::size_t directories = 0;
        if (magic == 0x10b)
            directories = 96;
        else if (magic == 0x20b)
            directories = 112;
        else
            return false;
        // The resource table is data directory 2: its RVA and size.
        if (optional_size < directories)
            return false;
        // The count of data directories sits just before them, at 92 for PE32 and 108 for PE32+.
        // It must reach past index 2, and the optional header must really hold those three 8-byte
        // entries.
        const std::uint32_t directory_count = u32(*optional, directories - 4);
        if (directory_count < 3 || optional_size < directories + 3 * 8)
            return false;
        _resource_rva = u32(*optional, directories + 16);
        _resource_size = u32(*optional, directories + 20);
        if (_resource_rva == 0 || _resource_size == 0)
            return false;

        const auto table = bytes(pe + 24 + optional_size, section_count * SECTION_HEADER_SIZE);
        if (!table)
            return false;
        for (std::size_t i = 0; i < section_count; ++i) {
            const std::size_t at = i * SECTION_HEADER_SIZE;
            _sections.push_back({ u32(*table, at + 12), u32(*table, at + 8), u32(*table, at + 16),
                u32(*table, at + 20) });
        }
        return true;
    }

    // The file offset of `size` bytes at `rva`, when they all lie in one section's file data.
    std::optional<std::uint64_t> file_offset(std::uint32_t rva, std::uint32_t size) const
    {
        for (const Section& s : _sections) {
            // The larger size decides which section owns the address, yet only raw_size bytes
            // exist in the file. With virtual_address 0x1000, raw_size 0x200 and raw_offset 0x400,
            // 16 bytes at rva 0x1010 are found at 0x410; a range that runs beyond raw_size gives
            // nothing.
            const std::uint64_t extent = std::max(s.virtual_size, s.raw_size);
            if (rva < s.virtual_address || rva - s.virtual_address >= extent)
                continue;
            const std::uint64_t into = rva - s.virtual_address;
            if (into + size > s.raw_size)
                return std::nullopt;
            return static_cast<std::uint64_t>(s.raw_offset) + into;
        }
        return std::nullopt;
    }

    // Bytes of the resource table, `offset` from its start, never past its stated size.
    std::optional<std::string> resource_bytes(std::uint32_t offset, std::size_t size) const
    {
        if (offset > _resource_size || size > _resource_size - offset)
            return std::nullopt;
        const auto at = file_offset(_resource_rva + offset, static_cast<std::uint32_t>(size));
        if (!at)
            return std::nullopt;
        return bytes(*at, size);
    }

    struct Entry {
        std::uint32_t id;
        std::uint32_t target; // offset in the resource table, SUBDIRECTORY_BIT kept
    };

    // The entries of the directory at `offset` that have numeric ids, in listed order.
    std::optional<std::vector<Entry>> id_entries(std::uint32_t offset) const
    {
        const auto head = resource_bytes(offset, 16);
        if (!head)
            return std::nullopt;
        const std::size_t named = u16(*head, 12);
        // The cap covers named and id entries together. When the named ones alone reach it, total
        // is no greater than named and the result is an empty list, as for a directory without id
        // entries.
        const std::size_t total = std::min(named + u16(*head, 14), MAX_DIRECTORY_ENTRIES);
        if (total <= named)
            return std::vector<Entry> {};
        // At most 4096 entries of 8 bytes make 32 KiB, which stays below PE_MAX_READ.
        const auto list = resource_bytes(offset + 16, total * 8);
        if (!list)
            return std::nullopt;
        std::vector<Entry> out;
        // Named entries come first; an id entry has the name's top bit clear.
        for (std::size_t i = named; i < total; ++i) {
            const std::uint32_t name = u32(*list, i * 8);
            if (!(name & SUBDIRECTORY_BIT))
                out.push_back({ name, u32(*list, i * 8 + 4) });
        }
        return out;
    }

    // The subdirectory offset under `id` in the directory at `offset`.
    std::optional<std::uint32_t> subdirectory(std::uint32_t offset, std::uint32_t id) const
    {
        const auto entries = id_entries(offset);
        if (!entries)
            return std::nullopt;
        for (const Entry& e : *entries) {
            // The first entry with this id decides: if it points to data instead of a directory,
            // the lookup fails without trying later duplicates.
            if (e.id == id)
                return (e.target & SUBDIRECTORY_BIT) ? std::optional(e.target & ~SUBDIRECTORY_BIT)
                                                     : std::nullopt;
        }
        return std::nullopt;
    }

    // The version resource's data.
    std::optional<std::string> version_resource() const
    {
        const auto type = subdirectory(0, RT_VERSION_ID);
        if (!type)
            return std::nullopt;
        const auto name = subdirectory(*type, VS_VERSION_INFO_ID);
        if (!name)
            return std::nullopt;
        const auto languages = id_entries(*name);
        if (!languages || languages->empty())
            return std::nullopt;
        // Later matches overwrite earlier ones, so the loop below runs from the weaker preference
        // to the stronger. A list of 0x407, 0x409 and 0 starts at 0x407, moves to 0x409 and ends
        // at 0; a list with neither preferred id keeps its first entry.
        const Entry* chosen = &languages->front();
        for (const std::uint32_t preferred : { LANG_EN_US_ID, LANG_NEUTRAL_ID }) {
            for (const Entry& e : *languages) {
                if (e.id == preferred)
                    chosen = &e;
            }
        }
        if (chosen->target & SUBDIRECTORY_BIT)
            return std::nullopt;
        const auto data_entry = resource_bytes(chosen->target, 16);
        if (!data_entry)
            return std::nullopt;
        // The data entry holds an RVA of the image, not an offset in the resource table, so it
        // goes through file_offset and is not held to the table's stated size.
        const std::uint32_t rva = u32(*data_entry, 0);
        const std::uint32_t size = u32(*data_entry, 4);
        if (size == 0 || size > PE_MAX_READ)
            return std::nullopt;
        const auto at = file_offset(rva, size);
        if (!at)
            return std::nullopt;
        return bytes(*at, size);
    }

private:
    std::uint64_t _size;
    // Refers to the caller's reader, which must outlive the Image.
    const ByteReader& _read;
    std::uint32_t _resource_rva = 0;
    std::uint32_t _resource_size = 0;
    std::vector<Section> _sections;
};

// One node of the version resource's tree: wLength, wValueLength, wType, a NUL-terminated
// UTF-16 key, its value and its children, each start aligned to four bytes from the resource.
struct Node {
    std::size_t start = 0;
    std::size_t end = 0; // start + wLength, within the parent
    std::u16string key;
    std::size_t value = 0; // where the value starts
    std::size_t value_bytes = 0;
    std::size_t children = 0;
};

std::size_t align4(std::size_t at)
{
    return (at + 3) & ~std::size_t(3);
}

class VersionTree {
public:
    explicit VersionTree(std::string_view data)
        : _data(data)
    { }

    // Reads the node at `start`, with `limit` as the end of its parent. The key must end inside
    // the node, but the value and children offsets are only computed, so whoever reads there
    // checks the bounds first.
    std::optional<Node> node_at(std::size_t start, std::size_t limit) const
    {
        if (start + 6 > limit)
            return std::nullopt;
        Node n;
        n.start = start;
        const std::size_t length = u16(_data, start);
        // The six header bytes count towards wLength, so a smaller length is malformed. Refusing
        // it also means that child() moves forward at each step and cannot loop forever.
        if (length < 6 || length > limit - start)
            return std::nullopt;
        n.end = start + length;
        const std::size_t value_length = u16(_data, start + 2);
        const bool text = u16(_data, start + 4) != 0;
        std::size_t at = start + 6;
        for (;;) {
            if (at + 2 > n.end)
                return std::nullopt;
            const char16_t c = u16(_data, at);
            at += 2;
            if (c == 0)
                break;
            n.key.push_back(c);
        }
        // For the key "Translation" at start 0, the header takes 6 bytes and the key with its NUL
        // 24, so the value is aligned from 30 up to 32.
        n.value = align4(at);
        // Text values count UTF-16 units, binary ones bytes.
        n.value_bytes = value_length * (text ? 2 : 1);
        n.children = align4(n.value + n.value_bytes);
        return n;
    }

    // The child of `parent` whose key equals `key` without regard to ASCII case.
    std::optional<Node> child(const Node& parent, std::u16string_view key) const
    {
        std::size_t at = parent.children;
        while (at < parent.end) {
            const auto n = node_at(at, parent.end);
            // A malformed sibling ends the search, since without its length the next one cannot be
            // found.
            if (!n)
                return std::nullopt;
            if (same_key(n->key, key))
                return n;
            at = align4(n->end);
        }
        return std::nullopt;
    }

    // The UTF-16 text from the node's value up to its NUL, never past the end of the resource
    // (where the Windows reader stops too).
    std::u16string text_value(const Node& n) const
    {
        std::u16string out;
        for (std::size_t at = n.value; at + 2 <= _data.size(); at += 2) {
            const char16_t c = u16(_data, at);
            if (c == 0)
                break;
            out.push_back(c);
        }
        return out;
    }

    std::string_view data() const { return _data; }

private:
    static bool same_key(std::u16string_view a, std::u16string_view b)
    {
        if (a.size() != b.size())
            return false;
        const auto lower = [](char16_t c) {
            return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
        };
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (lower(a[i]) != lower(b[i]))
                return false;
        }
        return true;
    }

    std::string_view _data;
};

std::u16string hex4(std::uint16_t value)
{
    static constexpr char16_t digits[] = u"0123456789abcdef";
    std::u16string out(4, u'0');
    // Fills from the last digit backwards, four bits at a time, so 0x409 gives "0409".
    for (int i = 3; i >= 0; --i, value >>= 4)
        out[static_cast<std::size_t>(i)] = digits[value & 0xF];
    return out;
}

// Only ASCII digits count for the version, so every other unit may stand as a blank.
std::optional<std::string> normalized(const std::u16string& text)
{
    std::string ascii(text.size(), ' ');
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Units above ASCII stay blank and so split digit runs. Cut down to a byte, U+0131 would
        // turn into the digit "1".
        if (text[i] < 0x80)
            ascii[i] = static_cast<char>(text[i]);
    }
    return normalize_version_text(ascii);
}

std::optional<std::string> version_from_resource(std::string_view data)
{
    const VersionTree tree(data);
    const auto root = tree.node_at(0, data.size());
    if (!root)
        return std::nullopt;
    const auto var_info = tree.child(*root, u"VarFileInfo");
    if (!var_info)
        return std::nullopt;
    const auto translation = tree.child(*var_info, u"Translation");
    // value_bytes is only what the node claims, so the four bytes are checked against the data
    // itself too.
    if (!translation || translation->value_bytes < 4 || translation->value + 4 > data.size())
        return std::nullopt;
    // Only the first translation counts, as for the Windows reader.
    const std::uint16_t language = u16(data, translation->value);
    const std::uint16_t code_page = u16(data, translation->value + 2);

    const auto string_info = tree.child(*root, u"StringFileInfo");
    if (!string_info)
        return std::nullopt;
    // The table's key is the language and then the code page, in eight hex digits: 0x0409 and
    // 0x04B0 give "040904b0". A file that writes it in upper case still matches, because child()
    // ignores ASCII case.
    const auto table = tree.child(*string_info, hex4(language) + hex4(code_page));
    if (!table)
        return std::nullopt;
    // FileVersion is tried both when ProductVersion is missing and when its text holds no digit.
    for (const std::u16string_view name : { u"ProductVersion", u"FileVersion" }) {
        if (const auto value = tree.child(*table, name)) {
            if (auto v = normalized(tree.text_value(*value)))
                return v;
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> pe_file_version(std::uint64_t file_size, const ByteReader& read)
{
    // Calling an empty std::function would throw, so it is turned away here.
    if (!read)
        return std::nullopt;
    Image image(file_size, read);
    if (!image.load_headers())
        return std::nullopt;
    const auto resource = image.version_resource();
    if (!resource)
        return std::nullopt;
    return version_from_resource(*resource);
}

std::optional<std::string> pe_file_version(std::string_view bytes)
{
    return pe_file_version(bytes.size(), [bytes](std::uint64_t offset, std::size_t size) {
        // substr shortens a size that runs over the end but throws for an offset past it, so only
        // the offset needs a test.
        if (offset >= bytes.size())
            return std::string();
        return std::string(bytes.substr(static_cast<std::size_t>(offset), size));
    });
}

} // namespace jov::platform
