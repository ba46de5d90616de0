#include "ui/abstractdialog.h"

#include "engine/coremanager.h"
#include "engine/installerconstants.h"
#include "engine/installermanager.h"
#include "engine/logmanager.h"
#include "ui/alertwidget.h"
#include "ui/gui.h"
#include "ui/linklabel.h"
#include "ui/starttextmeasure.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <QVBoxLayout>

namespace {

QString &supportEmail()
{
    static QString address = QString::fromUtf8(Installer::SupportEmail);
    return address;
}

// A page stack that is as large as its current page: the stacked widget would otherwise size
// itself to the largest page, hidden ones included, and the dialog could never shrink to the page
// it shows.
class PageStack : public QStackedWidget
{
public:
    explicit PageStack(QWidget *parent)
        : QStackedWidget(parent)
    {
        connect(this, &QStackedWidget::currentChanged, this, &QWidget::updateGeometry);
    }

    QSize sizeHint() const override
    {
        return currentWidget() ? currentWidget()->sizeHint() : QStackedWidget::sizeHint();
    }
    QSize minimumSizeHint() const override
    {
        return currentWidget() ? currentWidget()->minimumSizeHint()
                               : QStackedWidget::minimumSizeHint();
    }
    bool hasHeightForWidth() const override
    {
        return currentWidget() && currentWidget()->hasHeightForWidth();
    }
    int heightForWidth(int width) const override
    {
        return currentWidget() ? currentWidget()->heightForWidth(width) : -1;
    }
};

// A page of the page stack. The stack's own layout takes the tallest height any page needs for a
// width, hidden pages included, and the window would keep the height of a long start text on
// every later page; a hidden page asks for none.
class Page : public QWidget
{
public:
    int heightForWidth(int width) const override
    {
        return isHidden() ? -1 : QWidget::heightForWidth(width);
    }
};

// Lays out the whole window now, innermost layouts first. A changed text otherwise reaches the
// window one level per posted layout request (label, page, page stack, dialog), and a size hint
// read in between, as it is once the window is on screen, still describes the old content.
void settleLayouts(QWidget *widget)
{
    const auto children = widget->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
    for (QWidget *child : children) {
        if (!child->isWindow())
            settleLayouts(child);
    }
    if (QLayout *layout = widget->layout()) {
        layout->invalidate();
        layout->activate();
    } else {
        widget->updateGeometry();
    }
}

} // namespace

// The frameless scroll area of a page's texts (the start text; the message and links of the alert
// page). While the window fits on its screen the area is exactly as tall as its wrapped texts at
// the width it gets, so the window's size carries them whole. Once the window has reached the
// screen's height the area gives way and scrolls, so the logo, the information strip and the
// buttons keep their room.
class TextArea : public QScrollArea
{
public:
    explicit TextArea(QWidget *label)
    {
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setWidgetResizable(true);
        setWidget(label);
        // The dialog paints itself white; the area and the label let that show through.
        label->setAutoFillBackground(false);
        viewport()->setAutoFillBackground(false);
        // A text that fits must not take the keyboard focus from the buttons; the wheel and the
        // scroll bar scroll it (links inside still take the focus themselves).
        setFocusPolicy(Qt::NoFocus);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    }

    void setScrolling(bool on)
    {
        if (scrolling == on)
            return;
        scrolling = on;
        // Switched with the mode rather than left to the area: a bar shown while the window was
        // still growing would narrow the text, which then asks for more lines and keeps the bar.
        setVerticalScrollBarPolicy(on ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
        updateGeometry();
    }

    QSize sizeHint() const override
    {
        const QSize label = widget()->sizeHint();
        if (!scrolling)
            return label;
        // As tall as the text can get, so the area takes all the height the window has left.
        return QSize(
            label.width(),
            qMax(label.height(), widget()->heightForWidth(widget()->minimumSizeHint().width())));
    }
    QSize minimumSizeHint() const override
    {
        return QSize(widget()->minimumSizeHint().width(), QScrollArea::minimumSizeHint().height());
    }
    bool hasHeightForWidth() const override { return !scrolling; }
    int heightForWidth(int width) const override
    {
        // A content without wrapped text has no height for a width; its hint's height holds.
        const int height = widget()->heightForWidth(width);
        return height >= 0 ? height : widget()->sizeHint().height();
    }

private:
    bool scrolling = false;
};

// The status line under the progress bar. It wraps between words like any label, and a word wider
// than the line (a long file name without a place to break) is cut in the middle with an ellipsis
// to the line's width: such a line never asks the window for more width. The whole text is the
// tool tip.
class StatusLabel : public QLabel
{
public:
    StatusLabel()
    {
        setWordWrap(true);
        setTextFormat(Qt::PlainText);
    }

