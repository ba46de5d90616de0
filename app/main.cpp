#include "engine/installerconstants.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QString::fromUtf8(Installer::Organization));
    QCoreApplication::setApplicationName(QString::fromUtf8(Installer::Name));
    QCoreApplication::setApplicationVersion(QString::fromUtf8(Installer::Version));
    return 0;
}
