/*
 * Keeps one close or uninstall rule in implicitly shared data: the compact JSON text, an optional
 * system condition taken from "os", and the text patterns with lower-cased keys. isApplicable
 * accepts a rule that is not null and whose condition is absent or matches this system. substitute
 * expands a leading "~" to the home folder.
 */
#include "model/action.h"

#include "model/systemcondition.h"

#include <QHash>
#include <QJsonDocument>
#include <QJsonValue>
#include <QSharedData>
#include <QStandardPaths>
#include <QStringList>

namespace Model {

const QString Action::NamePattern = QStringLiteral("name");
const QString Action::ExePattern = QStringLiteral("exe");
const QString Action::UninstallPattern = QStringLiteral("uninstall");

class ActionPrivate : public QSharedData
{
public:
    bool isNull = true;
    QString jsonText;
    SystemCondition systemCondition;
    Action::Type type = Action::AutoCloseRule;
    QHash<QString, QString> patterns;
};

Action::Action(const Instructions &instructions, const QJsonObject &json, Type type)
    : d(new ActionPrivate)
{
    // Rule values are matched against processes and folders as written; path variables are not
    // resolved here, so the instructions are not consulted.
    Q_UNUSED(instructions)
    d->jsonText = QString::fromUtf8(QJsonDocument(json).toJson(QJsonDocument::Compact));
    // A missing or empty "os" leaves the condition null, and isApplicable treats that as fitting
    // every system.
    const QString os = json.value(QLatin1String("os")).toString();
    if (!os.isEmpty())
        d->systemCondition = SystemCondition(os);
    d->type = type;
    const QJsonValue patterns = json.value(QLatin1String("patterns"));
    if (patterns.isObject()) {
        // keys() is sorted, so of two keys that differ only in case the later one wins.
        const QJsonObject object = patterns.toObject();
        const QStringList keys = object.keys();
        for (const QString &key : keys)
            d->patterns.insert(key.toLower(), object.value(key).toString());
    }
    d->isNull = false;
}

Action::Action(const Action &other) = default;
Action &Action::operator=(const Action &other) = default;
Action::~Action() = default;

bool Action::isNull() const
{
    return d->isNull;
}

bool Action::isApplicable() const
{
    return !d->isNull && (d->systemCondition.isNull() || d->systemCondition.matches());
}

Action::Type Action::type() const
{
    return d->type;
}

QString Action::toString() const
{
    return d->jsonText;
}

QString Action::pattern(const QString &key) const
{
    return d->patterns.value(key);
}

QString Action::substitute(const QString &path)
{
    // Only a leading "~" is expanded: "~/Apps" becomes the home folder followed by "/Apps", and
    // "~user" becomes the home folder followed by "user".
    if (!path.startsWith(QLatin1Char('~')))
        return path;
    return QStandardPaths::writableLocation(QStandardPaths::HomeLocation) + path.mid(1);
}

} // namespace Model
