/*
 * Drives a server job from its task id to one outcome by polling. start() makes the sheet, whose
 * notification starts the timer; each tick() sends a query, and handleAnswer() either posts
 * progress to the sheet or ends the tracking. Success ends in tick(), one tick after the finishing
 * answer, while conflicts and failures end in handleAnswer() or fail(). Each of these calls stop()
 * before its callback, so isTracking() is already false there, and emits ended() after it.
 */
#include "JobTracker.h"

#include "Clock.h"
#include "HttpResponse.h"
#include "KRWindowControl.h"
#include "NDNewSeverApi.h"
#include "NDProgressModelWindow.h"
#include "NDUserSession.h"
#include "NDUtilText.h"
#include "NotificationCenter.h"
#include "RefreshModel.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

using NDUtil::localized;

// Brings numbers, booleans and strings to one text form, so the state 412 and "412", or the finish
// flag true and "true", compare alike. Null, a missing key, an array or an object gives an empty
// string.
QString textOf(const QJsonValue &value)
{
    if (value.isDouble())
        return QString::number(value.toDouble(), 'g', 16);
    if (value.isBool())
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return value.toString();
}

// The whole-number value of the text form, as "12.9" reads 12.
qint64 wholeNumberOf(const QJsonValue &value)
{
    // Text that is no number, and an infinite or NaN value, counts as 0, so a missing "total"
    // reads as 0.
    bool ok = false;
    const double number = textOf(value).trimmed().toDouble(&ok);
    return ok && std::isfinite(number) ? qint64(number) : 0;
}

} // namespace

const JobTracker::Kind JobTracker::Copy{QStringLiteral("com.nimbraBox.Copyfile"), QStringLiteral("Copying file,please..."),
                                        3, false, JobTracker::ShareConflict::Fails};
const JobTracker::Kind JobTracker::Move{QStringLiteral("com.nimbraBox.Movefile"), QStringLiteral("Moving file,please..."),
                                        4, false, JobTracker::ShareConflict::Asks};
// Of the three kinds only this one shows a percentage before the finish. It has no conflict
// handling, so a state of 412 is judged by its "type" like any other answer.
const JobTracker::Kind JobTracker::Rename{QStringLiteral("com.nimbraBox.renamefile"),
                                          QStringLiteral("The file is being renamed,please later..."), 2, true,
                                          JobTracker::ShareConflict::None};

JobTracker::JobTracker(const Kind &kind, QObject *parent) : QObject(parent), m_kind(kind) {}

JobTracker::~JobTracker()
{
    // A tracker destroyed in mid-job takes its sheet along, so no modal sheet is left without
    // anyone to end it.
    NotificationCenter::defaultCenter().removeObserver(this);
    if (m_sheet) {
        m_sheet->closeSheet();
        m_sheet->deleteLater();
    }
}

std::optional<QString> JobTracker::jobOf(const QString &response)
{
    // A response that is not a JSON object gives an empty body, whose "task_type" is not "2", so
    // it counts as an operation without a job.
    const QJsonObject body = QJsonDocument::fromJson(response.toUtf8()).object();
    // Ids are whole numbers of up to 64 bits: read as such, never in exponent form.
    const auto text = [&body](const char *key) {
        const QJsonValue value = body.value(QLatin1String(key));
        return value.isDouble() ? QString::number(qint64(value.toDouble())) : value.toString();
    };
    if (text("task_type") != QLatin1String("2"))
        return std::nullopt;
    return text("task_id");
}

QString JobTracker::progressTextFor(const Kind &kind, bool finished, qint64 progress, qint64 total)
{
    if (finished)
        return QStringLiteral("100%");
    if (!kind.showsPercent)
        return QString();
    // Single precision, as the sheet always showed it; nothing done of
    // nothing is none of it.
    const float share = total > 0 ? float(progress) / float(total) * 100.0f : 0.0f;
    return QString::asprintf("%.0f%%", double(share));
}

void JobTracker::start(const QString &taskId, QWidget *fallback)
{
    // A second start during a job is ignored and the first task id stays in force.
    if (m_tracking)
        return;
    m_taskId = taskId;
    m_tracking = true;
    m_jobFinished = false;
    m_failedPolls = 0;

    NotificationCenter &center = NotificationCenter::defaultCenter();
    // Removing first keeps a restarted tracker from being registered twice.
    center.removeObserver(this);
    // Another tracker's sheet posts the same name: only our own starts us.
    center.addObserver(m_kind.operString, this, [this](const Notification &) {
        if (m_makingSheet)
            startPolling();
    });
    // The flag is up only while the constructor runs, so the observer above must be registered
    // before it and the sheet's notification must be delivered during it. Otherwise polling would
    // not start.
    m_makingSheet = true;
    auto *sheet = new NDProgressModelWindow(localized(m_kind.titleKey), m_kind.operString, m_kind.sheetType);
    m_makingSheet = false;
    m_sheet = sheet;
    // Once its run ends the sheet deletes itself, and the guarded m_sheet then becomes null.
    connect(sheet, &NDProgressModelWindow::runEnded, sheet, &QObject::deleteLater);

    QWidget *over = nullptr;
    const QList<QPointer<QWidget>> mains = KRWindowControl::windowsOfClass(QStringLiteral("MainWindowController"));
    // No early exit: the last window still alive in the list wins.
    for (const QPointer<QWidget> &window : mains) {
        if (window)
            over = window;
    }
    if (!over)
        over = fallback;
    sheet->beginSheet(over);
}

