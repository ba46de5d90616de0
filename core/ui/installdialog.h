#pragma once

#include "ui/abstractdialog.h"

class InstallDialogPrivate;

// The window of install and update mode: the start text (the setup JSON's information text, or in
// update mode which version replaces which), an Install button that starts the installation (at
// once with the force flag), and a Close button once the installation has succeeded.
class InstallDialog : public AbstractDialog
{
    Q_OBJECT

public:
    explicit InstallDialog(CoreManager *core);
    ~InstallDialog() override;

    void onApplicationStarted();

protected:
    void addToLayout(QVBoxLayout *layout) override;
    void onInfoLinkClick(const QString &link) override;
    void onLanguageChange() override;

private:
    friend class InstallDialogPrivate;
    InstallDialogPrivate *d;
};
