/*
 * Looks for this installer's own version among the manifest's entries and returns at the first
 * equal text; a list that is not an array matches nothing and ends in the refusal message.
 */
#include "core/catalogue/version_gate.h"

#include "core/app_info.h"

namespace jov {

std::pair<bool, QString> validate_installer_version(const Json& manifest)
{
    const Json& doc = as_object(manifest);
    const Json& versions = member(doc, "installer_version");
    const QString own = trim_unicode(INSTALLER_VERSION);
    if (counts_as_true(versions) && versions.is_array()) {
        for (const Json& entry : versions) {
            const QString listed = trimmed_text(entry);
            // Blank entries are skipped, so an empty own version cannot match one.
            if (!listed.isEmpty() && listed == own)
                return { true, QString() };
        }
    }
    const QString custom = optional_trimmed_text(member(doc, "other_version_message"));
    return { false,
        (custom.isEmpty() ? DEFAULT_OUTDATED_MESSAGE : custom) + OUTDATED_MESSAGE_SUFFIX };
}

} // namespace jov
