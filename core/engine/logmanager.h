#pragma once

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QSharedDataPointer>
#include <QString>

class LogLinePrivate;
class LogManagerPrivate;

// One time-stamped line of the run's log. The locale that is the default when the line is made
// travels with it, so the timestamp is later written in the language the user saw at that time.
class LogLine
{
public:
    LogLine();
    LogLine(const QDateTime &timestamp, const QString &text);
    LogLine(const LogLine &other);
    LogLine &operator=(const LogLine &other);
    ~LogLine();

    QDateTime timestamp() const;
    QString text() const;

    // "<long date and time>: <text>", the date written by the line's own locale.
    QString toPlainText() const;
    // Each line's text in order, joined with "\r\n" (no line break after the last line).
    static QString toPlainText(const QList<LogLine> &lines);

private:
    QSharedDataPointer<LogLinePrivate> d;
};

Q_DECLARE_METATYPE(LogLine)

// The in-memory log of one run. Lines may come from any thread; they are moved into the
// history on the thread that created the log (the GUI thread) when its event loop next runs,
// so a writer never waits for that thread.
class LogManager : public QObject
{
    Q_OBJECT

public:
    enum Level { Debug = 0, Info = 1, Warning = 2, Error = 3 };

    explicit LogManager(QObject *parent);
    ~LogManager() override;

    // Any thread.
    void addLineWithTimestamp(const QString &text);
    // The log's own thread only.
    QList<LogLine> lines() const;

signals:
    void lineAdded(const LogLine &line);

private:
    friend class LogManagerPrivate;
    LogManagerPrivate *const d;
};
