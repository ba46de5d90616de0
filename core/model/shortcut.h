#pragma once

#include <QJsonObject>
#include <QSharedDataPointer>
#include <QString>

namespace Model {

class Instructions;
class ShortcutPrivate;

// One "shortcuts" item: a desktop shortcut to create on installation and remove on
// uninstallation, meant for the machines its optional system condition names.
class Shortcut
{
public:
    Shortcut(const Instructions &instructions, const QJsonObject &json);
    Shortcut(const Shortcut &other);
    Shortcut &operator=(const Shortcut &other);
    ~Shortcut();

    bool isNull() const;
    bool isApplicable() const;
    QString resolvedName() const;
    QString folderPath() const;
    QString targetFilePath() const;
    QString iconPath() const;
    QJsonObject toJsonObject() const;

private:
    QSharedDataPointer<ShortcutPrivate> d;
};

} // namespace Model
