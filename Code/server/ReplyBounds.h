#pragma once

#include "NDNetworkError.h"

#include <QObject>
#include <QTimer>

class QNetworkReply;

// Holds one reply of an access manager to the bounds of its exchange: a body
// no longer than the caller can use (a length the head announces is judged
// before any of the body is read) and one deadline for the whole exchange,
// however steadily bytes trickle in. A reply that breaks either is aborted at
// once; its owner then reads why from breach() instead of the reply's error.
// It lives as the reply's child and goes with it.
class ReplyBounds : public QObject
{
    Q_OBJECT

public:
    enum class Breach { None, TooLarge, TooSlow };

    // answerLimit: bytes of body; deadlineMs: the whole exchange.
    static ReplyBounds *attach(QNetworkReply *reply, qint64 answerLimit, qint64 deadlineMs);

    Breach breach() const { return m_breach; }
    // The transport failure a breach stands for: too large reads as an answer
    // that cannot be taken, too slow as a time-out, as the engine's channel
    // reports them.
    NDNetworkError error() const;

private:
    ReplyBounds(QNetworkReply *reply, qint64 answerLimit, qint64 deadlineMs);
    void checkAnnouncedLength();
    void checkReceived(qint64 received);
    void stop(Breach breach);

    QNetworkReply *m_reply;
    const qint64 m_answerLimit;
    QTimer m_deadline;
    Breach m_breach = Breach::None;
};
