/*
 * Turns successive byte totals of a task into a speed text. start sets a baseline of time and
 * total; update measures from it and, once the span is long enough, moves it on to the present
 * sample. Until then the earlier text is returned. The clock is shared by the whole process behind
 * a mutex, while a meter's own fields have no lock.
 */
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
        // The function runs with the lock held, so it must not call setClock or nowMs itself: the
        // mutex is not recursive.
        if (g_clock)
            return g_clock();
    }
    return double(QDateTime::currentMSecsSinceEpoch());
}

QString TransferSpeed::format(qint64 bytesPerSecond)
{
    // 1023 reads "1023 B / s" and 1024 "1 KB / s"; 1048575 rounds up to "1024 KB / s", and 1048576
    // starts the next unit with "1.00 MB / s".
    if (bytesPerSecond <= 1023)
        return QString::asprintf("%.0f B / s", double(bytesPerSecond));
    if (bytesPerSecond <= 1048575)
        return QString::asprintf("%.0f KB / s", double(bytesPerSecond) / 1024.0);
    return QString::asprintf("%.2f MB / s", double(bytesPerSecond) / 1048576.0);
}

void TransferSpeed::start(const NDTaskInfo &task)
{
    m_started = true;
    m_sinceMs = nowMs();
    m_sinceTotal = task.total_transferred_bytes();
    m_text.clear();
}

void TransferSpeed::reset()
{
    m_started = false;
    m_text.clear();
}

QString TransferSpeed::update(const NDTaskInfo &task)
{
    if (!m_started) {
        start(task);
        return m_text;
    }
    const qint64 total = task.total_transferred_bytes();
    // A task that started over counts from its new total.
    if (total < m_sinceTotal) {
        start(task);
        return m_text;
    }
    const double now = nowMs();
    const double spanMs = now - m_sinceMs;
    // The baseline stays where it is, so the span keeps growing over early samples and their bytes
    // count in the next figure.
    if (spanMs < MinimumSpanMs)
        return m_text;
    // 3000 bytes in 1500 ms make 2000 bytes per second, shown as "2 KB / s".
    m_text = format(qint64(double(total - m_sinceTotal) * 1000.0 / spanMs));
    m_sinceMs = now;
    m_sinceTotal = total;
    return m_text;
}
