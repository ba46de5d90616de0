#include "ui/starttextmeasure.h"

#include "ui/gui.h"

#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QImage>
#include <QLabel>
#include <QProcess>
#include <QScreen>
#include <QStyleFactory>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

const char MeasuringFlag[] = "--measure-start-text";

// Two bounds. The clock on the wall bounds the child as a whole: the program starts on Qt's
// offscreen platform in some 40 ms, in a few hundred on a loaded machine, and measures a real text
// in a few more; it is generous, as the window goes on answering meanwhile. The processor time
// the child may spend from the moment it is ready (it has read the text and loaded its fonts) to
// its answer bounds what the text costs: the child judges the text as the window does, lays it
// out at the label's narrowest and at its widest (each height for a width, as the label reckons
// it, lays the text out twice) and paints it once at each, as the window's label paints it: the
// whole text, whatever part of it shows. A paint of the window, or a relayout for a new width,
// is one of those steps, so each costs the window's thread less than the child's whole measure.
// Processor time, unlike the time on the wall, does not grow while a loaded machine gives the
// child no processor, so a real text is not dropped on a busy machine.
constexpr int WallLimitMs = 10000;
constexpr int WorkCpuLimitMs = 500;
// The child's own bounds beyond that, should the window not look in time: processor seconds in
// all, and address space (the child needs under 400 MB, an 8K canvas included).
constexpr rlim_t CpuSeconds = 5;
constexpr rlim_t AddressSpaceBytes = rlim_t(1) << 30;
// Taller than any real text at the start page's narrowest, far below the height at which Qt's
// layout stops ending (some 8.4 million pixels).
constexpr int MaxHeight = 100000;
// The answer is two numbers; the text read is at most the judge's length in UTF-8, after a short
// header.
constexpr int MaxAnswerBytes = 64;
constexpr qint64 MaxInputBytes = 256 * 1024;
constexpr int CachedVerdicts = 4;

QString &programForTesting()
{
    static QString path;
    return path;
}

int &wallLimitMs()
{
    static int limit = WallLimitMs;
    return limit;
}

int &workCpuLimitMs()
{
    static int limit = WorkCpuLimitMs;
    return limit;
}

// The child's first line: it has read the text and loaded its fonts.
const QByteArray ReadyLine = QByteArrayLiteral("ready\n");

// The room a screen may give a label, in logical pixels, and the device pixel ratios the child
// paints at: a header beyond them is no window's.
constexpr int MaxScreenSide = 16384;
constexpr qreal MaxRatio = 8;
constexpr int MaxCanvasSide = 8192;

// What the child needs to know of the label, one line each: its font, as pixels (the child's
// offscreen screen has another resolution than the window's), and its device pixel ratio with the
// room its screen gives it.
QByteArray describePage(const QLabel *label)
{
    QFont font = label->font();
    font.setPixelSize(QFontInfo(font).pixelSize());
    QSize room(1920, 1080);
    if (QScreen *screen = Gui::Utils::screenFor(label->window()))
        room = screen->availableGeometry().size();
    return font.toString().toUtf8() + '\n' + QByteArray::number(label->devicePixelRatioF()) + ' '
        + QByteArray::number(room.width()) + ' ' + QByteArray::number(room.height()) + '\n';
}

// A child that cannot outlive its bounds, nor the window that waits for it.
class MeasuringProcess : public QProcess
{
public:
    explicit MeasuringProcess(QObject *parent)
        : QProcess(parent)
        , parentId(::getpid())
    { }

protected:
    // Runs in the child between fork and exec: system calls only.
    void setupChildProcess() override
    {
        const rlimit cpu { CpuSeconds, CpuSeconds + 1 };
        ::setrlimit(RLIMIT_CPU, &cpu);
#ifndef __SANITIZE_ADDRESS__
        // The address sanitizer reserves terabytes of shadow memory up front.
        const rlimit memory { AddressSpaceBytes, AddressSpaceBytes };
        ::setrlimit(RLIMIT_AS, &memory);
#endif
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parentId)
            ::_exit(1);
    }

private:
    const pid_t parentId;
};

// The child says nothing but its answer.
void silentOutput(QtMsgType, const QMessageLogContext &, const QString &) { }

QByteArray readAllInput()
{
    QByteArray input;
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got == 0)
            return input;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return QByteArray();
        }
        input.append(buffer, int(got));
        if (input.size() > MaxInputBytes)
            return QByteArray();
    }
}

} // namespace

