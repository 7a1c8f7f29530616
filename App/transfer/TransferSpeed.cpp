#include "TransferSpeed.h"

#include "NDTaskInfo.h"

#include <QDateTime>
#include <QMutex>

namespace {

QMutex g_clockLock;
TransferSpeed::NowMs g_clock;

} // namespace

void TransferSpeed::setClock(NowMs now)
{
    QMutexLocker lock(&g_clockLock);
    g_clock = std::move(now);
}

double TransferSpeed::nowMs()
{
    {
        QMutexLocker lock(&g_clockLock);
        if (g_clock)
            return g_clock();
    }
    return double(QDateTime::currentMSecsSinceEpoch());
}

QString TransferSpeed::format(qint64 bytesPerSecond)
{
    if (bytesPerSecond <= 1023)
        return QString::asprintf("%.0f B / s", double(bytesPerSecond));
    if (bytesPerSecond <= 1048575)
        return QString::asprintf("%.0f KB / s", double(bytesPerSecond) / 1024.0);
    // The figure is capped: beyond it the average says more about the
    // measuring than about the line.
    if (bytesPerSecond >= 10485761)
        return QStringLiteral("10 MB / s");
    return QString::asprintf("%.2f MB / s", double(bytesPerSecond) / 1048576.0);
}

QString TransferSpeed::update(const NDTaskInfo &task)
{
    const qint64 total = task.total_transferred_bytes();
    qint64 bytes = 0;
    if (task.start_transferred_bytes() != 0) {
        bytes = total - task.start_transferred_bytes();
    } else {
        // A restarted task counts from zero again.
        if (m_previousTotal > total)
            m_previousTotal = 0;
        bytes = total - m_previousTotal;
    }

    const double elapsed = nowMs() - double(task.start_time_ms());
    if (elapsed == 0)
        return QString();

    m_accumulatedMs = qint64(elapsed + double(m_accumulatedMs));
    m_accumulatedBytes += bytes;
    if (m_accumulatedMs > 1000) {
        m_text = format(m_accumulatedBytes * 1000 / m_accumulatedMs);
        m_accumulatedMs = 0;
        m_accumulatedBytes = 0;
    }
    if (total >= task.fileSize())
        m_text = QStringLiteral("1 KB / s");
    m_previousTotal = total;
    return m_text;
}
