/*
 * Draws a coloured message box whose icon, colours and link style all follow one kind value.
 * setType() picks the icon and calls updateColors(), which recolours the message label and
 * restyles the links of the stored message. paintEvent() fills the background and draws the chosen
 * border sides. setup() creates both labels, so it has to run before setType(), setMessage() or
 * setIconVisible() touch them. Link clicks pass through linkActivatedImpl(), which either opens
 * the link with the desktop or re-emits it to the owner.
 */
#include "ui/alertwidget.h"

#include "ui/gui.h"
#include "ui/linklabel.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QUrl>

class AlertWidgetPrivate
{
public:
    explicit AlertWidgetPrivate(AlertWidget::Style style)
        : style(style)
    { }

    // Each border side works as a flag: any value above zero draws a one-pixel line on that side,
    // and the number itself sets no width.
    int borderLeft = 0;
    int borderTop = 0;
    int borderRight = 0;
    int borderBottom = 0;
    AlertWidget::Type type = AlertWidget::Info;
    // Fixed at construction, so a widget never switches between plain and rounded drawing.
    const AlertWidget::Style style;
    bool customLinkHandling = false;
    QLabel *iconLabel = nullptr;
    LinkLabel *messageLabel = nullptr;
    // The message as given, without link styles, so that a change of kind restyles it from scratch
    // instead of adding a second style to each link.
    QString message;
};

namespace {

struct Colors
{
    QColor link;
    QColor foreground;
    QColor background;
    QColor border;
};

// Default and any value outside the enumerators both get the Default colours.
Colors colorsFor(AlertWidget::Type type)
{
    using namespace Gui::Color;
    switch (type) {
    case AlertWidget::Info:
        return { InfoLink, InfoForeground, InfoBackground, InfoBorder };
    case AlertWidget::Success:
        return { SuccessLink, SuccessForeground, SuccessBackground, SuccessBorder };
    case AlertWidget::Warning:
        return { WarningLink, WarningForeground, WarningBackground, WarningBorder };
    case AlertWidget::Error:
        return { ErrorLink, ErrorForeground, ErrorBackground, ErrorBorder };
    default:
        return { DefaultLink, DefaultForeground, DefaultBackground, DefaultBorder };
    }
}

// Warning, Default and unknown kinds return an empty path, so setType() sets an empty pixmap and
// shows no icon.
QString iconPathFor(AlertWidget::Type type)
{
    switch (type) {
    case AlertWidget::Info:
        return QStringLiteral(":/svg/info_circle.svg");
    case AlertWidget::Success:
        return QStringLiteral(":/svg/check_circle.svg");
    case AlertWidget::Error:
        return QStringLiteral(":/svg/exclamation_circle.svg");
    default:
        return QString();
    }
}

// Adds the link style after each opening anchor tag's own attributes, so links stand out in the
// kind's colour whatever the label's palette does with them.
QString styleLinks(const QString &message, const QColor &linkColor)
{
    // After "<a" the pattern accepts only ">" or a space, so "<abbr>" is left alone; for example
    // '<a href="x">' captures ' href="x"' and becomes '<a href="x" style="...">'.
    static const QRegularExpression anchor(QStringLiteral("<a([ ][^>]*)?>"),
                                           QRegularExpression::CaseInsensitiveOption);
    const QString style = QStringLiteral(" style=\"font-weight:bold; text-decoration: underline; "
                                         "color:%1;\"")
                              .arg(linkColor.name());
    QString result;
    int offset = 0;
    // Text between matches is copied unchanged, and each match is rebuilt with the style placed
    // last; the text after the final match is appended below.
    while (offset < message.size()) {
        const QRegularExpressionMatch match = anchor.match(message, offset);
        if (!match.hasMatch())
            break;
        result += message.midRef(offset, match.capturedStart() - offset);
        result += QLatin1String("<a") + match.captured(1) + style + QLatin1Char('>');
        offset = match.capturedEnd();
    }
    result += message.midRef(offset);
    return result;
}

} // namespace

AlertWidget::AlertWidget(AlertWidget::Type type, AlertWidget::Style style, QWidget *parent)
    : QWidget(parent)
    , d(new AlertWidgetPrivate(style))
{
    setup(type, false);
}

AlertWidget::~AlertWidget()
{
    delete d;
}

