/*
 * Pairs a version folder path with its SemanticVersion in shared data. Only the two-argument
 * constructor clears isNull, and ordering uses SemanticVersion's operator< alone.
 */
#include "model/installedversion.h"

#include <QSharedData>

namespace Model {

class InstalledVersionPrivate : public QSharedData
{
public:
    bool isNull = true;
    QString absoluteFolderPath;
    SemanticVersion version;
};

InstalledVersion::InstalledVersion()
    : d(new InstalledVersionPrivate)
{ }

InstalledVersion::InstalledVersion(const QString &absoluteFolderPath,
                                   const SemanticVersion &version)
    : d(new InstalledVersionPrivate)
{
    d->isNull = false;
    d->absoluteFolderPath = absoluteFolderPath;
    d->version = version;
}

InstalledVersion::InstalledVersion(const InstalledVersion &other) = default;
InstalledVersion &InstalledVersion::operator=(const InstalledVersion &other) = default;
InstalledVersion::~InstalledVersion() = default;

bool InstalledVersion::operator<(const InstalledVersion &other) const
{
    // Folder paths take no part in the comparison, so a sort may put two folders of equal version
    // in either order.
    return d->version < other.d->version;
}

bool InstalledVersion::isNull() const
{
    return d->isNull;
}

QString InstalledVersion::absoluteFolderPath() const
{
    return d->absoluteFolderPath;
}

SemanticVersion InstalledVersion::version() const
{
    return d->version;
}

} // namespace Model
