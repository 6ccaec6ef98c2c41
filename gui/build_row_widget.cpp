#include "gui/build_row_widget.h"
#include "gui/rich_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QResizeEvent>
#include <QStyle>
#include <QTextDocumentFragment>

#include <algorithm>

namespace jov {

namespace {

// The left text gives way when a row is too narrow for it: plain text ends in "…", rich text is
// cut at the label's edge, and the whole text is offered as a tool tip. Without this a long
// project name would widen every row and push the tags out of view.
class RowLeftLabel : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        if (textFormat() != Qt::PlainText || width() >= QLabel::sizeHint().width()) {
            QLabel::paintEvent(event);
            return;
        }
        QPainter painter(this);
        const QRect r = contentsRect();
        const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, r.width());
        style()->drawItemText(
            &painter, r, int(alignment()), palette(), isEnabled(), shown, foregroundRole());
    }

    void resizeEvent(QResizeEvent* event) override
    {
        QLabel::resizeEvent(event);
        // Shown as text whatever it holds: a name from the catalogue is never markup.
        const QString plain = textFormat() == Qt::PlainText
            ? text()
            : QTextDocumentFragment::fromHtml(text()).toPlainText().trimmed();
        setToolTip(event->size().width() < QLabel::sizeHint().width()
                ? QStringLiteral("<p style='white-space:pre'>%1</p>").arg(plain.toHtmlEscaped())
                : QString());
    }
};

} // namespace

BuildRowWidget::BuildRowWidget(const QString& left_text, const QString& right_text, bool header,
    bool left_rich, bool right_incompatible, QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 3, 8, 3);
    layout->setSpacing(10);

    _left = new RowLeftLabel;
    _left->setObjectName(QStringLiteral("left_label"));
    _left->setWordWrap(false);
    _left->setTextFormat(left_rich ? Qt::RichText : Qt::PlainText);
    set_untrusted_label_text(_left, left_text);
    _left->setMinimumWidth(BUILD_ROW_LEFT_MIN_WIDTH);

    _right = new QLabel;
    _right->setObjectName(QStringLiteral("right_label"));
    _right->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // The project id and the tags come from the catalogue: text, never markup.
    _right->setTextFormat(Qt::PlainText);
    set_untrusted_label_text(_right, right_text);

    layout->addWidget(_left);
    layout->addStretch(1);
    layout->addWidget(_right);

    if (header) {
        QFont left_font = _left->font();
        left_font.setBold(true);
        left_font.setPointSize(std::max(10, left_font.pointSize() + 1));
        _left->setFont(left_font);
        QFont right_font = _right->font();
        right_font.setBold(true);
        _right->setFont(right_font);
    } else {
        _right->setStyleSheet(right_incompatible
                ? QStringLiteral("color: #e74c3c;")
                : QStringLiteral("color: rgba(255,255,255,0.65);"));
    }
}

void BuildRowWidget::set_left_description(const QString& text)
{
    _left->setAccessibleDescription(text);
}

QSize BuildRowWidget::sizeHint() const
{
    // As wide as the row can shrink, as high as it wants: the list then never scrolls
    // sideways, and every row gets the list's full width.
    return QSize(minimumSizeHint().width(), QWidget::sizeHint().height());
}

} // namespace jov