    void setStatus(const QString &status)
    {
        whole = status;
        setToolTip(status);
        showFitted();
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QLabel::resizeEvent(event);
        showFitted();
    }

private:
    void showFitted()
    {
        const int width = contentsRect().width();
        QString shown = whole;
        // Before the first layout the label has no width of its own yet.
        if (width > 0) {
            const QFontMetrics metrics = fontMetrics();
            QStringList words = whole.split(QLatin1Char(' '));
            for (QString &word : words) {
                if (metrics.horizontalAdvance(word) > width)
                    word = metrics.elidedText(word, Qt::ElideMiddle, width);
            }
            shown = words.join(QLatin1Char(' '));
        }
        if (shown != text())
            setText(shown);
    }

    QString whole;
};

AbstractDialog::AbstractDialog(CoreManager *core)
    : QDialog(nullptr)
    , core(core)
    , installer(core->installer())
{ }

AbstractDialog::~AbstractDialog() = default;

void AbstractDialog::setupUi()
{
    auto *logoLabel = new QLabel(this);
    QPalette logoPalette = logoLabel->palette();
    logoPalette.setColor(QPalette::Window, Qt::white);
    logoLabel->setPalette(logoPalette);
    logoLabel->setBackgroundRole(QPalette::Window);
    logoLabel->setAutoFillBackground(true);
    logoLabel->setAlignment(Qt::AlignCenter);
    logoLabel->setPixmap(Gui::Utils::svgPixmapFor(QStringLiteral(":/svg/logo.svg"), 250, 0));
    // Polished first: polishing a label later would reset the margins set here.
    logoLabel->ensurePolished();
    logoLabel->setContentsMargins(20, 20, 20, 20);
    logoLabel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    logoLabel->setObjectName(QStringLiteral("logoLabel"));

    infoAlert = new AlertWidget(AlertWidget::Info, AlertWidget::Plain, this);
    infoAlert->setCustomLinkHandling(true);
    infoAlert->setBorder(0, 0, 0, 1);
    infoAlert->hide();
    infoAlert->setObjectName(QStringLiteral("infoAlert"));
    connect(infoAlert, &AlertWidget::linkActivated, this, &AbstractDialog::onInfoLinkClick);

    startTextMeasure = new StartTextMeasure(this);
    connect(startTextMeasure, &StartTextMeasure::judged, this, &AbstractDialog::startTextJudged);

    stack = new PageStack(this);
    stack->setObjectName(QStringLiteral("stack"));
    buildStartPage();
    buildAlertPage();
    buildProgressPage();
    stack->setCurrentWidget(startPanel);
    previousWidget = startPanel;

    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(infoAlert);
    layout->addWidget(logoLabel, 0, Qt::AlignCenter);
    layout->addWidget(stack);
    layout->addStretch();

    connect(installer, &InstallerManager::error, this, &AbstractDialog::onEngineError);
    connect(installer, &InstallerManager::progressed, this, &AbstractDialog::setProgress);
    connect(installer, &InstallerManager::statusMessage, this, &AbstractDialog::setStatusMessage);
    connect(installer, &InstallerManager::closeRequested, this, [this](bool finished) {
        QTimer::singleShot(finished ? 1500 : 0, this, [this] { close(); });
    });

    setWindowIcon(QIcon(QStringLiteral(":/svg/icon.svg")));
    QString title = QString::fromUtf8(Installer::Name) + QLatin1Char(' ')
        + QString::fromUtf8(Installer::Version);
    if (core->isBeta())
        title += QStringLiteral(" (Beta)");
    setWindowTitle(title);

    addToLayout(layout);
    translateUi();
    setMinimumSize(400, 275);
}

void AbstractDialog::buildStartPage()
{
    startLabel = new QLabel;
    startLabel->setWordWrap(true);
    startLabel->ensurePolished();
    startLabel->setObjectName(QStringLiteral("startLabel"));
    QMargins margins = startLabel->contentsMargins();
    margins.setBottom(10);
    startLabel->setContentsMargins(margins);
    // Top: a label taller than its text (a scrolled one at the end) keeps the text at its top.
    startLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    startArea = new TextArea(startLabel);
    startArea->setObjectName(QStringLiteral("startArea"));

    startPanel = new Page;
    startPanel->setObjectName(QStringLiteral("startPanel"));
    auto *layout = new QVBoxLayout(startPanel);
    layout->addWidget(startArea);
    layout->addStretch();
    stack->addWidget(startPanel);
}

void AbstractDialog::buildAlertPage()
{
    alert = new AlertWidget(AlertWidget::Error, AlertWidget::Rounded, this);
    alert->hide();
    alert->setObjectName(QStringLiteral("alert"));

    retryLabel = new LinkLabel;
    supportLabel = new LinkLabel;
    actionsWidget = new QWidget;
    auto *actionsLayout = new QHBoxLayout(actionsWidget);
    actionsLayout->addStretch();
    actionsLayout->addWidget(retryLabel);
    actionsLayout->addWidget(supportLabel);
    actionsWidget->hide();
    actionsWidget->setObjectName(QStringLiteral("actionsWidget"));
    retryLabel->setObjectName(QStringLiteral("retryLabel"));
    supportLabel->setObjectName(QStringLiteral("supportLabel"));
    connect(retryLabel, &QLabel::linkActivated, this, &AbstractDialog::retry);
    connect(supportLabel, &QLabel::linkActivated, this, &AbstractDialog::supportRequested);

    // The message and its links scroll together once a long message meets a short screen.
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("alertContent"));
    auto *contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->addWidget(alert);
    contentLayout->addWidget(actionsWidget);
    alertArea = new TextArea(content);
    alertArea->setObjectName(QStringLiteral("alertArea"));

