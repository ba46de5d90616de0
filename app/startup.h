#pragma once

#include "installermode.h"

#include <QString>
#include <QStringList>

// The start-up rules that main applies, apart so that they can be tested on their own.
namespace Startup {

struct Options
{
    Installer::Mode mode = Installer::Install;
    bool force = false;
};

// Mode and force flag from the full argument list, program path included: an argument that
// contains "uninstall" or "update" (any case, anywhere in it) selects that mode, the last such
// argument winning and "update" beating "uninstall" within one argument; "force" anywhere sets
// the force flag. Nothing is rejected.
Options readCommandLine(const QStringList &arguments);

// The folder searched for plugins after the toolkit's own: "plugins" beside the program.
QString pluginFolder(const QString &applicationDirPath);

// On screens of a device pixel ratio of 2 and more the application font is set to 10 points.
void adjustFontToPixelRatio(qreal ratio);

} // namespace Startup
