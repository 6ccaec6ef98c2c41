// Reaches a page's widgets by their object names, the way tests and accessibility tools see
// them, so the pages can keep their widgets to themselves.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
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

} // namespace jov::test
