/*
 * Closes message boxes from a timer, which still fires inside the nested event loop of a modal box
 * while the code that opened it is blocked. The two convenience functions only supply the callback
 * that closes the box.
 */
#include "support/modal.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

namespace jov::test {

void answer_modal_boxes(
    QObject* context, SeenBox* seen, std::function<void(QMessageBox*)> answer, int max_boxes)
{
    auto* timer = new QTimer(context);
    timer->setInterval(10);
    // The lambda holds const copies, so state that changes between ticks sits behind shared
    // pointers.
    auto handled = std::make_shared<int>(0);
    auto last = std::make_shared<QPointer<QMessageBox>>();
    QObject::connect(timer, &QTimer::timeout, context, [=] {
        // A box still visible after its answer is not handled twice. The QPointer turns null when
        // a box dies, so a later box at the same address counts as new.
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || box == last->data())
            return;
        *last = box;
        if (seen) {
            seen->title = box->windowTitle();
            // As the user reads it: without the invisible break chances.
            seen->text = box->text().remove(QChar(0x200B)).remove(QChar(0x2060));
            seen->raw_text = box->text();
            seen->icon = box->icon();
            seen->buttons.clear();
            for (QAbstractButton* b : box->buttons())
                seen->buttons << b->text();
            ++seen->count;
        }
        // Counted before answering, because the answer may open another box or destroy this one.
        if (++*handled >= max_boxes)
            timer->stop();
        answer(box);
    });
    timer->start();
}

void accept_modal_boxes(QObject* context, SeenBox* seen, int max_boxes)
{
    answer_modal_boxes(
        context, seen,
        [](QMessageBox* box) {
            if (QAbstractButton* b = box->defaultButton())
                b->click();
            else
                box->accept();
        },
        max_boxes);
}

void click_modal_button(QObject* context, SeenBox* seen, const QString& button_text)
{
    answer_modal_boxes(context, seen, [button_text](QMessageBox* box) {
        for (QAbstractButton* b : box->buttons()) {
            if (b->text() == button_text) {
                b->click();
                return;
            }
        }
        box->reject();
    });
}

} // namespace jov::test
