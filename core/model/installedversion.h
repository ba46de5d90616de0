#pragma once

#include "model/semanticversion.h"

#include <QMetaType>
#include <QSharedDataPointer>
#include <QString>

namespace Model {

class InstalledVersionPrivate;

// One installed version of the product: its version folder and the version read from the
// folder's name. Ordered by version alone.
class InstalledVersion
{
public:
    // Null: stands for "nothing installed".
    InstalledVersion();
    // Never null, whatever the version.
    InstalledVersion(const QString &absoluteFolderPath, const SemanticVersion &version);
    InstalledVersion(const InstalledVersion &other);
    InstalledVersion &operator=(const InstalledVersion &other);
    ~InstalledVersion();

    // Compares the versions only; two folders read as the same version are equivalent.
    bool operator<(const InstalledVersion &other) const;

    bool isNull() const;
    QString absoluteFolderPath() const;
    SemanticVersion version() const;

private:
    QSharedDataPointer<InstalledVersionPrivate> d;
};

} // namespace Model

Q_DECLARE_METATYPE(Model::InstalledVersion)
