#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;

// One running instance per data folder. The first launch holds a lock on a
// file in the folder (released by the kernel when the process dies, however
// it dies) and listens on a local socket named from the folder; a later
// launch finds the lock held, asks the holder to show itself and steps aside.
// The socket lies in a folder only this user can enter, and each side makes
// sure the other end is a process of this user before a word is exchanged:
// another local user can neither stand in for the instance nor wake it.
//
//     SingleInstance instance(NDUtil::dataFolderPath());
//     switch (instance.claim()) { ... }
//     connect(&instance, &SingleInstance::activateRequested, ...);
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    enum class Claim {
        Primary,          // the lock is ours: this process is the instance
        HandedOver,       // another instance holds it and was asked to show itself
        Unanswered,       // another instance holds it but did not answer in time
        Failed,           // the lock file could not be opened or locked
    };

    explicit SingleInstance(const QString &folder, QObject *parent = nullptr);
    ~SingleInstance() override;
    SingleInstance(const SingleInstance &) = delete;
    SingleInstance &operator=(const SingleInstance &) = delete;

    // Takes the lock, or hands "activate" to its holder. While the holder is
    // still starting (locked, not yet listening) the hand-over is retried
    // until answerTimeoutMs has passed; should the holder end meanwhile, the
    // lock is taken after all.
    Claim claim(int answerTimeoutMs = 5000);
    bool isPrimary() const { return m_lockFd >= 0; }
    // Why the last claim was not Primary or HandedOver.
    QString errorString() const { return m_error; }

    QString lockFilePath() const;
    // The socket's path: in the data folder when that is the user's alone
    // and the path fits a socket address, else in the user's runtime folder,
    // else in a per-user folder of the temporary folder, made and checked
    // here. Empty when none of them is the user's alone.
    QString serverName() const;

    static constexpr const char *ActivateMessage = "activate";

Q_SIGNALS:
    // A later launch asked this instance to show itself (main thread).
    void activateRequested();

private:
    enum class Lock { Taken, Held, Error };
    Lock tryLock();
    bool handOver(int timeoutMs);
    void listen();
    void readClient(QLocalSocket *socket);

    QString m_folder;
    int m_lockFd = -1;
    QLocalServer *m_server = nullptr;
    QString m_error;
};
