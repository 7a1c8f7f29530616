#pragma once

#include "NDProgressModelWindow.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class EntryResponse;
class QTimer;

// Follows one server-side job (a copy, move or rename answered with
// "task_type" 2) behind the modal progress sheet on the native main window.
//
// Making the sheet posts the operation's name; on it the tracker starts a
// repeating poll of "/async/query" every 0.5 s (through Clock). At most one
// query is outstanding: a tick that finds one under way waits for the next.
// Each JSON answer is read in this order:
//   share conflict  "state" "412": tracking ends; the kind decides whether
//                   that asks (a move) or fails (a copy: there is nothing to
//                   re-send it with);
//   failure         "type" "error": tracking ends, failed(message);
//   progress        a "refresh_modal_progress" record of "progress" of
//                   "total". Before "is_finish" no record ends the sheet
//                   (a total of 0 shows as 0 of 1); the finish is acted on at
//                   the next tick, after its "100%" record.
// An answer that is not JSON (a failed poll) posts nothing; after 10 in a
// row tracking ends as a failure with the "cannot be connected" message.
// Every end stops the timer and ends the sheet; finished() runs at most once
// and never after a failure. Main thread only.
class JobTracker : public QObject
{
    Q_OBJECT

public:
    enum class ShareConflict { None, Asks, Fails };

    struct Kind
    {
        QString operString;      // posted by the sheet as it is made
        QString titleKey;        // the sheet's title
        qint32 sheetType = 0;
        bool showsPercent = false;   // "%.0f%%" under the bar before the finish
        ShareConflict shareConflict = ShareConflict::None;
    };
    static const Kind Copy;
    static const Kind Move;
    static const Kind Rename;

    static constexpr int PollIntervalMs = 500;
    static constexpr int MaxFailedPolls = 10;

    explicit JobTracker(const Kind &kind, QObject *parent = nullptr);
    ~JobTracker() override;

    void setFinished(std::function<void()> finished) { m_finished = std::move(finished); }
    void setFailed(std::function<void(const QString &message)> failed) { m_failed = std::move(failed); }
    void setShareConflict(std::function<void(const QString &message)> conflict) { m_conflict = std::move(conflict); }

    // Shows the sheet over the native main window (the last one open), or
    // over `fallback`'s window when there is none, and starts polling.
    void start(const QString &taskId, QWidget *fallback = nullptr);
    bool isTracking() const { return m_tracking; }
    QString taskId() const { return m_taskId; }
    NDProgressModelWindow *progressWindow() const { return m_sheet; }

    // The job an operation's answer started on the server ("task_type" 2):
    // its "task_id"; nothing for an operation done at once.
    static std::optional<QString> jobOf(const QString &response);

    // The text under the bar for a progress answer.
    static QString progressTextFor(const Kind &kind, bool finished, qint64 progress, qint64 total);

Q_SIGNALS:
    // Tracking is over, whatever the outcome.
    void ended();

private:
    void startPolling();
    void tick();
    void handleAnswer(const EntryResponse &answer);
    void stop();
    void fail(const QString &message);

    Kind m_kind;
    QString m_taskId;
    QPointer<NDProgressModelWindow> m_sheet;
    QTimer *m_timer = nullptr;
    bool m_makingSheet = false;
    bool m_tracking = false;
    bool m_queryOutstanding = false;
    bool m_jobFinished = false;
    int m_failedPolls = 0;
    std::function<void()> m_finished;
    std::function<void(const QString &)> m_failed;
    std::function<void(const QString &)> m_conflict;
};
