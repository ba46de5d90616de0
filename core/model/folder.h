#pragma once

#include <QJsonObject>
#include <QSharedDataPointer>
#include <QString>

namespace Model {

class Instructions;
class FolderPrivate;

// One "folders" item: a folder to create, and to remove again on uninstallation when it is
// marked so and empty.
class Folder
{
public:
    Folder(const Instructions &instructions, const QJsonObject &json);
    Folder(const Folder &other);
    Folder &operator=(const Folder &other);
    ~Folder();

    bool isNull() const;
    bool isRemoveOnUninstall() const;
    QString name() const;
    QString folderPath() const;
    QString folderFilePath() const;
    QJsonObject toJsonObject() const;

private:
    QSharedDataPointer<FolderPrivate> d;
};

} // namespace Model