    alertPanel = new Page;
    alertPanel->setObjectName(QStringLiteral("alertPanel"));
    auto *layout = new QVBoxLayout(alertPanel);
    layout->addWidget(alertArea);
    layout->addStretch();
    stack->addWidget(alertPanel);
}

void AbstractDialog::buildProgressPage()
{
    progressBar = new QProgressBar;
    progressBar->setValue(50);
    progressBar->setMaximum(100);
    // Wrapped like the start text, so a long line (a byte count in German or English, a file
    // name) asks the window for more lines rather than running off its edge.
    statusLabel = new StatusLabel;
    progressBar->setObjectName(QStringLiteral("progressBar"));
    statusLabel->setObjectName(QStringLiteral("statusLabel"));

    progressPanel = new Page;
    progressPanel->setObjectName(QStringLiteral("progressPanel"));
    auto *layout = new QVBoxLayout(progressPanel);
    layout->addWidget(progressBar);
    layout->addWidget(statusLabel);
    layout->addStretch();
    stack->addWidget(progressPanel);
}

void AbstractDialog::setProgress(int value, int max)
{
    if (max <= 0) {
        progressBar->hide();
        statusLabel->hide();
        updateSizeAndPosition();
        return;
    }
    // Range first: a value that only fits the new range would otherwise be dropped by the bar.
    progressBar->setMaximum(max);
    progressBar->setValue(value);
    progressBar->show();
    statusLabel->show();
    if (setCurrentWidget(progressPanel))
        updateSizeAndPosition();
}

void AbstractDialog::setStatusMessage(const QString &message)
{
    statusLabel->setStatus(message);
    // The window keeps its size and place while the line fits, so a download's or an unpack's
    // many updates do not make it jump. A line that needs more room than it has makes the window
    // grow, once for each time the page is shown, in place.
    if (setCurrentWidget(progressPanel)) {
        updateSizeAndPosition();
    } else if (!statusLineGrewWindow && !statusLineFits()) {
        statusLineGrewWindow = true;
        fitToContent(false);
    }
}

bool AbstractDialog::statusLineFits() const
{
    if (!statusLabel->isVisible())
        return true;
    const int width = statusLabel->width();
    if (statusLabel->minimumSizeHint().width() > width)
        return false;
    // The page's stretch keeps free room below the line, which the line may take without the
    // window growing.
    const int room = progressPanel->contentsRect().bottom()
        - progressPanel->layout()->contentsMargins().bottom() - statusLabel->geometry().bottom();
    return statusLabel->heightForWidth(width) - statusLabel->height() <= room;
}

