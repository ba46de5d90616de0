/*
 * String tests on names and paths: matching a name against a pattern with a star at its start, end
 * or both, and checking that an absolute path has no ".." part or that a name names exactly one
 * entry of its folder.
 */
#include "utils/pathutils.h"

#include <QDir>
#include <QStringList>

bool PathUtils::matchesWildCard(const QString &text, const QString &pattern)
{
    const QChar star(QLatin1Char('*'));
    const bool leading = pattern.startsWith(star);
    const bool trailing = pattern.endsWith(star);
    const int length = pattern.size();

    // Stars on both sides need something between them: "*foo*" tests whether the text contains
    // "foo", while "**" falls through to the leading case and matches any text ending in "*".
    if (leading && trailing && length > 2)
        return text.contains(pattern.mid(1, length - 2), Qt::CaseInsensitive);
    if (leading && length > 1)
        return text.endsWith(pattern.mid(1), Qt::CaseInsensitive);
    if (trailing && length > 1)
        return text.startsWith(pattern.left(length - 1), Qt::CaseInsensitive);
    return text.toLower() == pattern.toLower();
}

QString PathUtils::wrapName(const QString &name)
{
    return name;
}

bool PathUtils::isPlainAbsolutePath(const QString &path)
{
    // Parts are compared whole, so "..." or "a..b" pass; "." parts and doubled slashes pass too.
    return QDir::isAbsolutePath(path)
        && !path.split(QLatin1Char('/')).contains(QLatin1String(".."));
}

bool PathUtils::isPlainFileName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}
