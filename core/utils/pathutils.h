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

    // A path that leads to the same place whatever the working folder and that stays where it
    // says: absolute, and without a ".." part.
    static bool isPlainAbsolutePath(const QString &path);
    // A name that stays one entry of its folder: not empty, not "." or "..", without "/" or NUL.
    static bool isPlainFileName(const QString &name);

private:
    PathUtils() = delete;
};