void AbstractDialog::setErrorMessage(const QString &error, bool recoverable)
{
    alert->setIconVisible(true);
    alert->setType(AlertWidget::Error);
    alert->show();
    if (!error.isEmpty()) {
        alert->setMessage(error + QStringLiteral("<br/>")
                          + tr("It might help to restart this installer or your system"));
        stack->setCurrentWidget(alertPanel);
        showActions(recoverable);
        // Clearing the error for the retry hid the link and took the focus with it; after a
        // retry that failed again it comes back, so Enter tries once more.
        if (retrying && recoverable)
            retryLabel->focusLink();
        retrying = false;
    } else {
        actionsWidget->hide();
        alert->setMessage(QString());
        if (stack->currentWidget() == alertPanel)
            restoreCurrentWidget();
    }
    updateSizeAndPosition();
}

void AbstractDialog::showActions(bool retry)
{
    actionsWidget->show();
    retryLabel->setVisible(retry);
    supportLabel->setVisible(!supportEmail().isEmpty());
}

void AbstractDialog::setSuccessMessage(const QString &message)
{
    alert->setType(AlertWidget::Success);
    alert->setIconVisible(true);
    alert->setMessage(message);
    alert->show();
    actionsWidget->hide();
    stack->setCurrentWidget(alertPanel);
    updateSizeAndPosition();
}

void AbstractDialog::setInfoMessage(const QString &message)
{
    infoAlert->setType(AlertWidget::Info);
    infoAlert->setIconVisible(true);
    infoAlert->setMessage(message);
    infoAlert->show();
    updateSizeAndPosition();
}

void AbstractDialog::setStartText(const QString &text)
{
    // A text from outside (the setup JSON, a callback reply) may cost Qt's parser and layout any
    // time at all. What is plainly too large goes at once; every other text is laid out and
    // painted in a child of the program first, and the page keeps what it shows until the child
    // has answered, and when the text is not shown.
    if (text.isEmpty()) {
        setOwnStartText(text);
        return;
    }
    if (!Gui::Utils::richTextParsesCheaply(text)) {
        startTextMeasure->cancel();
        showStartText(text, Gui::Utils::ShownText());
        return;
    }
    switch (startTextMeasure->measure(text, startLabel)) {
    case StartTextMeasure::Fits:
        showStartText(text, Gui::Utils::richTextToShow(text));
        break;
    case StartTextMeasure::TooLarge:
        showStartText(text, Gui::Utils::ShownText());
        break;
    case StartTextMeasure::Pending:
        break;
    }
}

void AbstractDialog::setOwnStartText(const QString &text)
{
    // Takes the place of a text from outside that is still being measured.
    startTextMeasure->cancel();
    showStartText(text, Gui::Utils::richTextToShow(text));
}

void AbstractDialog::startTextJudged(const QString &text, bool fits)
{
    // The child laid the text out and painted it in time: each of the window's own layouts and
    // paints of it is as quick.
    showStartText(text, fits ? Gui::Utils::richTextToShow(text) : Gui::Utils::ShownText());
}

void AbstractDialog::showStartText(const QString &text, const Gui::Utils::ShownText &shown)
{
    if (shown.kind == Gui::Utils::ShownText::Nothing) {
        // The page keeps the last text it showed (none before the first), so the window stays
        // usable and the installation can go on.
        core->debug("Start text of %d characters with %d tags is too large to show",
                    int(text.size()), int(text.count(QLatin1Char('<'))));
        return;
    }
    if (shown.kind == Gui::Utils::ShownText::WordsOnly) {
        core->debug("Start text names images or style sheets outside this program; only its "
                    "words are shown");
    }
    Gui::Utils::showRichText(startLabel, shown, startLabel->devicePixelRatioF());
    updateSizeAndPosition();
}

bool AbstractDialog::setCurrentWidget(QWidget *page)
{
    if (stack->currentWidget() == page)
        return false;
    previousWidget = stack->currentWidget();
    stack->setCurrentWidget(page);
    statusLineGrewWindow = false;
    return true;
}

