#pragma once

#include <QObject>

class QSocketNotifier;

// SIGTERM and SIGINT, delivered as a signal on the main thread. The handler
// itself only writes one byte into a socket pair (all a signal handler may
// safely do); the main thread's event loop reads it. One object at a time;
// the default handlers come back when it is destroyed.
class TerminationSignals : public QObject
{
    Q_OBJECT

public:
    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override;
    TerminationSignals(const TerminationSignals &) = delete;
    TerminationSignals &operator=(const TerminationSignals &) = delete;

    bool isInstalled() const { return m_notifier != nullptr; }

Q_SIGNALS:
    void terminationRequested(int signalNumber);

private:
    void readPending();

    int m_fds[2] = {-1, -1};
    QSocketNotifier *m_notifier = nullptr;
};
