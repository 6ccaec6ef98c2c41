// How QCOMPARE prints a JSON value, found by argument-dependent lookup. Without it QtTest asks
// whether QDebug can print one, and on Windows that question does not compile: QtCore declares
// QDebug << MSG there, and nlohmann's conversion template then looks inside the incomplete MSG.
#pragma once

#include <QByteArray>

#include <nlohmann/json.hpp>

namespace nlohmann {
inline char* toString(const json& value)
{
    return qstrdup(value.dump().c_str());
}
} // namespace nlohmann
