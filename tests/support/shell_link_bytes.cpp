/*
 * Writes Windows shortcut files byte by byte: a 76-byte header, an optional ID list, the LinkInfo
 * block with its path, then the tail. Sizes, flags and offsets are stored as given, without
 * checking that they agree with the content.
 */
#include "support/shell_link_bytes.h"

#include "support/fake_launcher.h"

namespace jov::test {

// Overwrites in place, so both bytes must already exist.
void put_le16(QByteArray& bytes, qsizetype at, std::uint16_t value)
{
    bytes[at] = static_cast<char>(value & 0xFF);
    bytes[at + 1] = static_cast<char>(value >> 8);
}

void put_le32(QByteArray& bytes, qsizetype at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

QByteArray build_shell_link(const ShellLinkFields& fields)
{
    QByteArray b(76, '\0');
    put_le32(b, 0, 0x4C);
    put_le32(b, 20, fields.flags);
    // Negative leaves the list out; 0 still writes its size field. With 12 the list takes 14 bytes
    // and LinkInfo starts at 90.
    if (fields.id_list_size >= 0) {
        QByteArray size(2, '\0');
        put_le16(size, 0, static_cast<std::uint16_t>(fields.id_list_size));
        b += size + QByteArray(fields.id_list_size, '\x11');
    }
    const qsizetype info = b.size();
    b += QByteArray(28, '\0');
    put_le32(b, info, fields.info_size);
    put_le32(b, info + 16, fields.path_offset);
    b += fields.path;
    if (fields.terminate)
        b += '\0';
    b += fields.tail;
    return b;
}

QByteArray shell_link_to(const QString& target)
{
    ShellLinkFields fields;
    // Bits 0 and 1 announce the ID list and LinkInfo.
    fields.flags = 0x3;
    fields.id_list_size = 12;
    fields.path = target.toUtf8();
    // String data after the LinkInfo, as real files have it.
    fields.tail = QByteArrayLiteral("\x05\x00R\x00S\x00I\x00!\x00\x00\x00\x00\x00");
    return build_shell_link(fields);
}

QString write_shell_link(const QString& path, const QString& target)
{
    return make_file(path, shell_link_to(target));
}

} // namespace jov::test
