#pragma once

#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>

class QLabel;
class QProcess;

// Lays a start text from outside out and paints it in a short-lived child of the program before
// the window takes it. Qt's rich-text parser and layout have no deadline (style sheets whose
// selectors meet deeply nested elements, layouts tall enough to overflow Qt's fixed-point sums
// never end), and a layout that does not end cannot be stopped inside the process. The child runs
// the program's own running file in a mode that does nothing else: it reads the text, lays it out
// and paints it as the start page does, at its narrowest and at its widest, answers the size and
// exits. A child that is late, spends too much processor time on the text, fails or finds the
// text taller than any real one is ended and reaped, and the text is not shown. The window's
// thread never waits for it.
class StartTextMeasure : public QObject
{
    Q_OBJECT

public:
    enum Verdict { Fits, TooLarge, Pending };

    explicit StartTextMeasure(QObject *parent = nullptr);
    ~StartTextMeasure() override;

    // The verdict on a text judged before; otherwise Pending, and judged() follows once the child
    // has answered. A text that arrives while another is measured takes its place.
    // The child lays the text out as the label would: in its font, at its device pixel ratio,
    // as narrow as the label can be and as wide as its screen.
    Verdict measure(const QString &text, const QLabel *label);
    // Drops the measurement under way, if any: a text of the program's own replaced it.
    void cancel();

    // The argument that starts the program in measuring mode; main checks it before anything
    // else.
    static bool isMeasuringMode(int argc, char **argv);
    // The measuring mode: the text on standard input, the size on standard output.
    static int runMeasuringMode(int argc, char **argv);

    // In-process tests run a test program, not the installer: they name the built installer and
    // may give a slower build more time than the program allows itself (on the wall for the
    // child as a whole, and processor time for its layout of the text).
    static void setProgramForTesting(const QString &path);
    static void setTimeLimitsForTesting(int wallMs, int workCpuMs);
    // The process id of the child measuring now; 0 when none runs.
    qint64 childProcessId() const;

signals:
    void judged(const QString &text, bool fits);

private:
    void start(const QString &text, const QByteArray &page);
    void stop();
    void finish(bool fits);
    void remember(const QString &text, bool fits);

    QPointer<QProcess> child;
    QString measured;
    QByteArray answer;
    // The last verdicts, newest first.
    QList<QPair<QString, bool>> verdicts;
};
