#pragma once

#include <QString>

class PathUtils
{
public:
    // Case-insensitive match of a name against a pattern with "*" at its start and/or end.
    // A star anywhere else is an ordinary character; "*" alone matches only "*".
    static bool matchesWildCard(const QString &text, const QString &pattern);

    // Shortcut names are used as they are on this platform.
    static QString wrapName(const QString &name);

private:
    PathUtils() = delete;
};
