// Shared by the fuzz targets: a broken promise of the code under test is reported like a
// crash, so libFuzzer keeps the input that shows it.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: broken promise: %s\n", __FILE__, __LINE__, #condition);   \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)

namespace jov::fuzz {

inline QByteArray bytes_of(const std::uint8_t* data, std::size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

// The input as text: UTF-8 (bad bytes become U+FFFD), or, after the marker FF FE, raw UTF-16
// units, so that lone surrogates and NULs reach the code too. Seeds stay readable text.
inline QString text_of(const std::uint8_t* data, std::size_t size)
{
    if (size >= 2 && data[0] == 0xFF && data[1] == 0xFE) {
        QString s;
        for (std::size_t i = 2; i + 1 < size; i += 2)
            s.append(QChar(char16_t(data[i] | data[i + 1] << 8)));
        return s;
    }
    return QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
}

} // namespace jov::fuzz
