/*
 * Copies what a run needs from the chosen build and its manifest into one plain request, which
 * then no longer refers to either.
 */
#include "core/install/install_request.h"

#include "core/catalogue/build_catalogue.h"

namespace jov {

InstallRequest install_request_for(
    const Build& build, const Json& manifest, const QString& asar_path)
{
    InstallRequest run;
    run.asar_path = asar_path;
    run.download_url = build.download_url();
    run.build_id = build.build_id();
    run.auto_update = build.auto_update();
    // The updater's address and digest are filled in even when the build asks for no updater;
    // auto_update carries that choice.
    run.updater_url = updater_url_from_manifest(manifest);
    run.details.sha256 = build.sha256();
    run.details.updater_sha256 = updater_sha256_from_manifest(manifest);
    run.details.size = build.size();
    run.details.project_id = build.project_id();
    run.details.project_name = build.project_name();
    run.details.mod_version = build.mod_version();
    run.details.catalogue_sha256s = build_digests_in_manifest(manifest);
    return run;
}

} // namespace jov
