#include "gui/rich_text.h"

#include "core/html_text.h"

#include <QLabel>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>

namespace jov {

namespace {

// Reads HTML as a label would, but only counts the resources it is asked for.
class CountingDocument : public QTextDocument {
public:
    int requests = 0;

protected:
    QVariant loadResource(int, const QUrl&) override
    {
        ++requests;
        return {};
    }
};

bool has_image(const QTextDocument& doc)
{
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            if (it.fragment().charFormat().isImageFormat())
                return true;
        }
    }
    return false;
}

QString escaped_plain(const QString& html)
{
    return html_to_plain_text(html).toHtmlEscaped().replace(
        QLatin1Char('\n'), QStringLiteral("<br>"));
}

} // namespace

QString html_without_resources(const QString& html)
{
    // Qt's reader allows blanks after "<" and any case; whole elements whose content is loaded
    // or applied (style) go, the rest as single tags.
    static const QRegularExpression elements(
        QStringLiteral("<\\s*(style|script|head)\\b.*?<\\s*/\\s*\\1\\s*>"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression tags(
        QStringLiteral("<\\s*/?\\s*(img|link|image|meta)\\b[^>]*>?"),
        QRegularExpression::CaseInsensitiveOption);
    QString out = html;
    out.remove(elements);
    out.remove(tags);

    // Qt is the judge of what remains: if reading it would still load or draw anything
    // from an address, nothing of its markup is kept.
    CountingDocument doc;
    doc.setHtml(out);
    if (doc.requests > 0 || has_image(doc))
        return escaped_plain(html);
    return out;
}

QString with_long_word_breaks(const QString& text, bool rich)
{
    constexpr int LONG_WORD = 30;
    constexpr int CHUNK = 15;
    QString out;
    out.reserve(text.size() + text.size() / CHUNK);
    int run = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (rich && c == u'<') {
            // A tag is copied whole; it ends no word (inline markup may sit inside one).
            const qsizetype end = text.indexOf(QLatin1Char('>'), i);
            const qsizetype stop = end < 0 ? text.size() - 1 : end;
            out += QStringView(text).mid(i, stop - i + 1);
            i = stop;
            continue;
        }
        if (c.isSpace()) {
            run = 0;
        } else if (++run > LONG_WORD && run % CHUNK == 1) {
            out += QChar(0x200B);
        }
        if (rich && c == u'&') {
            // A character reference counts as the one character it stands for.
            const qsizetype end = text.indexOf(QLatin1Char(';'), i);
            if (end > i && end - i <= 10) {
                out += QStringView(text).mid(i, end - i + 1);
                i = end;
                continue;
            }
        }
        out += c;
    }
    return out;
}

QString addresses_break_at_slashes(const QString& text)
{
    static const QRegularExpression address(QStringLiteral("[A-Za-z][A-Za-z0-9+.-]*://\\S+"));
    QString out;
    qsizetype done = 0;
    for (auto it = address.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        out += QStringView(text).mid(done, m.capturedStart() - done);
        const QString a = m.captured();
        const qsizetype after_scheme = a.indexOf(QLatin1String("://")) + 3;
        for (qsizetype i = 0; i < a.size(); ++i) {
            out += a.at(i);
            const bool last = i + 1 == a.size();
            // A break may follow a slash of the path, never the scheme's "//".
            if (!last && (a.at(i) != u'/' || i < after_scheme))
                out += QChar(0x2060);
        }
        done = m.capturedEnd();
    }
    out += QStringView(text).mid(done);
    return out;
}

void set_untrusted_label_text(QLabel* label, const QString& text)
{
    if (!label)
        return;
    const bool rich = label->textFormat() == Qt::RichText
        || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(text));
    label->setText(rich ? html_without_resources(text) : text);
}

} // namespace jov
