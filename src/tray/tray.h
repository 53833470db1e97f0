// The tray icon "main_tray" and its menu, rebuilt from the account state
// after every account change. UI thread only.
#pragma once

#include "framework/app.h"

namespace tray {

framework::Status setup_tray(framework::App& app);
framework::Status update_tray_menu(framework::App& app);

}  // namespace tray
