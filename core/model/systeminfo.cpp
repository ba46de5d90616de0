/*
 * Holds the distribution name, version text and description, each filled in by its own setter, and
 * recognises Ubuntu from either the name or the description.
 */
#include "model/systeminfo.h"

#include <QSharedData>

namespace Model {

class SystemInfoPrivate : public QSharedData
{
public:
    bool isNull = true;
    QString name;
    QString versionString;
    QString description;
};

SystemInfo::SystemInfo()
    : d(new SystemInfoPrivate)
{ }
SystemInfo::SystemInfo(const SystemInfo &other) = default;
SystemInfo &SystemInfo::operator=(const SystemInfo &other) = default;
SystemInfo::~SystemInfo() = default;

QString SystemInfo::name() const
{
    return d->name;
}

QString SystemInfo::versionString() const
{
    return d->versionString;
}

QString SystemInfo::description() const
{
    return d->description;
}

void SystemInfo::setName(const QString &name)
{
    d->name = name;
    // Every setter clears isNull, even when it is given an empty string.
    d->isNull = false;
}

void SystemInfo::setVersionString(const QString &versionString)
{
    d->versionString = versionString;
    d->isNull = false;
}

void SystemInfo::setDescription(const QString &description)
{
    d->description = description;
    d->isNull = false;
}

bool SystemInfo::isUbuntu() const
{
    const QLatin1String ubuntu("ubuntu");
    // The name has to start with "ubuntu", in any case, but the description only has to contain it
    // somewhere, so either one alone is enough.
    return d->name.startsWith(ubuntu, Qt::CaseInsensitive)
        || d->description.contains(ubuntu, Qt::CaseInsensitive);
}

} // namespace Model