StartTextMeasure::StartTextMeasure(QObject *parent)
    : QObject(parent)
{ }

StartTextMeasure::~StartTextMeasure()
{
    // Every child still running (the one measuring, those killed and not yet reaped) ends with
    // the window: killed, and waited for, which reaps it.
    const auto processes = findChildren<QProcess *>(QString(), Qt::FindDirectChildrenOnly);
    for (QProcess *process : processes) {
        process->disconnect(this);
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
}

StartTextMeasure::Verdict StartTextMeasure::measure(const QString &text, const QLabel *label)
{
    for (const auto &verdict : qAsConst(verdicts)) {
        if (verdict.first == text) {
            stop();
            return verdict.second ? Fits : TooLarge;
        }
    }
    if (child && measured == text)
        return Pending;
    stop();
    start(text, describePage(label));
    return Pending;
}

void StartTextMeasure::cancel()
{
    stop();
}

void StartTextMeasure::start(const QString &text, const QByteArray &page)
{
    measured = text;
    answer.clear();
    auto *process = new MeasuringProcess(this);
    child = process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process->setProcessEnvironment(environment);
    process->setStandardErrorFile(QProcess::nullDevice());
    process->setReadChannel(QProcess::StandardOutput);

    connect(process, &QProcess::readyReadStandardOutput, this, [this, process] {
        if (process != child)
            return;
        answer += process->read(MaxAnswerBytes + 1 - answer.size());
        if (answer.size() > MaxAnswerBytes)
            finish(false);
    });
    connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            [this, process](int code, QProcess::ExitStatus how) {
                if (process != child)
                    return;
                answer += process->read(MaxAnswerBytes + 1 - answer.size());
                const QList<QByteArray> numbers = answer.startsWith(ReadyLine)
                    ? answer.mid(ReadyLine.size()).trimmed().split(' ')
                    : QList<QByteArray>();
                bool widthRead = false;
                bool heightRead = false;
                const int height = numbers.size() == 2 ? numbers.at(1).toInt(&heightRead) : 0;
                if (numbers.size() == 2)
                    numbers.at(0).toInt(&widthRead);
                finish(how == QProcess::NormalExit && code == 0 && widthRead && heightRead
                       && height >= 0 && height <= MaxHeight);
            });
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart && process == child)
            finish(false);
    });
    QTimer::singleShot(wallLimitMs(), process, [this, process] {
        if (process == child)
            finish(false);
    });

    // The running program itself, whatever became of the file it was started from: a package
    // manager or an update may have deleted it, or put another program in its place.
    const QString program
        = programForTesting().isEmpty() ? QStringLiteral("/proc/self/exe") : programForTesting();
    process->start(program,
                   { QString::fromLatin1(MeasuringFlag), QStringLiteral("-platform"),
                     QStringLiteral("offscreen") });
    process->write(QByteArray::number(workCpuLimitMs()) + '\n' + page + text.toUtf8());
    process->closeWriteChannel();
}

// Ends the child measuring now, without a verdict.
void StartTextMeasure::stop()
{
    QProcess *process = child;
    child = nullptr;
    measured.clear();
    answer.clear();
    if (!process)
        return;
    // Killed now and reaped when its end is reported; the window does not wait for it.
    if (process->state() == QProcess::NotRunning) {
        process->deleteLater();
        return;
    }
    connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), process,
            &QObject::deleteLater);
    process->kill();
}

void StartTextMeasure::finish(bool fits)
{
    const QString text = measured;
    stop();
    remember(text, fits);
    emit judged(text, fits);
}

void StartTextMeasure::remember(const QString &text, bool fits)
{
    verdicts.prepend(qMakePair(text, fits));
    while (verdicts.size() > CachedVerdicts)
        verdicts.removeLast();
}

qint64 StartTextMeasure::childProcessId() const
{
    return child ? child->processId() : 0;
}

void StartTextMeasure::setProgramForTesting(const QString &path)
{
    programForTesting() = path;
}

void StartTextMeasure::setTimeLimitsForTesting(int wallMs, int workCpuMs)
{
    wallLimitMs() = wallMs;
    workCpuLimitMs() = workCpuMs;
}

bool StartTextMeasure::isMeasuringMode(int argc, char **argv)
{
    return argc >= 2 && std::strcmp(argv[1], MeasuringFlag) == 0;
}

