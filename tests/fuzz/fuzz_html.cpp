// HTML messages from the catalogue service turned into plain text for the native box.
#include "fuzz_check.h"

#include "core/html_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString html = jov::fuzz::text_of(data, size);
    const QString text = jov::html_to_plain_text(html);
    // Trimmed, and runs of blank lines shortened to one.
    FUZZ_CHECK(text == text.trimmed());
    FUZZ_CHECK(!text.contains(QLatin1String("\n\n\n")));
    if (html.trimmed().isEmpty())
        FUZZ_CHECK(text.isEmpty());

    const QString decoded = jov::decode_html_references(html);
    if (!html.contains(QLatin1Char('&')))
        FUZZ_CHECK(decoded == html);
    // No reference is shorter than the UTF-16 text it stands for.
    FUZZ_CHECK(decoded.size() <= html.size());
    return 0;
}
