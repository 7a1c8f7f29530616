#pragma once

#include "../mainwindow/MainWindowTestSupport.h"

#include "CopyMoveWindowController.h"
#include "DataSource.h"
#include "FileSystemItem.h"
#include "LocalService.h"
#include "NotificationCenter.h"
#include "RefreshModel.h"
#include "ServiceContext.h"

#include <QElapsedTimer>
#include <QPushButton>
#include <QTreeView>

// What the file-operation dialog tests add to the main window's fixture:
// items made on the service as entries, folder rows picked in a dialog's
// tree, the progress records the job sheets receive, and alerts answered
// by a chosen button.
namespace FileOpsTest {

// The signed-in user (the service has a record type of the same name as the main window's constant).
inline const QString Bob = MainWindowTest::User;

inline std::optional<Entry> entryOf(const QJsonObject &json)
{
    return Entry::initWithAttributes(json.toVariantMap());
}

// Progress records as the sheets receive them, with their arrival times.
class ProgressRecorder
{
public:
    struct Record
    {
        RefreshModel model;
        qint64 atMs = 0;
    };
    QList<Record> records;
    QElapsedTimer clock;

    ProgressRecorder()
    {
        clock.start();
        NotificationCenter::defaultCenter().addObserver(kRefreshModalProgress, this, [this](const Notification &note) {
            records << Record{note.object.value<RefreshModel>(), clock.elapsed()};
        });
    }
    ~ProgressRecorder() { NotificationCenter::defaultCenter().removeObserver(this); }
};

// Answers every question with the button at `answer` (0 "OK", 1 "Cancel")
// while it lives, recording into the fixture's alerts.
class AlertAnswer
{
public:
    AlertAnswer(QList<AlertRequest> &alerts, int answer)
    {
        AlertPresenter::shared().setPresenter([&alerts, answer](const AlertRequest &request) {
            alerts << request;
            return request.buttons.size() > 1 ? answer : 0;
        });
    }
    ~AlertAnswer() {}
};

class Fixture : public MainWindowTest::Fixture
{
public:
    int finishedCalls = 0;

    qint64 userIdOf(const QString &slug)
    {
        const auto user = service.service().context().accounts.findForLogin(slug);
        return user ? user->id : 0;
    }

    Entry item(const QString &space, const QString &path)
    {
        const auto entry = entryOf(service.entry(Bob, space, path));
        return entry.value_or(Entry());
    }

    bool exists(const QString &space, const QString &path) { return !service.entry(Bob, space, path).isEmpty(); }

    // Locks the item as another user would.
    bool lockAsOther(const QString &space, const QString &path, const QString &slug = QStringLiteral("alice"))
    {
        const qint64 neid = qint64(service.entry(Bob, space, path).value(QStringLiteral("neid")).toDouble());
        return service.service().context().tree.lock(neid, userIdOf(slug), 3600).ok();
    }

    // The dialog as the main window opens it: sources first, then shown.
    CopyMoveWindowController *openCopyMove(const QList<Entry> &sources)
    {
        auto *dialog = KRWindowControl::open<CopyMoveWindowController>(
            {.instance = KRWindowControl::Instance::New, .front = false});
        dialog->setSrcPath(sources);
        dialog->setMAccessMode_Root(QStringLiteral("1023"));
        KRWindowControl::front(dialog);
        dialog->setFinishedBlock([this](bool) { ++finishedCalls; });
        if (!QTest::qWaitFor([dialog] { return dialog->dataSource()->rootCount() > 0; }, 10000))
            return nullptr;
        return dialog;
    }

    // Selects the folder row of path in the space, expanding the way there.
    static bool selectFolder(CopyMoveWindowController *dialog, const QString &space, const QString &path)
    {
        DataSource *source = dialog->dataSource();
        QTreeView *tree = dialog->mOutLineView();
        QModelIndex at;
        for (int row = 0; row < source->rowCount(); ++row) {
            if (source->itemForIndex(source->index(row, 0))->path_type() == space)
                at = source->index(row, 0);
        }
        if (!at.isValid())
            return false;
        for (const QString &name : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
            tree->expand(at);
            const QModelIndex parent = at;
            at = QModelIndex();
            (void)QTest::qWaitFor([&] {
                for (int row = 0; row < source->rowCount(parent); ++row) {
                    const QModelIndex child = source->index(row, 0, parent);
                    if (source->itemForIndex(child)->relativePath() == name)
                        at = child;
                }
                return at.isValid();
            }, 10000);
            if (!at.isValid())
                return false;
        }
        tree->selectionModel()->select(at, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        tree->setCurrentIndex(at);
        return tree->selectionModel()->selectedRows().size() == 1;
    }

    QList<RecordedRequest> batches(bool copy) const
    {
        return service.requests(copy ? QStringLiteral("/v2/fileops/batch_copy") : QStringLiteral("/v2/fileops/batch_move"));
    }
    int polls() const { return int(service.requests(QStringLiteral("/v2/async/query")).size()); }

    QStringList alertTexts() const
    {
        QStringList texts;
        for (const AlertRequest &alert : alerts)
            texts << alert.informativeText;
        return texts;
    }

    void finishTest()
    {
        AlertPresenter::shared().setPresenter([this](const AlertRequest &request) {
            alerts << request;
            return 0;
        });
        service.setJobThreshold(20);
        service.setJobStepPause(0);
        finishedCalls = 0;
        finish();
    }
};

} // namespace FileOpsTest
