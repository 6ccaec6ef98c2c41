// Message operations shared by the pages and start-up, usable while no wizard is visible.
#pragma once

#include "core/app_info.h"
#include "core/html_text.h"

#include <QMessageBox>
#include <QString>

class QWidget;
class QLabel;

namespace jov {

// The native warning box with one OK button, owned by `owner`'s window when given, so that
// window cannot be used underneath; silently nothing where it cannot be shown.
void win_msgbox(const QString& text, const QString& title = APP_TITLE, QWidget* owner = nullptr);

// A modal box whose text is HTML with clickable links. Only http and https links are opened.
void show_html_message_box(QWidget* parent, const QString& title, const QString& html,
    QMessageBox::Icon icon = QMessageBox::Information);

struct BlockingMessageOptions {
    bool html = false;
    QMessageBox::Icon icon = QMessageBox::Critical;
};

// Shows a final message (falling back to the native box) and asks the application to quit.
void show_blocking_message_and_quit(
    const QString& title, const QString& text, BlockingMessageOptions options = {});

// Whether a link from a message may be handed to the browser.
bool is_openable_message_link(const QUrl& url);

// Wires a message label so that clicked links open in the browser, web links only.
void make_label_open_web_links(QLabel* label);

} // namespace jov
