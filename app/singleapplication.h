#pragma once

#include <QApplication>

class SingleApplicationPrivate;

// The application object that keeps one installer running at a time.
//
// The first instance holds a lock on a file and listens on a local socket, both named by the key
// and both in a folder that only the user can enter and that holds no file of anyone else's under
// those names (the runtime folder, as a rule), so the channel is the user's own and the lock goes
// with the process. A later start finds the lock taken, or the socket answering when the lock
// file was deleted, may wait for the first instance to end and otherwise sends it one text
// message: a message that is not empty brings the activation window to the front. An instance
// removes only the socket file it made itself.
class SingleApplication : public QApplication
{
    Q_OBJECT

public:
    SingleApplication(int &argc, char **argv, const QString &key);
    ~SingleApplication() override;

    bool isRunning() const;
    bool checkIfRunning();
    bool waitWhileRunning(int passes, int pauseMs);
    bool sendMessage(const QString &message);
    void setActivationWindow(QWidget *window, bool activate);
    void releaseChannel();

    // The local socket's path; empty when the user has no private folder for the channel.
    QString serverPath() const;

signals:
    void fileOpenRequest(const QString &message);
    void messageAvailable(QString message);

public slots:
    void receiveMessage();
    void activateWindow();

protected:
    bool event(QEvent *event) override;

private:
    void attach();
    void createServerSocket();

    SingleApplicationPrivate *d;
    Q_DISABLE_COPY(SingleApplication)
};
