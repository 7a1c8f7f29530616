/*
 * Carries SIGTERM and SIGINT from the handler to the event loop over a nonblocking socket pair.
 * The constructor opens the pair before it installs the handlers, and the destructor undoes this
 * in reverse. A notifier on the read end runs readPending(), which emits the Qt signal.
 */
#include "TerminationSignals.h"

#include "NBLog.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT};

// Written only by the handler below, read by the main thread.
volatile sig_atomic_t g_writeFd = -1;

void onSignal(int signalNumber)
{
    // write() may change errno, which the interrupted code might be about to read.
    const int savedErrno = errno;
    const char byte = char(signalNumber);
    if (g_writeFd >= 0)
        [[maybe_unused]] const ssize_t written = ::write(g_writeFd, &byte, 1);
    errno = savedErrno;
}

} // namespace

TerminationSignals::TerminationSignals(QObject *parent) : QObject(parent)
{
    if (g_writeFd >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, m_fds) != 0) {
        NBLogError(QStringLiteral("termination signals keep their default handling"));
        // With m_notifier still null, the destructor leaves another object's handlers alone.
        m_fds[0] = m_fds[1] = -1;
        return;
    }
    g_writeFd = m_fds[0];
    m_notifier = new QSocketNotifier(m_fds[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::readPending);

    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : kSignals)
        ::sigaction(number, &action, nullptr);
}

TerminationSignals::~TerminationSignals()
{
    if (!m_notifier)
        return;
    for (const int number : kSignals)
        ::signal(number, SIG_DFL);
    g_writeFd = -1;
    ::close(m_fds[0]);
    ::close(m_fds[1]);
}

void TerminationSignals::readPending()
{
    char bytes[16];
    ssize_t count = 0;
    int last = 0;
    // Drains the socket, so signals that pile up give one emission: SIGINT then SIGTERM emits only
    // 15.
    while ((count = ::read(m_fds[1], bytes, sizeof bytes)) > 0)
        last = bytes[count - 1];
    if (last != 0)
        Q_EMIT terminationRequested(last);
}
