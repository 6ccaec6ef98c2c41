// Windows executables made byte by byte: a minimal PE image whose only section holds a resource
// table with a version resource, for the version reader's tests and the demo launcher.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <cstdint>

namespace jov::test {

struct VersionResourceFields {
    // Key and value of each string of the table, in order.
    QList<QPair<QString, QString>> strings;
    QString table_key = QStringLiteral("040904b0");
    // language | code page << 16, in order; empty gives an empty translation table.
    QList<std::uint32_t> translations { 0x04b00409 };
    bool string_info_first = true;
};

// The VS_VERSIONINFO block, with a VS_FIXEDFILEINFO of 1.0.0.0 that the readers ignore.
QByteArray build_version_resource(const VersionResourceFields& fields);

// Where the parts of build_pe_image's output lie, for tests that break them.
inline constexpr qsizetype PE_HEADER_AT = 0x40; // "PE\0\0"
inline constexpr qsizetype PE_SECTION_TABLE_AT = 0x40 + 24 + 240;
inline constexpr qsizetype PE_RESOURCE_AT = 0x200; // file offset of the resource table
inline constexpr qsizetype PE_VERSION_DATA_AT = PE_RESOURCE_AT + 88; // the version resource

// A PE32+ image; `version` (may be empty: no RT_VERSION entry at all) is the resource data of
// RT_VERSION, id 1, in `language`.
QByteArray build_pe_image(const QByteArray& version, std::uint16_t language = 0x409);

// A launcher executable whose version resource gives ProductVersion `product_version`.
QByteArray pe_with_product_version(const QString& product_version);

} // namespace jov::test
