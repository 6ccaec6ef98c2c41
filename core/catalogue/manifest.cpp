#include "core/catalogue/manifest.h"
#include "platform/system/text.h"

#include <string>
#include <string_view>
#include <vector>

namespace jov {

namespace {

// Thrown out of the parser when a body nests too deeply.
struct TooDeep { };

} // namespace

std::optional<std::vector<const Json*>> entry_walk(const Json& value)
{
    std::vector<const Json*> entries;
    if (!counts_as_true(value) || value.is_object() || value.is_string())
        return entries;
    if (!value.is_array())
        return std::nullopt;
    entries.reserve(value.size());
    for (const Json& element : value)
        entries.push_back(&element);
    return entries;
}

QString FetchError::text() const
{
    switch (cause) {
    case FailureCause::web_page:
        return CATALOGUE_WEB_PAGE_TEXT;
    case FailureCause::not_json:
        return CATALOGUE_NOT_JSON_TEXT;
    default:
        return kind + QStringLiteral(": ") + message;
    }
}

namespace {

// A login page, a proxy's or a CDN's error page: markup where JSON belongs.
bool looks_like_web_page(const QByteArray& body)
{
    const QByteArray start = body.left(512).trimmed().toLower();
    return start.startsWith("<!doctype html") || start.startsWith("<html")
        || (start.startsWith('<')
            && (start.contains("<html") || start.contains("<head") || start.contains("<body")
                || start.contains("<title")));
}

} // namespace

JsonBody parse_json_body(const QByteArray& body)
{
    JsonBody result;
    if (looks_like_web_page(body)) {
        result.error = FetchError { KIND_WEB_PAGE,
            QStringLiteral("the response is HTML: %1")
                .arg(QString::fromUtf8(body.left(60).simplified())),
            FailureCause::web_page };
        return result;
    }
    const std::size_t bad
        = platform::utf8_first_invalid(std::string_view(body.constData(), body.size()));
    if (bad != std::string_view::npos) {
        result.error = FetchError { KIND_INVALID_ENCODING,
            QStringLiteral("the response is not valid UTF-8 (byte %1)").arg(bad),
            FailureCause::not_json };
        return result;
    }
    // nlohmann would skip a byte-order mark silently; the document must not carry one.
    if (body.startsWith("\xEF\xBB\xBF")) {
        result.error = FetchError { KIND_INVALID_JSON,
            QStringLiteral("the response begins with a byte-order mark"), FailureCause::not_json };
        return result;
    }
    // The callback sees every array and object as it opens, with the number of enclosing ones.
    const Json::parser_callback_t depth_check = [](int depth, Json::parse_event_t event, Json&) {
        if ((event == Json::parse_event_t::object_start
                || event == Json::parse_event_t::array_start)
            && depth >= MAX_JSON_DEPTH)
            throw TooDeep {};
        return true;
    };
    try {
        result.value = Json::parse(body.cbegin(), body.cend(), depth_check);
    } catch (const TooDeep&) {
        result.error = FetchError { KIND_JSON_TOO_DEEP,
            QStringLiteral("arrays and objects are nested more than %1 levels deep")
                .arg(MAX_JSON_DEPTH),
            FailureCause::not_json };
        result.value = Json();
    } catch (const Json::exception& e) {
        // Drop nlohmann's "[json.exception.parse_error.101] " prefix; the rest says where.
        QString what = QString::fromUtf8(e.what());
        const qsizetype bracket = what.indexOf(QLatin1String("] "));
        if (what.startsWith(QLatin1Char('[')) && bracket > 0)
            what = what.mid(bracket + 2);
        result.error = FetchError { KIND_INVALID_JSON, what, FailureCause::not_json };
        result.value = Json();
    }
    return result;
}

} // namespace jov
