// The manifest document: walking its entries and reading a response body into it. The value
// rules every reader applies are in core/json_values.h.
#pragma once

#include "core/json_values.h"
#include "core/net/net_failure.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace jov {

// --- walking the document ----------------------------------------------------------------

// Entries of `projects` and `versions`: a value that counts as false, an object or a string
// gives no entries; an array gives its elements in order; any other value (a non-zero number,
// true) gives nothing at all (std::nullopt), which fails the derivation of builds as a whole.
// The pointers refer into `value` and live as long as it does.
std::optional<std::vector<const Json*>> entry_walk(const Json& value);

// --- reading a response body -------------------------------------------------------------

// Kinds of a body that cannot be read.
inline const QString KIND_INVALID_ENCODING = QStringLiteral("Invalid text encoding");
inline const QString KIND_INVALID_JSON = QStringLiteral("Invalid JSON");
inline const QString KIND_JSON_TOO_DEEP = QStringLiteral("JSON nested too deeply");
inline const QString KIND_WEB_PAGE = QStringLiteral("Web page");
inline const QString CATALOGUE_WEB_PAGE_TEXT
    = QStringLiteral("The catalogue server sent a web page instead of the catalogue; a login page "
                     "or a proxy may be in the way.");
inline const QString CATALOGUE_NOT_JSON_TEXT
    = QStringLiteral("The catalogue server sent something that is not a catalogue.");

// Deepest nesting of arrays and objects that a parsed body may have. Copying and comparing a
// JSON value recurse once per level; the limit keeps that far within any thread's stack (1 MB
// on Windows), where a hostile body of [[[[... would overflow it. A manifest nests five levels.
inline constexpr int MAX_JSON_DEPTH = 256;

// A failure of the fetch: a short kind a person understands, and what happened.
struct FetchError {
    QString kind;
    QString message;
    // The same vocabulary as the download's failures.
    FailureCause cause = FailureCause::other;
    // "{kind}: {message}"; for a body that is no catalogue (a web page, garbage), the sentence
    // for the player alone: the parser's words are for the log.
    QString text() const;
};

struct JsonBody {
    Json value; // meaningful only when error is empty
    std::optional<FetchError> error;
};

// The whole body decoded as strict UTF-8 and parsed as JSON of any kind, nested at most
// MAX_JSON_DEPTH levels. A leading byte-order mark is not skipped: such a body is not JSON and
// fails.
JsonBody parse_json_body(const QByteArray& body);

} // namespace jov
