/*
 * Judges a file from its first bytes, its index and its length, without reading the stored data.
 * The first four bytes decide the path: a file without the expected start is sorted by what it
 * resembles, the others go on to the header sizes, the JSON index and the bounds of the entries.
 * Each step relies on the ones before it and the first failure ends the check with a verdict and a
 * detail text. The file position is shared state: the index is read from where the 16-byte header
 * read stopped.
 */
#include "core/install/asar_check.h"

#include <QFile>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <vector>

namespace jov {

namespace {

using Json = nlohmann::json;

// Levels of nested objects and arrays accepted in the index; the outermost has depth 0, so 256
// levels pass and one more is refused.
constexpr int MAX_ASAR_INDEX_DEPTH = 256;

// Reads a little-endian number whatever the machine's byte order: 04 00 00 00 gives 4. The caller
// must make sure that four bytes exist at `at`. Widening before the shift keeps a high top byte
// out of the sign bit of an int.
std::uint32_t u32_at(const QByteArray& bytes, qsizetype at)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData() + at);
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16
        | std::uint32_t(p[3]) << 24;
}

ArchiveVerdict verdict(ArchiveCheck check, const QString& detail)
{
    return ArchiveVerdict { check, detail };
}

// What the first bytes of a file that is no archive look like.
ArchiveVerdict judged_by_its_start(const QByteArray& head)
{
    if (head.startsWith("\x1f\x8b"))
        return verdict(ArchiveCheck::compressed, QStringLiteral("the file is gzip-compressed"));
    // A byte order mark and leading white space are skipped, so a page that starts with either is
    // still recognised by its "<".
    QByteArray text = head;
    if (text.startsWith("\xEF\xBB\xBF"))
        text = text.mid(3);
    text = text.trimmed();
    if (text.startsWith('<'))
        return verdict(ArchiveCheck::web_page,
            QStringLiteral("the file begins with \"%1\"")
                .arg(QString::fromUtf8(text.left(40)).simplified()));
    return verdict(
        ArchiveCheck::not_archive, QStringLiteral("the file does not begin with an asar header"));
}

// Every entry stored in the archive lies within `data_size` bytes after the header.
std::optional<QString> entry_outside(const Json& index, std::uint64_t data_size)
{
    // A work list instead of recursion. The pointers refer into `index`, which is not changed
    // during the walk, and only objects are put on the list, as the lookup of "files" expects.
    std::vector<const Json*> folders { &index };
    while (!folders.empty()) {
        const Json* folder = folders.back();
        folders.pop_back();
        const auto files = folder->find("files");
        if (files == folder->end() || !files->is_object())
            return QStringLiteral("a folder of the index has no \"files\" object");
        for (const auto& [name, entry] : files->items()) {
            if (!entry.is_object())
                return QStringLiteral("the index entry \"%1\" is not an object")
                    .arg(QString::fromStdString(name));
            // An entry with "files" is a folder: it is queued, and its own size or offset is not
            // looked at.
            if (entry.contains("files")) {
                folders.push_back(&entry);
                continue;
            }
            if (entry.contains("link"))
                continue;
            const auto unpacked = entry.find("unpacked");
            if (unpacked != entry.end() && unpacked->is_boolean() && unpacked->get<bool>())
                continue; // beside the archive, not in it
            const auto size = entry.find("size");
            const auto offset = entry.find("offset");
            if (size == entry.end() || !size->is_number_unsigned() || offset == entry.end()
                || !offset->is_string())
                return QStringLiteral("the index entry \"%1\" has no size or offset")
                    .arg(QString::fromStdString(name));
            // The offset is stored as decimal text, counted from the end of the header. Text that
            // is no number leaves `numeric` false and is refused below.
            bool numeric = false;
            const qulonglong at
                = QString::fromStdString(offset->get<std::string>()).toULongLong(&numeric);
            const std::uint64_t bytes = size->get<std::uint64_t>();
            // The order matters: `at` is known to be within data_size before the subtraction,
            // which could wrap otherwise, and comparing with the remainder avoids a sum that could
            // overflow. With 100 bytes of data, offset 90 and size 20 fail because only 10 remain;
            // offset 100 with size 0 passes.
            if (!numeric || at > data_size || bytes > data_size - at)
                return QStringLiteral("\"%1\" needs bytes up to %2 of the data, which has %3")
                    .arg(QString::fromStdString(name))
                    .arg(numeric ? at + bytes : 0)
                    .arg(data_size);
        }
    }
    return std::nullopt;
}

// Pickle two and the index, once pickle one is there.
ArchiveVerdict check_after_first_pickle(QFile& file, const QByteArray& head, qint64 length);

} // namespace

