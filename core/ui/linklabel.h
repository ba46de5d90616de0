#pragma once

#include <QLabel>

// A label whose links the keyboard reaches as well as the mouse. Once its text holds a link, Tab
// stops at it and selects the first link on the way in (Shift+Tab the last one), so a single Tab
// and Enter follow a link; a plain label would need a second Tab before Enter does anything.
// Without a link it takes no focus, so a plain message is no stop on the way to the buttons.
class LinkLabel : public QLabel
{
public:
    explicit LinkLabel(QWidget *parent = nullptr);

    // Sets the text and lets the keyboard reach its links when it has any.
    void setLinkText(const QString &text);
    // Takes the keyboard focus with the first link selected, so Enter follows it.
    void focusLink();

protected:
    void focusInEvent(QFocusEvent *event) override;
};
