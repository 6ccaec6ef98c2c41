// One row of the build list: a project header, or a build with its dot, version and tags.
#pragma once

#include <QWidget>

class QLabel;

namespace jov {

// Below this width the left text of a row is cut short rather than widening the list.
inline constexpr int BUILD_ROW_LEFT_MIN_WIDTH = 60;

// Its labels are named left_label and right_label.
class BuildRowWidget : public QWidget {
    Q_OBJECT
public:
    BuildRowWidget(const QString& left_text, const QString& right_text, bool header = false,
        bool left_rich = false, bool right_incompatible = false, QWidget* parent = nullptr);

    QSize sizeHint() const override;

    // What a screen reader says about the left text (the compatibility the dot shows).
    void set_left_description(const QString& text);

private:
    QLabel* _left = nullptr;
    QLabel* _right = nullptr;
};

} // namespace jov