// A file that cannot be opened is `unreadable`; an empty or very short one falls to
// judged_by_its_start.
ArchiveVerdict check_asar_file(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return verdict(ArchiveCheck::unreadable, file.errorString());
    const qint64 length = file.size();
    const QByteArray head = file.read(16);
    // Pickle one: its payload is the four-byte size of pickle two.
    if (head.size() < 4 || u32_at(head, 0) != 4)
        return judged_by_its_start(head + file.read(512));
    ArchiveVerdict result = check_after_first_pickle(file, head, length);
    // Set for every verdict after the first pickle matched, refusals included, so a damaged
    // archive can be told from a file of another kind.
    result.begins_like_archive = true;
    return result;
}

namespace {

ArchiveVerdict check_after_first_pickle(QFile& file, const QByteArray& head, qint64 length)
{
    // The three sizes read below lie in bytes 4 to 15, so a shorter head cannot be used.
    if (head.size() < 16)
        return verdict(ArchiveCheck::not_archive,
            QStringLiteral("the file ends inside the asar header (%1 bytes)").arg(length));
    // Pickle two: its payload size, then the index's length and the index, padded to four.
    const std::uint32_t header_size = u32_at(head, 4);
    const std::uint32_t payload_size = u32_at(head, 8);
    const std::uint32_t index_size = u32_at(head, 12);
    // The test for less than 8 comes first, so neither subtraction can wrap. A 10-byte index is
    // padded to 12, which gives a payload size of 16 and a header size of 20. The index may be
    // shorter than its room because of that padding.
    if (header_size < 8 || payload_size != header_size - 4 || index_size > payload_size - 4)
        return verdict(ArchiveCheck::not_archive,
            QStringLiteral("the asar header's sizes do not agree (%1, %2, %3)")
                .arg(header_size)
                .arg(payload_size)
                .arg(index_size));
    // Checked before the read, so a size field alone cannot cause a huge allocation.
    if (qint64(index_size) > MAX_ASAR_INDEX_BYTES)
        return verdict(ArchiveCheck::not_archive,
            QStringLiteral("the asar index would have %1 bytes").arg(index_size));
    // The 8 bytes are pickle one, its size field and its payload; a header size of 20 puts the
    // data at byte 28. The length check that follows also keeps length - data_start from going
    // negative below.
    const qint64 data_start = 8 + qint64(header_size);
    if (length < data_start)
        return verdict(ArchiveCheck::not_archive,
            QStringLiteral("the file ends inside the asar index (%1 of %2 bytes)")
                .arg(length)
                .arg(data_start));
    // Continues at byte 16, just after the head, where the index begins.
    const QByteArray index = file.read(qint64(index_size));
    if (index.size() != qsizetype(index_size))
        return verdict(ArchiveCheck::unreadable, file.errorString());
    Json parsed;
    try {
        // The parser recurses once per level: a hostile index of [[[[... is refused before it
        // could overflow a thread's stack. Folders are walked without recursion.
        const Json::parser_callback_t depth_check
            = [](int depth, Json::parse_event_t event, Json&) {
                  if ((event == Json::parse_event_t::object_start
                          || event == Json::parse_event_t::array_start)
                      && depth >= MAX_ASAR_INDEX_DEPTH)
                      throw Json::other_error::create(0, "nested too deeply", nullptr);
                  // Returning true keeps each parsed value; false would drop it from the result.
                  return true;
              };
        parsed = Json::parse(index.cbegin(), index.cend(), depth_check);
    } catch (const Json::exception& e) {
        return verdict(ArchiveCheck::not_archive,
            QStringLiteral("the asar index is no JSON: %1").arg(QString::fromUtf8(e.what())));
    }
    if (!parsed.is_object())
        return verdict(ArchiveCheck::not_archive, QStringLiteral("the asar index is no object"));
    if (const std::optional<QString> outside
        = entry_outside(parsed, std::uint64_t(length - data_start)))
        return verdict(ArchiveCheck::not_archive, *outside);
    return verdict(ArchiveCheck::archive, QString());
}

} // namespace

// A web page gets its own wording; the other failures share the general sentence, and their exact
// cause is left to the verdict's detail.
QString archive_check_sentence(ArchiveCheck check, bool downloaded)
{
    switch (check) {
    case ArchiveCheck::archive:
        return {};
    case ArchiveCheck::web_page:
        return downloaded ? QStringLiteral("The server sent a web page instead of the mod build; a "
                                           "login page or a proxy may be in the way.")
                          : QStringLiteral("The chosen file is a web page, not the mod build.");
    case ArchiveCheck::compressed:
    case ArchiveCheck::not_archive:
    case ArchiveCheck::unreadable:
        break;
    }
    return downloaded ? QStringLiteral("The download is not a complete app.asar archive.")
                      : QStringLiteral("The chosen file is not a complete app.asar archive.");
}

} // namespace jov
