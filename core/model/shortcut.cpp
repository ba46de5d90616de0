/*
 * Reads one "shortcuts" item and resolves its folder, target and icon through the instructions'
 * path variables while it is built. The raw item is kept so that it can be written back. A
 * shortcut is null when its name, folder or target ends up empty, which includes a path whose
 * substitution met an unknown variable.
 */
#include "model/shortcut.h"

#include "model/instructions.h"
#include "model/systemcondition.h"
#include "utils/pathutils.h"

#include <QJsonValue>
#include <QSharedData>

namespace Model {

class ShortcutPrivate : public QSharedData
{
public:
    bool isNull = true;
    SystemCondition systemCondition;
    QJsonObject jsonObject;
    QString name;
    QString folderPath;
    QString targetFilePath;
    QString iconPath;
};

Shortcut::Shortcut(const Instructions &instructions, const QJsonObject &json)
    : d(new ShortcutPrivate)
{
    d->jsonObject = json;
    d->systemCondition = SystemCondition(json.value(QLatin1String("os")).toString());
    d->name = PathUtils::wrapName(json.value(QLatin1String("name")).toString());
    d->folderPath = instructions.substitute(json.value(QLatin1String("folder")).toString());
    d->targetFilePath = instructions.substitute(json.value(QLatin1String("target")).toString());
    d->iconPath = instructions.substitute(json.value(QLatin1String("icon")).toString());
    // The icon may be empty without making the shortcut null.
    d->isNull = d->name.isEmpty() || d->folderPath.isEmpty() || d->targetFilePath.isEmpty();
}

Shortcut::Shortcut(const Shortcut &other) = default;
Shortcut &Shortcut::operator=(const Shortcut &other) = default;
Shortcut::~Shortcut() = default;

bool Shortcut::isNull() const
{
    return d->isNull;
}

bool Shortcut::isApplicable() const
{
    // An item without "os" applies everywhere; otherwise its condition must hold on this machine.
    return d->systemCondition.isNull() || d->systemCondition.matches();
}

QString Shortcut::resolvedName() const
{
    return d->name;
}

QString Shortcut::folderPath() const
{
    return d->folderPath;
}

QString Shortcut::targetFilePath() const
{
    return d->targetFilePath;
}

QString Shortcut::iconPath() const
{
    return d->iconPath;
}

QJsonObject Shortcut::toJsonObject() const
{
    // The paths stay unresolved so that reading the uninstall JSON resolves them again.
    QJsonObject object = d->jsonObject;
    // Only the name is replaced, by the value PathUtils::wrapName gave, not the item's raw text.
    object.insert(QStringLiteral("name"), resolvedName());
    return object;
}

} // namespace Model
