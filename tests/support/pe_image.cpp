/*
 * Builds a version resource and wraps it in a minimal PE image, writing each field at its offset.
 * The version block is made from the inside out, since each node's length includes its children.
 * The image is a fixed header area followed by the resource section, so the PE_ offsets in the
 * header hold for its output.
 */
#include "support/pe_image.h"

#include "support/shell_link_bytes.h"

namespace jov::test {

namespace {

void align4(QByteArray& b)
{
    // Padding counts from the start of the array, so it is right only for a node that itself
    // begins on a 4-byte boundary; node() and siblings() see to that.
    while (b.size() % 4)
        b.append('\0');
}

QByteArray utf16z(const QString& s)
{
    QByteArray out;
    for (const QChar c : s) {
        out.append(char(c.unicode() & 0xFF));
        out.append(char(c.unicode() >> 8));
    }
    out.append(2, '\0');
    return out;
}

// wLength, wValueLength, wType, key, padding, value, padding, children.
QByteArray node(const QString& key, const QByteArray& value, std::uint16_t value_length, bool text,
    const QByteArray& children = {})
{
    // The six header bytes are reserved here and filled in last, when the total length is known.
    QByteArray b(6, '\0');
    b.append(utf16z(key));
    align4(b);
    b.append(value);
    if (!children.isEmpty()) {
        align4(b);
        b.append(children);
    }
    // For "Translation" with one 4-byte value: 6 + 24 key bytes = 30, padded to 32, plus 4 gives
    // 36.
    put_le16(b, 0, std::uint16_t(b.size()));
    put_le16(b, 2, value_length);
    put_le16(b, 4, text ? 1 : 0);
    return b;
}

QByteArray siblings(const QList<QByteArray>& nodes)
{
    QByteArray out;
    for (const QByteArray& n : nodes) {
        // Pads before a node, not after it, so the parent's length ends exactly at its last child.
        align4(out);
        out.append(n);
    }
    return out;
}

} // namespace

QByteArray build_version_resource(const VersionResourceFields& fields)
{
    QList<QByteArray> strings;
    // Text lengths count UTF-16 units with the terminator, so "1.0" gives 4; binary values below
    // count bytes.
    for (const auto& [key, value] : fields.strings)
        strings.append(node(key, utf16z(value), std::uint16_t(value.size() + 1), true));
    const QByteArray table = node(fields.table_key, {}, 0, true, siblings(strings));
    const QByteArray string_info = node(QStringLiteral("StringFileInfo"), {}, 0, true, table);

    QByteArray translation;
    for (const std::uint32_t t : fields.translations) {
        translation.append(4, '\0');
        put_le32(translation, translation.size() - 4, t);
    }
    const QByteArray var = node(
        QStringLiteral("Translation"), translation, std::uint16_t(translation.size()), false);
    const QByteArray var_info = node(QStringLiteral("VarFileInfo"), {}, 0, true, var);

    QByteArray fixed(52, '\0');
    put_le32(fixed, 0, 0xFEEF04BD);
    put_le32(fixed, 4, 0x00010000);
    put_le32(fixed, 8, 0x00010000); // 1.0 in the fixed numbers, which no reader consults
    put_le32(fixed, 16, 0x00010000);
    const QByteArray children = fields.string_info_first ? siblings({ string_info, var_info })
                                                         : siblings({ var_info, string_info });
    return node(QStringLiteral("VS_VERSION_INFO"), fixed, 52, false, children);
}

QByteArray build_pe_image(const QByteArray& version, std::uint16_t language)
{
    constexpr std::uint32_t section_rva = 0x1000;
    // The resource table: root (RT_VERSION) -> id 1 -> language -> data entry -> data.
    QByteArray rsrc;
    // Appends a 16-byte directory header with one 8-byte entry, 24 bytes in all. Targets count
    // from the start of the table; the high bit marks another directory rather than a data entry.
    const auto directory = [&rsrc](std::uint32_t id, std::uint32_t target) {
        const qsizetype at = rsrc.size();
        rsrc.append(24, '\0');
        put_le16(rsrc, at + 14, 1);
        put_le32(rsrc, at + 16, id);
        put_le32(rsrc, at + 20, target);
    };
    if (!version.isEmpty()) {
        // Three directories of 24 bytes put the data entry at 72, and its 16 bytes put the version
        // data at 88, which PE_VERSION_DATA_AT relies on.
        directory(16, 0x80000000u | 24);
        directory(1, 0x80000000u | 48);
        directory(language, 72);
        rsrc.append(16, '\0');
        // Unlike the targets above, a data entry holds an address in the loaded image: 0x1000 + 88
        // = 0x1058.
        put_le32(rsrc, 72, section_rva + 88);
        put_le32(rsrc, 76, std::uint32_t(version.size()));
        rsrc.append(version);
    } else {
        // A table with an icon type only.
        directory(3, 0x80000000u | 24);
        // The icon entry points here, where 16 zero bytes read as a directory without entries.
        rsrc.append(16, '\0');
    }
    // Fills the section up to the file alignment of 0x200 set below, so 600 bytes become 1024.
    while (rsrc.size() % 0x200)
        rsrc.append('\0');

    QByteArray pe(PE_RESOURCE_AT, '\0');
    pe[0] = 'M';
    pe[1] = 'Z';
    put_le32(pe, 60, PE_HEADER_AT);
    // The explicit length keeps the two zero bytes.
    pe.replace(PE_HEADER_AT, 4, QByteArray("PE\0\0", 4));
    const qsizetype coff = PE_HEADER_AT + 4;
    put_le16(pe, coff, 0x8664);
    put_le16(pe, coff + 2, 1); // one section
    // Size of the optional header: 112 fixed bytes and 16 data directories of 8.
    put_le16(pe, coff + 16, 240);
    put_le16(pe, coff + 18, 0x0022);
    const qsizetype opt = coff + 20;
    put_le16(pe, opt, 0x20b);
    put_le32(pe, opt + 32, 0x1000); // section alignment
    put_le32(pe, opt + 36, 0x200); // file alignment
    put_le32(pe, opt + 56, section_rva + std::uint32_t(rsrc.size())); // image size
    put_le32(pe, opt + 60, std::uint32_t(PE_RESOURCE_AT)); // headers size
    put_le32(pe, opt + 108, 16); // data directories
    // The resource table is directory 2, hence 2 * 8 bytes into the list.
    put_le32(pe, opt + 112 + 16, section_rva); // resource table
    put_le32(pe, opt + 112 + 20, std::uint32_t(rsrc.size()));
    const qsizetype sec = PE_SECTION_TABLE_AT;
    pe.replace(sec, 5, QByteArray(".rsrc"));
    put_le32(pe, sec + 8, std::uint32_t(rsrc.size()));
    put_le32(pe, sec + 12, section_rva);
    put_le32(pe, sec + 16, std::uint32_t(rsrc.size()));
    // Ties address 0x1000 to file offset 0x200, so the version data at 0x1058 is found at 0x258.
    put_le32(pe, sec + 20, std::uint32_t(PE_RESOURCE_AT));
    put_le32(pe, sec + 36, 0x40000040); // initialised data, readable
    pe.append(rsrc);
    return pe;
}

QByteArray pe_with_product_version(const QString& product_version)
{
    VersionResourceFields f;
    f.strings = { { QStringLiteral("CompanyName"), QStringLiteral("Cloud Imperium Games") },
        { QStringLiteral("FileVersion"), product_version },
        { QStringLiteral("ProductVersion"), product_version } };
    return build_pe_image(build_version_resource(f));
}

} // namespace jov::test
