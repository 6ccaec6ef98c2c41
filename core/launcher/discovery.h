// "Auto search": finding an installed RSI Launcher from the running processes, the uninstall
// entries of the registry and the Start menu and desktop shortcuts, in that order. The walk
// over the system lives in platform/discovery.h; this side supplies the recognition rules.
#pragma once

#include "core/launcher/launcher_install.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace jov {

// The archive of the first install found and the label of the strategy that found it
// ("running process", "Windows registry", "Start menu shortcut"), then the Wine prefixes
// (autofind_wine_app_asar, "found in …"); nothing when none found one.
std::optional<AsarMatch> autofind_rsi_app_asar();
// Every install that Auto search can find, in its order, each archive once.
std::vector<AsarMatch> autofind_all_rsi_app_asar();

// Each strategy's ordered list of distinct install roots (native separators), possibly empty.
QStringList discover_from_running_process();
QStringList discover_from_registry();
QStringList discover_from_shortcuts();

// The distinct shortcut files in the Start menu and desktop folders whose names suggest the
// launcher, in walk order.
QStringList iter_shortcut_files();

// The existing, resolved target of a shortcut file, or nothing.
std::optional<QString> read_lnk_target(const QString& shortcut_path);

} // namespace jov
