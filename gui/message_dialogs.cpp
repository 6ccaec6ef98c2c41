#include "gui/message_dialogs.h"

#include "core/catalogue/manifest_fetch.h"
#include "core/run_log.h"
#include "gui/rich_text.h"
#include "platform/shell/message_box.h"

#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QUrl>
#include <QWidget>

namespace jov {

void win_msgbox(const QString& text, const QString& title, QWidget* owner)
{
    QWidget* window = owner ? owner->window() : nullptr;
    // Only a window that is really on the screen has a native handle worth owning the box.
    const std::uintptr_t handle
        = window && window->isVisible() && !window->testAttribute(Qt::WA_DontShowOnScreen)
        ? static_cast<std::uintptr_t>(window->winId())
        : 0;
    platform::show_native_message_box(
        text.toStdString(), title.toStdString(), platform::NATIVE_BOX_WARNING_OK, handle);
}

bool is_openable_message_link(const QUrl& url)
{
    // The text may come from the catalogue service: a file: or custom-protocol link must not
    // start anything on this machine.
    return is_fetchable_url(url);
}

void make_label_open_web_links(QLabel* label)
{
    if (!label)
        return;
    label->setTextFormat(Qt::RichText);
    // Links are handled here rather than by the label, so the scheme can be checked first.
    label->setOpenExternalLinks(false);
    label->setTextInteractionFlags(Qt::TextBrowserInteraction);
    QObject::connect(label, &QLabel::linkActivated, label, [](const QString& link) {
        const QUrl url(link);
        if (is_openable_message_link(url))
            QDesktopServices::openUrl(url);
    });
}

void show_html_message_box(
    QWidget* parent, const QString& title, const QString& html, QMessageBox::Icon icon)
{
    QMessageBox box(parent);
    box.setIcon(icon);
    box.setWindowTitle(title);
    box.setTextFormat(Qt::RichText);
    // A long word (an address, a hash) wraps instead of running off the box's right edge.
    box.setText(with_long_word_breaks(html_without_resources(html), true));
    box.setStandardButtons(QMessageBox::Ok);
    if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label")))
        make_label_open_web_links(label);
    box.exec();
}

void show_blocking_message_and_quit(
    const QString& title, const QString& text, BlockingMessageOptions options)
{
    run_log(QStringLiteral("%1: %2").arg(title, options.html ? html_to_plain_text(text) : text));
    const bool have_gui = qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
    bool shown = false;
    if (have_gui) {
        if (options.html) {
            show_html_message_box(nullptr, title, text, options.icon);
        } else {
            QMessageBox::critical(
                nullptr, title, addresses_break_at_slashes(text), QMessageBox::Ok);
        }
        shown = true;
    }
    if (!shown)
        win_msgbox(options.html ? html_to_plain_text(text) : text, title);
    if (QCoreApplication::instance())
        QCoreApplication::quit();
}

} // namespace jov
