// Closing modal boxes from tests, so nothing ever waits for a person.
#pragma once

#include <QMessageBox>
#include <QObject>
#include <QString>

#include <functional>

namespace jov::test {

struct SeenBox {
    QString title;
    QString text; // without invisible break chances (U+200B, U+2060)
    QString raw_text; // as set on the box
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
    int count = 0; // how many boxes the closer has handled
};

// Polls (every 10 ms, on the GUI thread) for the active modal QMessageBox and answers it with
// `answer`, which receives the box and must close it (accept, reject, click a button). Records
// what the box said in `seen`. Handles up to `max_boxes` boxes, then stops; the closer is
// owned by `context`.
void answer_modal_boxes(
    QObject* context, SeenBox* seen, std::function<void(QMessageBox*)> answer, int max_boxes = 1);

// Convenience: accepts (OK / default button) the next `max_boxes` boxes.
void accept_modal_boxes(QObject* context, SeenBox* seen, int max_boxes = 1);

// Clicks the button with the given text on the next box.
void click_modal_button(QObject* context, SeenBox* seen, const QString& button_text);

} // namespace jov::test
