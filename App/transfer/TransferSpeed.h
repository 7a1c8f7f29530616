#pragma once

#include <QString>

#include <functional>

class NDTaskInfo;

// The speed figure of one running task, measured: the bytes the task moved
// between two samples of its total, over the time between them. Each task
// keeps its own meter, so two transfers never mix their figures. The list
// samples once a second (never while painting) and when the task starts
// running, so a figure shows at the first refresh a second after the start.
// The figure is the line's, never capped: a fast link shows what it does.
class TransferSpeed
{
public:
    // Milliseconds since 1970; tests replace it to step time by hand. An
    // empty function restores the system clock.
    using NowMs = std::function<double()>;
    static void setClock(NowMs now);
    static double nowMs();

    // The shortest span a figure is measured over: samples closer together
    // say more about when the engine reported than about the line.
    static constexpr double MinimumSpanMs = 500;

    // The task began running now: its bytes are counted from here.
    void start(const NDTaskInfo &task);
    // A sample of the running task; answers the text to show now (empty
    // until a span long enough has been measured).
    QString update(const NDTaskInfo &task);
    // The task stopped running: the next run measures afresh.
    void reset();
    QString text() const { return m_text; }

    static QString format(qint64 bytesPerSecond);

private:
    bool m_started = false;
    double m_sinceMs = 0;       // when the span being measured began
    qint64 m_sinceTotal = 0;    // the task's total then
    QString m_text;
};
