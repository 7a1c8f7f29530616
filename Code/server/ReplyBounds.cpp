#include "ReplyBounds.h"

#include <QNetworkReply>

#include <limits>

ReplyBounds *ReplyBounds::attach(QNetworkReply *reply, qint64 answerLimit, qint64 deadlineMs)
{
    return new ReplyBounds(reply, answerLimit, deadlineMs);
}

ReplyBounds::ReplyBounds(QNetworkReply *reply, qint64 answerLimit, qint64 deadlineMs)
    : QObject(reply), m_reply(reply), m_answerLimit(answerLimit)
{
    // The access manager reads on its own thread, and hears of the abort only
    // when this thread gets to it: on a busy machine it would go on taking a
    // fast answer without end. A full buffer stops its reading until then.
    if (answerLimit > 0 && answerLimit < std::numeric_limits<qint64>::max())
        reply->setReadBufferSize(answerLimit + 1);
    connect(reply, &QNetworkReply::metaDataChanged, this, &ReplyBounds::checkAnnouncedLength);
    connect(reply, &QNetworkReply::downloadProgress, this,
            [this](qint64 received, qint64) { checkReceived(received); });
    // What the reply holds unread, after any decompression: a small
    // compressed body can stand for a very large one.
    connect(reply, &QNetworkReply::readyRead, this, [this] { checkReceived(m_reply->bytesAvailable()); });
    connect(reply, &QNetworkReply::finished, &m_deadline, &QTimer::stop);
    m_deadline.setSingleShot(true);
    m_deadline.setTimerType(Qt::CoarseTimer);
    connect(&m_deadline, &QTimer::timeout, this, [this] { stop(Breach::TooSlow); });
    // A deadline past what a timer holds is no bound worth keeping.
    if (deadlineMs > 0 && deadlineMs <= std::numeric_limits<int>::max())
        m_deadline.start(int(deadlineMs));
}

void ReplyBounds::checkAnnouncedLength()
{
    const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && length.toLongLong() > m_answerLimit)
        stop(Breach::TooLarge);
}

void ReplyBounds::checkReceived(qint64 received)
{
    if (received > m_answerLimit)
        stop(Breach::TooLarge);
}

void ReplyBounds::stop(Breach breach)
{
    if (m_breach != Breach::None || m_reply->isFinished())
        return;
    m_breach = breach;
    m_deadline.stop();
    m_reply->abort();
}

NDNetworkError ReplyBounds::error() const
{
    switch (m_breach) {
    case Breach::None:
        return {};
    case Breach::TooLarge:
        return NDNetworkError(NDNetworkError::BadServerResponse,
                              QStringLiteral("The server's answer is larger than %1 bytes").arg(m_answerLimit));
    case Breach::TooSlow:
        return NDNetworkError(NDNetworkError::TimedOut, QStringLiteral("The server took too long to answer"));
    }
    return {};
}
