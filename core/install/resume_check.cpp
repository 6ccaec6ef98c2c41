#include "core/install/resume_check.h"

#include "core/catalogue/build_catalogue.h"
#include "core/catalogue/version_gate.h"
#include "core/wizard_state.h"

namespace jov {

namespace {

// The conflict, or the catalogue's entry for the saved build.
std::optional<QString> check(
    const nlohmann::json& state, const Json& manifest, std::optional<Build>* matched)
{
    auto saved = [&state](WizardState::Key key) { return saved_state_text(state, key); };
    if (!validate_installer_version(manifest).first)
        return QStringLiteral("The catalogue no longer accepts this installer version.");

    const BuildList list
        = parse_manifest_builds(manifest, trim_unicode(saved(WizardState::Key::token)));
    const QString build_id = saved(WizardState::Key::build_id);
    const Build* build = nullptr;
    for (const Build& b : list.builds) {
        if (b.build_id() == build_id) {
            build = &b;
            break;
        }
    }
    if (!build)
        return QStringLiteral("The build chosen before the restart (%1) is not offered by the "
                              "catalogue.")
            .arg(build_id);
    if (saved(WizardState::Key::download_url) != build->download_url())
        return QStringLiteral("The download address saved for the restart is not the one the "
                              "catalogue gives for this build.");
    // The updater address is the catalogue's one for every build, as the build page takes it.
    const Json& updater = member(manifest, "updater");
    const QString updater_url
        = updater.is_object() ? trimmed_text(member(updater, "url")) : QString();
    if (saved(WizardState::Key::updater_url) != updater_url)
        return QStringLiteral("The updater address saved for the restart is not the one the "
                              "catalogue gives.");
    if (matched)
        *matched = *build;
    return std::nullopt;
}

} // namespace

std::optional<QString> resume_state_conflict(const nlohmann::json& state, const Json& manifest)
{
    return check(state, manifest, nullptr);
}

std::optional<QString> resume_from_catalogue(
    WizardState& wizard, const nlohmann::json& state, const Json& manifest)
{
    std::optional<Build> build;
    if (std::optional<QString> conflict = check(state, manifest, &build))
        return conflict;
    apply_elevation_resume_state(wizard, state);
    // The rest of the run comes from the catalogue; whether the updater goes with it stays as
    // the player left it before the restart.
    InstallRequest run = install_request_for(*build, manifest, wizard.asar_path());
    run.auto_update = wizard.auto_update();
    run.source_file = wizard.source_file();
    wizard.set_install_request(run);
    return std::nullopt;
}

} // namespace jov
