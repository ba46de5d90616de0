#pragma once

#include <QSharedDataPointer>
#include <QString>

namespace Model {

class SystemInfoPrivate;

// The distribution's name, its version text (as written, not parsed) and a one-line description
// of the operating system.
class SystemInfo
{
public:
    SystemInfo();
    SystemInfo(const SystemInfo &other);
    SystemInfo &operator=(const SystemInfo &other);
    ~SystemInfo();

    QString name() const;
    QString versionString() const;
    QString description() const;

    void setName(const QString &name);
    void setVersionString(const QString &versionString);
    void setDescription(const QString &description);

    // Ubuntu desktops want new desktop entries marked as trusted.
    bool isUbuntu() const;

private:
    QSharedDataPointer<SystemInfoPrivate> d;
};

} // namespace Model
