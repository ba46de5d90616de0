/*
 * Reads the command line into mode and force, names the plugin folder, and enlarges the font on
 * dense screens.
 */
#include "startup.h"

#include <QApplication>
#include <QDir>
#include <QFont>

namespace Startup {

Options readCommandLine(const QStringList &arguments)
{
    Options options;
    for (const QString &argument : arguments) {
        // The checks are separate rather than else-if, so "--uninstall-update" ends as Update.
        if (argument.contains(QLatin1String("uninstall"), Qt::CaseInsensitive))
            options.mode = Installer::Uninstall;
        if (argument.contains(QLatin1String("update"), Qt::CaseInsensitive))
            options.mode = Installer::Update;
        if (argument.contains(QLatin1String("force"), Qt::CaseInsensitive))
            options.force = true;
    }
    return options;
}

QString pluginFolder(const QString &applicationDirPath)
{
    // With "/opt/app" this gives "/opt/app/plugins", without the trailing slash.
    return QDir::cleanPath(QDir(applicationDirPath + QLatin1String("/plugins/")).absolutePath());
}

void adjustFontToPixelRatio(qreal ratio)
{
    // A ratio of 1.5 leaves the toolkit's font untouched.
    if (ratio < 2.0)
        return;
    QFont font = QApplication::font();
    font.setPointSize(10);
    QApplication::setFont(font);
}

} // namespace Startup
