/*
 * Lays out one row with a left and a right text pushed apart by a stretch, then styles it either
 * as a header with bold fonts or as a plain row whose right text is coloured by
 * right_incompatible.
 */
#include "catalogue/build_row_widget.h"

#include <QHBoxLayout>
#include <QLabel>

#include <algorithm>

namespace jov {

BuildRowWidget::BuildRowWidget(const QString& left_text, const QString& right_text, bool header,
    bool left_rich, bool right_incompatible, QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 3, 8, 3);
    layout->setSpacing(10);

    // The labels start without a parent; adding them to this widget's layout makes the widget
    // their owner.
    _left = new QLabel;
    _left->setWordWrap(false);
    _left->setTextFormat(left_rich ? Qt::RichText : Qt::PlainText);
    _left->setText(left_text);

    _right = new QLabel;
    _right->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    _right->setTextFormat(Qt::AutoText);
    _right->setText(right_text);

    layout->addWidget(_left);
    layout->addStretch(1);
    layout->addWidget(_right);

    if (header) {
        QFont left_font = _left->font();
        left_font.setBold(true);
        // pointSize() is -1 for a font sized in pixels, so the bound matters: -1 gives 10, 12
        // gives 13.
        left_font.setPointSize(std::max(10, left_font.pointSize() + 1));
        _left->setFont(left_font);
        QFont right_font = _right->font();
        right_font.setBold(true);
        _right->setFont(right_font);
    } else {
        _right->setStyleSheet(right_incompatible ? QStringLiteral("color: #e74c3c;")
                                                 : QStringLiteral("color: rgba(255,255,255,0.65);"));
    }
}

} // namespace jov
