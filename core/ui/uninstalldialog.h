#pragma once

#include "ui/abstractdialog.h"

class QDialogButtonBox;

// The window of uninstall mode: asks whether the product is to be removed, starts the removal on
// Yes, closes on No, and once the engine reports the end shows the result with a Close button.
class UninstallDialog : public AbstractDialog
{
    Q_OBJECT

public:
    explicit UninstallDialog(CoreManager *core);
    ~UninstallDialog() override;

    void onApplicationStarted();

protected:
    void addToLayout(QVBoxLayout *layout) override;
    void onLanguageChange() override;
    void onEngineError(const QString &error, bool recoverable) override;

private:
    void uninstall();
    void uninstalled();

    QDialogButtonBox *buttons = nullptr;
    // An error is shown under the question (before Yes).
    bool questionHasError = false;
    // Yes was pressed: from then on the window shows the removal, nothing else.
    bool removalStarted = false;
    // The removal has reported its end, success or failure.
    bool removalEnded = false;
};
