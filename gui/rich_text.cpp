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
    return _html_to_plain_text(html).toHtmlEscaped().replace(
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

void set_untrusted_label_text(QLabel* label, const QString& text)
{
    if (!label)
        return;
    const bool rich = label->textFormat() == Qt::RichText
        || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(text));
    label->setText(rich ? html_without_resources(text) : text);
}

} // namespace jov
