#pragma once

#include <QList>
#include <QMetaType>
#include <QSharedDataPointer>
#include <QString>

class InstalledPackagePrivate;

// One installed software package as the platform backend reports it. The version is free text.
class InstalledPackage
{
public:
    InstalledPackage();
    InstalledPackage(const QString &name, const QString &version);
    InstalledPackage(const InstalledPackage &other);
    InstalledPackage &operator=(const InstalledPackage &other);
    ~InstalledPackage();

    QString name() const;
    QString version() const;

    // For log lines: "name (version)", or the name alone when there is no version.
    QString toString() const;

private:
    QSharedDataPointer<InstalledPackagePrivate> d;
};

using InstalledPackageList = QList<InstalledPackage>;

Q_DECLARE_METATYPE(InstalledPackage)
