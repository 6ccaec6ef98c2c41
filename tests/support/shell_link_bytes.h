// Shortcut (.lnk) files made byte by byte, for the shortcut reader and the discovery tests.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace jov::test {

// The fields the reader looks at. The LinkInfo is 28 bytes, the local base path follows it.
struct ShellLinkFields {
    std::uint32_t flags = 0x2; // HasLinkInfo
    int id_list_size = -1; // -1: no ID list size field and no ID list bytes
    std::uint32_t info_size = 28;
    std::uint32_t path_offset = 28;
    QByteArray path = QByteArrayLiteral("C:\\Games\\RSI Launcher\\RSI Launcher.exe");
    bool terminate = true; // a zero byte after the path
    QByteArray tail; // bytes after the path and its terminator
};

QByteArray build_shell_link(const ShellLinkFields& fields);
// A well-formed shortcut to `target` (UTF-8 in the file).
QByteArray shell_link_to(const QString& target);
// Writes shell_link_to(target) to `path` (folders made as needed); the path, or empty.
QString write_shell_link(const QString& path, const QString& target);

void put_le16(QByteArray& bytes, qsizetype at, std::uint16_t value);
void put_le32(QByteArray& bytes, qsizetype at, std::uint32_t value);

} // namespace jov::test
