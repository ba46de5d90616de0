#pragma once

#include <QSharedDataPointer>
#include <QString>
#include <QStringList>

class LinuxDesktopEntryPrivate;

// One freedesktop desktop entry (a ".desktop" launcher) and its text.
class LinuxDesktopEntry
{
public:
    LinuxDesktopEntry();
    LinuxDesktopEntry(const LinuxDesktopEntry &other);
    LinuxDesktopEntry &operator=(const LinuxDesktopEntry &other);
    ~LinuxDesktopEntry();

    void setType(const QString &type);
    void setName(const QString &name);
    // The command line without its field code, as commandLine() composes it.
    void setExec(const QString &exec);
    void setIconFilePath(const QString &iconFilePath);

    // The entry's text: one key per line, every value on its own line whatever it holds.
    QString toString() const;

    // One argument of an Exec command line: "%" doubled, and the whole argument in double quotes
    // with '"', '`', '$' and '\' escaped when it holds a character a shell would treat specially.
    static QString execArgument(const QString &argument);

    // A program and its arguments as an Exec command line, each quoted with execArgument(). A
    // program whose path holds "%" is started through "sh -c", which launchers find on the
    // search path.
    static QString commandLine(const QStringList &arguments);

    // What an entry's text leads to: the words of its Exec command line with quotes, escapes
    // and field codes undone, then its Icon value; read from the "Desktop Entry" group only.
    static QStringList referencedPaths(const QString &text);

private:
    QSharedDataPointer<LinuxDesktopEntryPrivate> d;
};
