#include "ui/linklabel.h"

#include <QFocusEvent>
#include <QRegularExpression>

LinkLabel::LinkLabel(QWidget *parent)
    : QLabel(parent)
{ }

void LinkLabel::setLinkText(const QString &text)
{
    static const QRegularExpression anchor(QStringLiteral("<a[ >]"),
                                           QRegularExpression::CaseInsensitiveOption);
    setText(text);
    // The keyboard flag also gives the label its Tab stop (and takes it away again).
    setTextInteractionFlags(anchor.match(text).hasMatch()
                                ? Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard
                                : Qt::LinksAccessibleByMouse);
}

void LinkLabel::focusLink()
{
    setFocus(Qt::OtherFocusReason);
    if (hasFocus() && !hasSelectedText())
        QLabel::focusNextPrevChild(true);
}

void LinkLabel::focusInEvent(QFocusEvent *event)
{
    QLabel::focusInEvent(event);
    // The label itself only moves the selection from link to link; arriving by Tab selects
    // none, and Enter would go past the link to the window's default button.
    if (event->reason() == Qt::TabFocusReason)
        QLabel::focusNextPrevChild(true);
    else if (event->reason() == Qt::BacktabFocusReason)
        QLabel::focusNextPrevChild(false);
}
