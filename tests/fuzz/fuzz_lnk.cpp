// Shortcut files: the local base path out of arbitrary bytes.
#include "fuzz_check.h"

#include "platform/shell/shell_link.h"

#include <QString>
#include <QStringDecoder>

#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto path = jov::platform::lnk_local_base_path(bytes);
    if (!path)
        return 0;
    // Only a shortcut with a LinkInfo yields a path, and it is trimmed, valid UTF-8 text
    // without NULs. From the ANSI code page one byte may become three (0x80 is U+20AC).
    FUZZ_CHECK(size >= jov::platform::LNK_HEADER_SIZE);
    FUZZ_CHECK(bytes.substr(0, 4) == std::string_view("L\0\0\0", 4));
    FUZZ_CHECK((data[20] & 2) != 0);
    FUZZ_CHECK(!path->empty() && path->size() < size * 3);
    FUZZ_CHECK(path->find('\0') == std::string::npos);
    const QByteArray utf8(path->data(), qsizetype(path->size()));
    // A leading U+FEFF is part of the path: decode without dropping it.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    const QString text = decoder.decode(utf8);
    FUZZ_CHECK(text.toUtf8() == utf8);
    FUZZ_CHECK(text.trimmed() == text);
    return 0;
}
