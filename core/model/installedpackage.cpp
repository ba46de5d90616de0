/*
 * A value class that holds a package's name and version in implicitly shared data, so copies are
 * cheap.
 */
#include "model/installedpackage.h"

#include <QSharedData>

class InstalledPackagePrivate : public QSharedData
{
public:
    QString name;
    QString version;
};

InstalledPackage::InstalledPackage()
    : d(new InstalledPackagePrivate)
{ }

InstalledPackage::InstalledPackage(const QString &name, const QString &version)
    : d(new InstalledPackagePrivate)
{
    d->name = name;
    d->version = version;
}

InstalledPackage::InstalledPackage(const InstalledPackage &other) = default;
InstalledPackage &InstalledPackage::operator=(const InstalledPackage &other) = default;
InstalledPackage::~InstalledPackage() = default;

QString InstalledPackage::name() const
{
    return d->name;
}

QString InstalledPackage::version() const
{
    return d->version;
}

QString InstalledPackage::toString() const
{
    // Example: ("editor", "2.1") gives "editor (2.1)". An empty name gives an empty text even when
    // a version is set.
    if (!d->name.isEmpty() && !d->version.isEmpty())
        return QStringLiteral("%1 (%2)").arg(d->name, d->version);
    return d->name;
}
