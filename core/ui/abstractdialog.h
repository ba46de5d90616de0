#pragma once

#include "ui/gui.h"

#include <QDialog>

class AlertWidget;
class CoreManager;
class InstallerManager;
class LinkLabel;
class QLabel;
class QProgressBar;
class QStackedWidget;
class StartTextMeasure;
class StatusLabel;
class TextArea;
class QVBoxLayout;

// The window that the install and the uninstall dialog share: logo, information strip, and one page
// at a time (start text, progress bar with status line, success or error message with the "Try
// again" and "Contact support" links). It follows the engine's error, progress, status and close
// signals; a subclass adds its buttons in addToLayout() and calls setupUi() as the last step of its
// constructor.
class AbstractDialog : public QDialog
{
    Q_OBJECT

public:
    explicit AbstractDialog(CoreManager *core);
    ~AbstractDialog() override;

    void setProgress(int value, int max);
    void setStatusMessage(const QString &message);
    void setErrorMessage(const QString &error, bool recoverable);
    void setSuccessMessage(const QString &message);
    void setInfoMessage(const QString &message);
    // A start text from outside the program, shown once a child of the program has laid it out
    // and painted it in time; the window goes on answering meanwhile, and a text that is not
    // shown leaves the page with the last text it showed.
    void setStartText(const QString &text);
    // A start text the program builds itself from its own words and numbers, shown at once.
    void setOwnStartText(const QString &text);
    void showActions(bool retry);

    bool setCurrentWidget(QWidget *page);
    void restoreCurrentWidget();
    void updateSizeAndPosition();

    // The support address is a build setting; tests switch the support link on and off with this.
    static void setSupportEmailForTesting(const QString &address);

protected:
    void setupUi();
    void translateUi();

    virtual void addToLayout(QVBoxLayout *layout) = 0;
    virtual void onInfoLinkClick(const QString &link);
    // Receives the engine's error signal; the default shows it with setErrorMessage().
    virtual void onEngineError(const QString &error, bool recoverable);
    virtual void onLanguageChange() = 0;

    void changeEvent(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

    CoreManager *core;
    InstallerManager *installer;

private:
    void buildStartPage();
    void buildAlertPage();
    void buildProgressPage();
    void retry();
    void supportRequested();
    bool statusLineFits() const;
    void fitToContent(bool centre);
    void startTextJudged(const QString &text, bool fits);
    void showStartText(const QString &text, const Gui::Utils::ShownText &shown);

    AlertWidget *infoAlert = nullptr;
    QStackedWidget *stack = nullptr;
    QWidget *previousWidget = nullptr;
    QWidget *startPanel = nullptr;
    TextArea *startArea = nullptr;
    QLabel *startLabel = nullptr;
    StartTextMeasure *startTextMeasure = nullptr;
    QWidget *progressPanel = nullptr;
    QProgressBar *progressBar = nullptr;
    StatusLabel *statusLabel = nullptr;
    QWidget *alertPanel = nullptr;
    TextArea *alertArea = nullptr;
    AlertWidget *alert = nullptr;
    QWidget *actionsWidget = nullptr;
    LinkLabel *retryLabel = nullptr;
    LinkLabel *supportLabel = nullptr;
    // The status line has made the window grow since the progress page was last switched to.
    bool statusLineGrewWindow = false;
    // "Try again" was followed and its outcome is not known yet.
    bool retrying = false;
};
