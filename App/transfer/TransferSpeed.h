#pragma once

#include <QString>

#include <functional>

class NDTaskInfo;

// The speed figure of one running task. Each task keeps its own meter, so
// two transfers never mix their bytes and times into one figure. The list
// updates it once a second (never while painting) from the record the
// engine last posted: the bytes and time since the task's current block
// began are averaged over at least a second before the text changes.
class TransferSpeed
{
public:
    // Milliseconds since 1970; tests replace it to step time by hand. An
    // empty function restores the system clock.
    using NowMs = std::function<double()>;
    static void setClock(NowMs now);
    static double nowMs();

    // The text to show for the task now; an empty text when no time has
    // passed since its block began.
    QString update(const NDTaskInfo &task);
    QString text() const { return m_text; }

    static QString format(qint64 bytesPerSecond);

private:
    qint64 m_accumulatedMs = 0;
    qint64 m_accumulatedBytes = 0;
    qint64 m_previousTotal = 0;
    QString m_text;
};