void AlertWidget::setup(AlertWidget::Type type, bool iconVisible)
{
    // The icon label starts hidden because the constructor passes false; only setIconVisible()
    // shows it.
    d->iconLabel = new QLabel;
    // Polished first: polishing the label later would reset the margin set here.
    d->iconLabel->ensurePolished();
    QMargins margins = d->iconLabel->contentsMargins();
    margins.setRight(10);
    d->iconLabel->setContentsMargins(margins);

    d->messageLabel = new LinkLabel;
    d->messageLabel->setWordWrap(true);
    connect(d->messageLabel, &QLabel::linkActivated, this, &AlertWidget::linkActivatedImpl);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->addWidget(d->iconLabel, 0, Qt::AlignTop);
    layout->addWidget(d->messageLabel, 1);

    d->iconLabel->setVisible(iconVisible);
    setType(type);
}

void AlertWidget::setType(AlertWidget::Type type)
{
    d->type = type;
    const QString iconPath = iconPathFor(type);
    QPixmap icon;
    // Black fills in the SVG are recoloured to the kind's foreground colour and rendered at 20 by
    // 20 logical pixels.
    if (!iconPath.isEmpty())
        icon = Gui::Utils::colorizeSvg(iconPath, QColor(0, 0, 0), colorsFor(type).foreground,
                                       QSize(20, 20));
    d->iconLabel->setPixmap(icon);
    updateColors();
}

void AlertWidget::setMessage(const QString &message)
{
    // An unchanged message skips the relabel and the restyle.
    if (message == d->message)
        return;
    d->message = message;
    // The plain text is set first; updateColors() then replaces it with the styled version, unless
    // the message is empty.
    d->messageLabel->setLinkText(message);
    updateColors();
}

void AlertWidget::setBorder(int left, int top, int right, int bottom)
{
    d->borderLeft = left;
    d->borderTop = top;
    d->borderRight = right;
    d->borderBottom = bottom;
    updateGeometry();
}

void AlertWidget::setIconVisible(bool visible)
{
    d->iconLabel->setVisible(visible);
}

void AlertWidget::setCustomLinkHandling(bool custom)
{
    d->customLinkHandling = custom;
}

QSize AlertWidget::sizeHint() const
{
    return QWidget::sizeHint();
}

void AlertWidget::updateColors()
{
    const Colors colors = colorsFor(d->type);
    QPalette palette = d->messageLabel->palette();
    const QBrush brush(colors.foreground);
    // All three colour groups are set, so the text keeps the kind's colour when the window is
    // inactive or disabled.
    for (QPalette::ColorGroup group :
         { QPalette::Active, QPalette::Inactive, QPalette::Disabled }) {
        palette.setBrush(group, d->messageLabel->foregroundRole(), brush);
        palette.setBrush(group, QPalette::Link, brush);
        palette.setBrush(group, QPalette::LinkVisited, brush);
    }
    d->messageLabel->setPalette(palette);

    layout()->setContentsMargins(10, 10, 10, 10);

    if (!d->message.isEmpty())
        d->messageLabel->setLinkText(styleLinks(d->message, colors.link));
    update();
}

void AlertWidget::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event)
    const Colors colors = colorsFor(d->type);
    const int w = width();
    const int h = height();

    QPainter painter(this);
    if (d->style == Rounded) {
        QPainterPath path;
        // The corner radius is 4 pixels whatever the widget's size.
        path.addRoundedRect(QRectF(0, 0, w - 1, h - 1), 4, 4, Qt::AbsoluteSize);
        painter.fillPath(path, QBrush(colors.background));
    } else {
        painter.fillRect(QRect(0, 0, w - 1, h - 1), colors.background);
    }

    painter.setPen(QPen(colors.border, 1));
    // Each line runs along the outermost pixels of the widget, over the background.
    if (d->borderLeft > 0)
        painter.drawLine(0, 0, 0, h - 1);
    if (d->borderTop > 0)
        painter.drawLine(0, 0, w - 1, 0);
    if (d->borderRight > 0)
        painter.drawLine(w - 1, 0, w - 1, h - 1);
    if (d->borderBottom > 0)
        painter.drawLine(0, h - 1, w - 1, h - 1);
}

void AlertWidget::linkActivatedImpl(const QString &link)
{
    // With custom handling the owner receives the link through the signal and the desktop opens
    // nothing.
    if (d->customLinkHandling) {
        emit linkActivated(link);
        return;
    }
    // Tolerant mode accepts a link written loosely, such as one containing spaces, rather than
    // rejecting it.
    QDesktopServices::openUrl(QUrl(link, QUrl::TolerantMode));
}
