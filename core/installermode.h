#pragma once

namespace Installer {

// The run mode, chosen from the command line at start-up.
enum Mode { Install = 0, Update = 1, Uninstall = 2 };

} // namespace Installer