void JobTracker::startPolling()
{
    // One timer serves all runs; stop() only halts it and the next start() sets it going again.
    if (!m_timer) {
        m_timer = new QTimer(this);
        m_timer->setTimerType(Qt::PreciseTimer);
        connect(m_timer, &QTimer::timeout, this, &JobTracker::tick);
    }
    m_timer->start(Clock::intervalMs(PollIntervalMs));
}

void JobTracker::tick()
{
    if (!m_tracking)
        return;
    // Set by an earlier answer. Waiting for this tick leaves the "100%" text on the sheet for up
    // to one interval before it closes.
    if (m_jobFinished) {
        stop();
        if (m_finished)
            m_finished();
        Q_EMIT ended();
        return;
    }
    // A slow server gets no second query while it still owes the first.
    if (m_queryOutstanding)
        return;
    m_queryOutstanding = true;
    // The answer may come after the tracker is destroyed, hence the guarded pointer. If tracking
    // has ended by then, the answer only clears the outstanding flag and its content is ignored.
    const QPointer<JobTracker> self = this;
    const std::shared_ptr<NDNewSeverApi> api = NDUserSession::shareUserSession()->getNDNewServerApi();
    api->asyncQuery(m_taskId, [self](const EntryResponse &answer) {
        if (!self)
            return;
        self->m_queryOutstanding = false;
        if (self->m_tracking)
            self->handleAnswer(answer);
    });
}

void JobTracker::handleAnswer(const EntryResponse &answer)
{
    const QJsonDocument document = QJsonDocument::fromJson(answer.response.toUtf8());
    if (!document.isObject()) {
        // Only failures in a row count: nine failures followed by one JSON object start again from
        // zero. A JSON array counts as a failure too.
        if (++m_failedPolls >= MaxFailedPolls)
            fail(localized(QStringLiteral("Server cannot be connected or retrieve data failed, please contact the Admin.")));
        return;
    }
    m_failedPolls = 0;
    const QJsonObject job = document.object();
    const QString message = textOf(job.value(QStringLiteral("message")));

    // Tested before "type", so an answer that carries both 412 and "error" is handled as a
    // conflict.
    if (m_kind.shareConflict != ShareConflict::None && textOf(job.value(QStringLiteral("state"))) == QLatin1String("412")) {
        if (m_kind.shareConflict == ShareConflict::Fails)
            return fail(message);
        stop();
        if (m_conflict)
            m_conflict(message);
        Q_EMIT ended();
        return;
    }
    if (textOf(job.value(QStringLiteral("type"))) == QLatin1String("error"))
        return fail(message);

    m_jobFinished = textOf(job.value(QStringLiteral("is_finish"))) == QLatin1String("true");
    const qint64 total = wholeNumberOf(job.value(QStringLiteral("total")));
    const qint64 progress = wholeNumberOf(job.value(QStringLiteral("progress")));
    // The record holds 32-bit counts, so larger or negative values are brought into range first.
    // The percentage text further down still uses the unclamped numbers.
    qint64 all = std::clamp<qint64>(total, 0, INT32_MAX);
    qint64 current = std::clamp<qint64>(progress, 0, INT32_MAX);
    // The sheet ends itself when the two are equal: before the finish the
    // bar stays one short of full.
    if (!m_jobFinished && current >= all) {
        // 10 of 10 before the finish becomes 10 of 11, and 0 of 0 becomes 0 of 1. With both at
        // INT32_MAX the total cannot grow, so the current value drops by one instead.
        all = std::min<qint64>(std::max<qint64>(all, current + 1), INT32_MAX);
        current = std::min(current, all - 1);
    }
    RefreshModel record(localized(m_kind.titleKey), qint32(all), qint32(current));
    record.setProgressText(progressTextFor(m_kind, m_jobFinished, progress, total));
    NotificationCenter::defaultCenter().post(kRefreshModalProgress, QVariant::fromValue(record));
}

void JobTracker::fail(const QString &message)
{
    stop();
    if (m_failed)
        m_failed(message);
    Q_EMIT ended();
}

void JobTracker::stop()
{
    m_tracking = false;
    // The timer is still null when tracking ends before polling has ever begun.
    if (m_timer)
        m_timer->stop();
    NotificationCenter::defaultCenter().removeObserver(this);
    if (m_sheet)
        m_sheet->closeSheet();
}
