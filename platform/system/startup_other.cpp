/*
 * Reports that no DPI step was taken and no application ID exists, and changes nothing.
 */
#include "platform/system/startup.h"

namespace jov::platform {

DpiStep run_dpi_cascade(const DpiEntryPoints&)
{
    return DpiStep::none;
}
DpiStep enable_system_dpi_awareness()
{
    return DpiStep::none;
}
bool set_app_user_model_id(const std::string&)
{
    return false;
}
std::string app_user_model_id()
{
    return {};
}

} // namespace jov::platform
