// What a run needs about the chosen build and the launcher, made from the catalogue in one
// place for the wizard, the elevated restart and jov-cli.
#pragma once

#include "core/catalogue/manifest.h"

#include <QSet>
#include <QString>

namespace jov {

class Build;

// What the manifest says about the build beyond its address: the digests that the received
// bytes must match, the announced size, and the names kept in the record.
struct InstallDetails {
    QString sha256; // the version entry's "sha256" as written; empty when absent
    QString updater_sha256; // the "updater" object's "sha256"
    qint64 size = 0; // the version entry's "size"; 0 when it announces none
    QString project_id;
    QString project_name;
    QString mod_version;
    // Every build digest the catalogue names: an app.asar with one of them is never kept as
    // the launcher's own archive.
    QSet<QString> catalogue_sha256s;
};

struct InstallRequest {
    QString asar_path;
    QString download_url;
    QString build_id;
    bool auto_update = false;
    QString updater_url;
    InstallDetails details;
    // A file the player already has, installed instead of the download; empty: download.
    QString source_file;
};

// The run for `build` of `manifest` into the archive at `asar_path`; the updater goes with it
// when the build asks for one.
InstallRequest install_request_for(
    const Build& build, const Json& manifest, const QString& asar_path);

} // namespace jov
