#pragma once

#include <QWidget>

class AlertWidgetPrivate;

// A coloured message box: an optional status icon beside a word-wrapped rich-text message, on a
// background whose colours follow the alert's kind. Links in the message are styled in the kind's
// link colour and either opened with the desktop or handed to the owner through linkActivated().
class AlertWidget : public QWidget
{
    Q_OBJECT

public:
    // A fixed underlying type: any int is a valid (unknown kinds draw as Default).
    enum Type : int { Default = 0, Info = 1, Success = 2, Warning = 3, Error = 4 };
    enum Style : int { Plain = 0, Rounded = 1 };

    AlertWidget(AlertWidget::Type type, AlertWidget::Style style, QWidget *parent = nullptr);
    ~AlertWidget() override;

    void setType(AlertWidget::Type type);
    void setMessage(const QString &message);
    void setBorder(int left, int top, int right, int bottom);
    void setIconVisible(bool visible);
    void setCustomLinkHandling(bool custom);

    QSize sizeHint() const override;

signals:
    void linkActivated(const QString &link);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void setup(AlertWidget::Type type, bool iconVisible);
    void updateColors();
    void linkActivatedImpl(const QString &link);

    AlertWidgetPrivate *d;
    Q_DISABLE_COPY(AlertWidget)
};
