#pragma once

#include <QJsonObject>
#include <QSharedDataPointer>
#include <QString>

namespace Model {

class Instructions;
class ActionPrivate;

// One close rule ("auto_close" item) or uninstall rule ("uninstall" item): an optional system
// condition and named text patterns, kept exactly as the document gives them.
class Action
{
public:
    enum Type { AutoCloseRule = 1, UninstallRule = 2 };

    // Pattern keys that the platform backend asks for.
    static const QString NamePattern;
    static const QString ExePattern;
    static const QString UninstallPattern;

    Action(const Instructions &instructions, const QJsonObject &json, Type type);
    Action(const Action &other);
    Action &operator=(const Action &other);
    ~Action();

    bool isNull() const;
    bool isApplicable() const;
    Type type() const;
    QString toString() const;
    QString pattern(const QString &key) const;

    static QString substitute(const QString &path);

private:
    QSharedDataPointer<ActionPrivate> d;
};

} // namespace Model
