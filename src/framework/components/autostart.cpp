#include "framework/components/autostart.h"

namespace framework::components {

Status Autostart::enable(App&) { return fail("not available yet"); }
Status Autostart::disable(App&) { return fail("not available yet"); }
Result<bool> Autostart::is_enabled(App&) { return fail("not available yet"); }

}  // namespace framework::components