void AbstractDialog::restoreCurrentWidget()
{
    // A page that comes back gets its size back as well, as with every other switch: the
    // installer self-update returns from the progress page to a start text of any length.
    if (previousWidget && stack->currentWidget() != previousWidget) {
        stack->setCurrentWidget(previousWidget);
        updateSizeAndPosition();
    }
}

void AbstractDialog::updateSizeAndPosition()
{
    fitToContent(true);
}

// Resizes the window to its content; centred on its screen, or else left where it is as long as
// it stays on the screen.
void AbstractDialog::fitToContent(bool centre)
{
    // The room on the screen the window is centred on, less the frame a window manager adds.
    QSize room(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    if (QScreen *screen = Gui::Utils::screenFor(this))
        room = screen->availableGeometry().size() - (frameGeometry().size() - size());

    startArea->setScrolling(false);
    alertArea->setScrolling(false);
    settleLayouts(this);
    const int width = qMax(minimumWidth(), qMin(sizeHint().width(), room.width()));
    // Wrapped texts: the size hint's height is measured at the hint's own width; the height the
    // texts need at the width the window really gets comes from the layout.
    int height = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width)
                                               : sizeHint().height();
    if (height > room.height()) {
        // The page shown gives way; the progress page is short enough for any screen.
        if (stack->currentWidget() == alertPanel)
            alertArea->setScrolling(true);
        else
            startArea->setScrolling(true);
        settleLayouts(this);
        height = room.height();
    }
    resize(width, qMax(minimumHeight(), height));
    if (centre) {
        Gui::Utils::moveToCenter(this);
    } else if (QScreen *screen = Gui::Utils::screenFor(this)) {
        const QRect area = screen->availableGeometry();
        const QRect frame = frameGeometry();
        if (frame.bottom() > area.bottom())
            move(pos().x(), qMax(area.top(), pos().y() - (frame.bottom() - area.bottom())));
    }
}

void AbstractDialog::setSupportEmailForTesting(const QString &address)
{
    supportEmail() = address;
}

void AbstractDialog::translateUi()
{
    if (!retryLabel)
        return;
    retryLabel->setLinkText(QStringLiteral("<a href='#retry'>%1</a>").arg(tr("Try again")));
    supportLabel->setLinkText(
        QStringLiteral("<a href='#support'>%1</a>").arg(tr("Contact support")));
}

void AbstractDialog::onEngineError(const QString &error, bool recoverable)
{
    setErrorMessage(error, recoverable);
}

void AbstractDialog::onInfoLinkClick(const QString &link)
{
    Q_UNUSED(link)
}

void AbstractDialog::retry()
{
    retrying = true;
    installer->retry();
}

void AbstractDialog::supportRequested()
{
    const QString logs = LogLine::toPlainText(core->logs()->lines());
    core->callApi(QStringLiteral("failed"), logs, false);

    // The uid is percent-encoded on its own, so whatever it holds ("%", "&", "#") reaches the mail
    // program as written instead of being read as an escape or a further query item.
    const QString uid = QString::fromLatin1(QUrl::toPercentEncoding(core->callbackApiUid()));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("subject"), tr("Installation Error (inst_%1)").arg(uid));
    query.addQueryItem(
        QStringLiteral("body"),
        tr("Please describe your problem here. Don't forget to add your customer number:\r\n\r\n"));
    QUrl url;
    url.setScheme(QStringLiteral("mailto"));
    url.setPath(supportEmail(), QUrl::DecodedMode);
    url.setQuery(query);

    core->debug("Opening '%s'", url.toString().toLocal8Bit().constData());
    QDesktopServices::openUrl(url);
}

void AbstractDialog::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange && stack) {
        translateUi();
        onLanguageChange();
    }
    QDialog::changeEvent(event);
}

void AbstractDialog::closeEvent(QCloseEvent *event)
{
    installer->stop();
    QDialog::closeEvent(event);
}

void AbstractDialog::keyPressEvent(QKeyEvent *event)
{
    // The dialog's own Escape handling would only hide the window and skip closeEvent(), so the
    // engine would never hear of it; closing goes the same way as every other close.
    if (event->matches(QKeySequence::Cancel)) {
        event->accept();
        close();
        return;
    }
    QDialog::keyPressEvent(event);
}

void AbstractDialog::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    painter.fillRect(0, 0, width(), height(), Qt::white);
    painter.end();
    QDialog::paintEvent(event);
}
