#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// Server-side jobs of the batch operations, run one item at a time on a
// worker thread; "/async/query" reads their progress.
class JobRunner
{
public:
    // One step: nothing on success, or the failure object of the item.
    using Step = std::function<std::optional<QJsonObject>()>;

    struct Status
    {
        qint64 userId = 0;
        int total = 0;
        int progress = 0;
        bool finished = false;
        QJsonArray failed;
    };

    JobRunner();
    ~JobRunner();

    QString submit(qint64 userId, std::vector<Step> steps);
    std::optional<Status> status(const QString &taskId) const;
    // A wait after every step, so that a client can watch a job of a few
    // items rise (tests); 0 by default.
    void setStepPause(int milliseconds) { m_stepPause = milliseconds; }
    // While held, no job takes its next step: a test can see a job under way
    // however late its client gets to ask.
    void setHeld(bool held);

private:
    struct Job { QString id; std::vector<Step> steps; };
    void run();

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    QList<Job> m_queue;
    QMap<QString, Status> m_status;
    QList<QString> m_order;
    bool m_stopping = false;
    bool m_held = false;
    std::atomic<int> m_stepPause{0};
    std::thread m_worker;
};
