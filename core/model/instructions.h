#pragma once

#include "installermode.h"
#include "model/action.h"
#include "model/elevationcondition.h"
#include "model/folder.h"
#include "model/remotefile.h"
#include "model/semanticversion.h"
#include "model/shortcut.h"

#include <QJsonObject>
#include <QList>
#include <QSharedDataPointer>
#include <QString>
#include <QStringList>

namespace Model {

class InstructionsPrivate;

// One setup JSON or one uninstall JSON ("package.json" of a version folder), read against the
// base folder that holds the version folders. Reading never fails: a document that does not
// describe a usable product is only recognised through isValid().
class Instructions
{
public:
    Instructions();
    Instructions(const QString &baseFolderPath, const QJsonObject &json);
    Instructions(const Instructions &other);
    Instructions &operator=(const Instructions &other);
    ~Instructions();

    bool isValid(Installer::Mode mode) const;
    QString installText() const;
    RemoteFile suitableInstallerFile() const;
    RemoteFile suitableProductFile() const;
    SemanticVersion appVersion() const;
    QString appFolderPath() const;
    QString autoStart() const;
    QList<ElevationCondition> elevationConditions() const;
    QList<Action> autoClose() const;
    QList<Action> uninstalls() const;
    QList<Folder> folders() const;
    QList<Shortcut> shortcuts() const;

    // The uninstall JSON of this installation, without the "uid" that the engine adds.
    QJsonObject toUninstallJson() const;

    // Path variables resolved; empty (no element) when an unknown variable is left.
    QString substitute(const QString &text) const;
    QStringList substituteAndExpand(const QString &text) const;

    static RemoteFile findSuitableFile(const QList<RemoteFile> &files);

private:
    bool substitute0(const QString &text, QString *result) const;

    QSharedDataPointer<InstructionsPrivate> d;
};

} // namespace Model
