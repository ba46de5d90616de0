/*
 * Reads the installer instruction JSON into one shared value: the install text, the installer and
 * product files, the version folder, and lists of elevation conditions, close and uninstall rules,
 * folders and shortcuts. Each item resolves its path variables through this object's own
 * substitute, which reads exeName and appFolderPath as they stand at that moment. So the
 * constructor has to set those two before it builds any item. Validity is decided once per mode at
 * the end. toUninstallJson writes back only what uninstallation reads.
 */
#include "model/instructions.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QLocale>
#include <QRegularExpression>
#include <QSharedData>
#include <QStandardPaths>

namespace Model {

class InstructionsPrivate : public QSharedData
{
public:
    bool validForInstall = false;
    bool validForUninstall = false;
    QString installText;
    QList<RemoteFile> installerFiles;
    QList<RemoteFile> productFiles;
    RemoteFile suitableInstallerFile;
    RemoteFile suitableProductFile;
    QString baseFolderPath;
    QString appName;
    SemanticVersion appVersion;
    QString appFolderPath;
    QList<ElevationCondition> elevationConditions;
    QList<Action> autoClose;
    QList<Action> uninstalls;
    QList<Folder> folders;
    QList<Shortcut> shortcuts;
    // Either exe_base_name with ".sh" appended or, when that is absent, exe_name, which is read
    // only after all items are built.
    QString exeName;
    QString autoStart;
};

namespace {

// An array item that is not an object reads as an empty one.
QJsonObject itemObject(const QJsonValue &item)
{
    return item.toObject();
}

// Any other value than an array counts as absent.
QJsonArray arrayValue(const QJsonObject &json, const char *key)
{
    return json.value(QLatin1String(key)).toArray();
}

QString chooseInstallText(const QJsonObject &texts)
{
    // Example: the system locale "de_DE" looks up "de". An entry that is missing, not a string or
    // empty falls back to "en", and a missing "en" gives an empty text.
    const QString language = QLocale::system().name().left(2);
    const QJsonValue local = texts.value(language);
    if (local.isString() && !local.toString().isEmpty())
        return local.toString();
    return texts.value(QLatin1String("en")).toString();
}

} // namespace

Instructions::Instructions()
    : d(new InstructionsPrivate)
{ }

Instructions::Instructions(const QString &baseFolderPath, const QJsonObject &json)
    : d(new InstructionsPrivate)
{
    // The order matters: values with path variables see the executable name and the version
    // folder as they stand when the value is read.
    const QString exeBaseName = json.value(QLatin1String("exe_base_name")).toString();
    // Set before the items are built, so "%APP_EXE_NAME%" in them resolves to this name; "tool"
    // becomes "tool.sh".
    if (!exeBaseName.isEmpty())
        d->exeName = exeBaseName + QLatin1String(".sh");
    d->baseFolderPath = baseFolderPath;
    d->appName = json.value(QLatin1String("app_name")).toString();
    d->appVersion = SemanticVersion(json.value(QLatin1String("app_version")).toString(), true);

    const QJsonValue installTexts = json.value(QLatin1String("install_texts"));
    if (installTexts.isObject())
        d->installText = chooseInstallText(installTexts.toObject());

    const SemanticVersion installerDefaultVersion(0, 0, 0);
    const QJsonArray installerFiles = arrayValue(json, "installer_files");
    for (const QJsonValue &item : installerFiles)
        d->installerFiles.append(RemoteFile(itemObject(item), installerDefaultVersion));
    const QJsonArray productFiles = arrayValue(json, "product_files");
    for (const QJsonValue &item : productFiles)
        d->productFiles.append(RemoteFile(itemObject(item), d->appVersion));

    // The first file whose system condition matches is chosen, so the order of files in the JSON
    // sets their priority.
    d->suitableInstallerFile = findSuitableFile(d->installerFiles);
    d->suitableProductFile = findSuitableFile(d->productFiles);
    // A matching product file's version replaces app_version before the version folder path is
    // built from it.
    if (!d->suitableProductFile.isNull())
        d->appVersion = d->suitableProductFile.version();
    // Example: the base "/opt/tool" and a version printed as "1.2.3" give "/opt/tool/1.2.3"; every
    // "%PATH_APP%" below resolves to this path.
    d->appFolderPath = d->baseFolderPath + QLatin1Char('/') + d->appVersion.toString();

    // An unknown variable in "auto_start" leaves autoStart empty.
    d->autoStart = substitute(json.value(QLatin1String("auto_start")).toString());

    const QJsonArray elevationConditions = arrayValue(json, "elevation_conditions");
    for (const QJsonValue &item : elevationConditions) {
        const ElevationCondition condition(*this, itemObject(item));
        // A condition whose pattern gave no folder and name pair is dropped.
        if (condition.isValid())
            d->elevationConditions.append(condition);
    }
    const QJsonArray autoClose = arrayValue(json, "auto_close");
    for (const QJsonValue &item : autoClose) {
        const Action rule(*this, itemObject(item), Action::AutoCloseRule);
        // Rules meant for another system are dropped here, so the lists returned later hold only
        // rules that apply.
        if (!rule.isNull() && rule.isApplicable())
            d->autoClose.append(rule);
    }
    const QJsonArray uninstalls = arrayValue(json, "uninstall");
    for (const QJsonValue &item : uninstalls) {
        const Action rule(*this, itemObject(item), Action::UninstallRule);
        if (rule.isApplicable())
            d->uninstalls.append(rule);
    }
    const QJsonArray folders = arrayValue(json, "folders");
    for (const QJsonValue &item : folders) {
        const Folder folder(*this, itemObject(item));
        // Folders with no name, or with a parent path that could not be resolved, are skipped.
        if (!folder.isNull())
            d->folders.append(folder);
    }
    const QJsonArray shortcuts = arrayValue(json, "shortcuts");
    for (const QJsonValue &item : shortcuts) {
        const Shortcut shortcut(*this, itemObject(item));
        if (!shortcut.isNull() && shortcut.isApplicable())
            d->shortcuts.append(shortcut);
    }

    // Read last, so "%APP_EXE_NAME%" above never stands for it.
    if (d->exeName.isEmpty())
        d->exeName = json.value(QLatin1String("exe_name")).toString();

    // Example: JSON without a matching product file is invalid for Install and Update, but it is
    // still valid for Uninstall when the executable name and the version are set.
    d->validForInstall = !d->exeName.isEmpty() && !d->appName.isEmpty() && !d->appVersion.isEmpty()
        && !d->suitableProductFile.isNull();
    d->validForUninstall = !d->exeName.isEmpty() && !d->appVersion.isEmpty();
}

Instructions::Instructions(const Instructions &other) = default;
Instructions &Instructions::operator=(const Instructions &other) = default;
Instructions::~Instructions() = default;

bool Instructions::isValid(Installer::Mode mode) const
{
    // Every mode other than Uninstall, Update included, uses the install check.
    return mode == Installer::Uninstall ? d->validForUninstall : d->validForInstall;
}

QString Instructions::installText() const
{
    return d->installText;
}

RemoteFile Instructions::suitableInstallerFile() const
{
    return d->suitableInstallerFile;
}

RemoteFile Instructions::suitableProductFile() const
{
    return d->suitableProductFile;
}

SemanticVersion Instructions::appVersion() const
{
    return d->appVersion;
}

QString Instructions::appFolderPath() const
{
    return d->appFolderPath;
}

QString Instructions::autoStart() const
{
    return d->autoStart;
}

QList<ElevationCondition> Instructions::elevationConditions() const
{
    return d->elevationConditions;
}

QList<Action> Instructions::autoClose() const
{
    return d->autoClose;
}

QList<Action> Instructions::uninstalls() const
{
    return d->uninstalls;
}

QList<Folder> Instructions::folders() const
{
    return d->folders;
}

QList<Shortcut> Instructions::shortcuts() const
{
    return d->shortcuts;
}

QJsonObject Instructions::toUninstallJson() const
{
    // Shortcuts are written back whole, as their original JSON items.
    QJsonArray shortcuts;
    for (const Shortcut &shortcut : qAsConst(d->shortcuts))
        shortcuts.append(shortcut.toJsonObject());
    // Only the folders that uninstallation may remove are remembered.
    QJsonArray folders;
    for (const Folder &folder : qAsConst(d->folders)) {
        if (folder.isRemoveOnUninstall())
            folders.append(folder.toJsonObject());
    }
    QJsonObject json;
    json.insert(QStringLiteral("exe_name"), d->exeName);
    json.insert(QStringLiteral("app_name"), d->appName);
    // This is the version after any suitable product file has replaced app_version.
    json.insert(QStringLiteral("app_version"), d->appVersion.toString());
    json.insert(QStringLiteral("shortcuts"), shortcuts);
    json.insert(QStringLiteral("folders"), folders);
    return json;
}

QString Instructions::substitute(const QString &text) const
{
    QString result;
    // A text with an unknown variable gives an empty string, never a partly substituted one.
    return substitute0(text, &result) ? result : QString();
}

QStringList Instructions::substituteAndExpand(const QString &text) const
{
    QString result;
    // Gives at most one path: the substituted text, or an empty list when an unknown variable is
    // found.
    return substitute0(text, &result) ? QStringList(result) : QStringList();
}

bool Instructions::substitute0(const QString &text, QString *result) const
{
    QString value = text;
    // Only "%APP_EXE_NAME%" must match case exactly; the path variables accept any case, so
    // "%path_app%" is replaced too.
    value.replace(QLatin1String("%APP_EXE_NAME%"), d->exeName, Qt::CaseSensitive);
    value.replace(QLatin1String("%PATH_APP%"), d->appFolderPath, Qt::CaseInsensitive);
    value.replace(QLatin1String("%PATH_DESKTOP%"),
                  QStandardPaths::writableLocation(QStandardPaths::DesktopLocation),
                  Qt::CaseInsensitive);
    value.replace(QLatin1String("%PATH_DOWNLOADS%"),
                  QStandardPaths::writableLocation(QStandardPaths::DownloadLocation),
                  Qt::CaseInsensitive);
    // Any "%NAME%" that is left, made of letters, digits, '-' or '_', makes the whole text fail,
    // so "%PATH_HOME%/x" fails. A lone '%' as in "50%" passes.
    if (value.contains(QLatin1Char('%'))) {
        // A variable this installer does not know would leave a path that means something else.
        static const QRegularExpression unknownVariable(QStringLiteral("%[A-Za-z0-9\\-_]+%"));
        if (unknownVariable.match(value).hasMatch())
            return false;
    }
    *result = value;
    return true;
}

RemoteFile Instructions::findSuitableFile(const QList<RemoteFile> &files)
{
    for (const RemoteFile &file : files) {
        // An empty list, or a list where no condition matches, gives a null RemoteFile.
        if (file.systemCondition().matches())
            return file;
    }
    return RemoteFile();
}

} // namespace Model
