/*
 * Reads one "folders" item: its name, its parent folder with path variables substituted, and the
 * uninstall_remove flag. The JSON object is kept whole so that Instructions::toUninstallJson can
 * write the item again.
 */
#include "model/folder.h"

#include "model/instructions.h"

#include <QJsonValue>
#include <QSharedData>

namespace Model {

class FolderPrivate : public QSharedData
{
public:
    bool isNull = true;
    QJsonObject jsonObject;
    QString name;
    bool removeOnUninstall = false;
    QString folderPath;
};

Folder::Folder(const Instructions &instructions, const QJsonObject &json)
    : d(new FolderPrivate)
{
    d->jsonObject = json;
    d->name = json.value(QLatin1String("name")).toString();
    // substitute gives an empty string for an unknown variable, which makes this folder null
    // below.
    d->folderPath = instructions.substitute(json.value(QLatin1String("folder")).toString());
    // Only the JSON value true counts: a text such as "true" must not remove a user's folder.
    d->removeOnUninstall = json.value(QLatin1String("uninstall_remove")).toBool(false);
    // A null folder is skipped by Instructions and never created.
    d->isNull = d->name.isEmpty() || d->folderPath.isEmpty();
}

Folder::Folder(const Folder &other) = default;
Folder &Folder::operator=(const Folder &other) = default;
Folder::~Folder() = default;

bool Folder::isNull() const
{
    return d->isNull;
}

bool Folder::isRemoveOnUninstall() const
{
    return d->removeOnUninstall;
}

QString Folder::name() const
{
    return d->name;
}

QString Folder::folderPath() const
{
    return d->folderPath;
}

QString Folder::folderFilePath() const
{
    // Example: the parent "/home/u/Apps" and the name "Tool" give "/home/u/Apps/Tool".
    return d->folderPath + QLatin1Char('/') + d->name;
}

QJsonObject Folder::toJsonObject() const
{
    return d->jsonObject;
}

} // namespace Model