int StartTextMeasure::runMeasuringMode(int argc, char **argv)
{
    qInstallMessageHandler(silentOutput);
    // The text first: nothing of the toolkit runs before the whole of it is in. Before it, one a
    // line: the processor time, the label's font, its device pixel ratio and its screen's room.
    const QByteArray input = readAllInput();
    QList<QByteArray> header;
    int textStart = 0;
    for (int line = 0; line < 3; ++line) {
        const int end = input.indexOf('\n', textStart);
        if (end < 0)
            return 1;
        header << input.mid(textStart, end - textStart);
        textStart = end + 1;
    }
    bool limitRead = false;
    const int workCpuMs = header.at(0).toInt(&limitRead);
    const QList<QByteArray> room = header.at(2).split(' ');
    bool ratioRead = false;
    bool widthRead = false;
    bool heightRead = false;
    const qreal ratio = room.value(0).toDouble(&ratioRead);
    const int widest = room.value(1).toInt(&widthRead);
    const int tallest = room.value(2).toInt(&heightRead);
    if (!limitRead || workCpuMs <= 0 || room.size() != 3 || !ratioRead || !widthRead || !heightRead
        || !(ratio >= 1 && ratio <= MaxRatio) || widest <= 0 || widest > MaxScreenSide
        || tallest <= 0 || tallest > MaxScreenSide)
        return 1;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("fusion")));
    QFont font;
    if (!font.fromString(QString::fromUtf8(header.at(1))))
        return 1;
    const QString text = QString::fromUtf8(input.mid(textStart));

    // The start page's label, as the dialog sets it up, with its fonts loaded.
    QLabel label;
    label.setFont(font);
    label.setWordWrap(true);
    label.ensurePolished();
    QMargins margins = label.contentsMargins();
    margins.setBottom(10);
    label.setContentsMargins(margins);
    label.setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QFile monospace(QStringLiteral(":/fonts/DroidSansMono.ttf"));
    if (monospace.open(QIODevice::ReadOnly))
        QFontDatabase::addApplicationFontFromData(monospace.readAll());
    label.setText(QStringLiteral("Marrowgleam"));
    label.minimumSizeHint();
    // What the window paints on: at most its screen, at its device pixel ratio. The label paints
    // its whole text whatever part of it shows, so a canvas no larger than an 8K screen costs the
    // paint as much as a larger one would.
    const QSize pixels = QSize(widest, tallest) * ratio;
    QImage canvas(pixels.boundedTo(QSize(MaxCanvasSide, MaxCanvasSide)),
                  QImage::Format_ARGB32_Premultiplied);
    if (canvas.isNull())
        return 1;
    canvas.setDevicePixelRatio(ratio);
    // Its memory is the child's own before the text's time runs, as the window's screen is.
    canvas.fill(Qt::white);
    std::fputs(ReadyLine.constData(), stdout);
    std::fflush(stdout);

    // From here on the text alone costs processor time; past the limit the timer's signal ends
    // the process, whichever of its threads runs.
    std::signal(SIGPROF, SIG_DFL);
    sigset_t profiling;
    sigemptyset(&profiling);
    sigaddset(&profiling, SIGPROF);
    pthread_sigmask(SIG_UNBLOCK, &profiling, nullptr);
    itimerval limit {};
    limit.it_value.tv_sec = workCpuMs / 1000;
    limit.it_value.tv_usec = (workCpuMs % 1000) * 1000;
    if (::setitimer(ITIMER_PROF, &limit, nullptr) != 0)
        return 1;

    // Judged first as the window judges it, so the label here opens nothing a text names, and
    // shown with the pictures the window gives it.
    Gui::Utils::showRichText(&label, Gui::Utils::richTextToShow(text), ratio);
    // Its size hints lay the text out at its own guess, on one line and at the narrowest, where
    // every word has a line of its own: the tallest layout the window makes. Then it is laid out
    // and painted as the window does, at its narrowest and at its widest.
    const int narrowest = label.minimumSizeHint().width();
    int narrowestHeight = 0;
    for (const int width : { narrowest, qMax(narrowest, widest) }) {
        int height = label.heightForWidth(width);
        height = height >= 0 ? height : label.sizeHint().height();
        if (width == narrowest)
            narrowestHeight = height;
        label.resize(width, height);
        label.render(&canvas, QPoint(), QRegion(0, 0, width, tallest));
    }
    std::printf("%d %d\n", narrowest, narrowestHeight);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
