// Reaches a page's widgets by their object names, the way tests and accessibility tools see
// them, so the pages can keep their widgets to themselves.
#pragma once

#include <QApplication>
#include <QByteArray>
#include <QObject>
#include <QString>
#include <QWidget>
#include <QtGlobal>

namespace jov::test {

// The descendant of `parent` of type W named `name`. A missing one ends the test at once with
// its name, rather than a crash somewhere after.
template <class W> W* child(const QObject* parent, const char* name)
{
    W* found = parent ? parent->findChild<W*>(QLatin1StringView(name)) : nullptr;
    if (!found)
        qFatal("no %s named \"%s\" under %s", W::staticMetaObject.className(), name,
            parent ? parent->metaObject()->className() : "a null object");
    return found;
}

// The window of type W named `name` that shows now, among the windows without a parent (which
// no page holds as a child); null when none shows.
template <class W> W* shown_window(const char* name)
{
    for (QWidget* top : QApplication::topLevelWidgets()) {
        auto* window = qobject_cast<W*>(top);
        if (window && window->isVisible() && window->objectName() == QLatin1StringView(name))
            return window;
    }
    return nullptr;
}

} // namespace jov::test
