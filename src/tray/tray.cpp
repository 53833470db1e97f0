#include "tray/tray.h"

namespace tray {

framework::Status setup_tray(framework::App&) { return framework::fail("the tray is not available yet"); }
framework::Status update_tray_menu(framework::App&) { return {}; }

}  // namespace tray
