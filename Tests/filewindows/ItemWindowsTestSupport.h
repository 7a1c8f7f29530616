#pragma once

#include "../mainwindow/MainWindowTestSupport.h"

#include "AppDelegate.h"
#include "FileHistoryCellView.h"
#include "FileHistoryModel.h"
#include "LocalService.h"
#include "NDTransferDefines.h"
#include "NDTransferManager.h"
#include "ServiceContext.h"

#include <QLabel>
#include <QTableView>

#include <ctime>

// What the properties and version window tests add to the main window's
// fixture: items on the service as entries, locks of other users, and the
// windows as the main window opens them.
namespace ItemWindowsTest {

inline const QString Bob = MainWindowTest::User;
inline const QString Ent = QStringLiteral("ent");

// Runs a test in one time zone and puts the old one back.
class TimeZoneGuard
{
public:
    explicit TimeZoneGuard(const QByteArray &zone) : m_old(qgetenv("TZ")), m_had(qEnvironmentVariableIsSet("TZ"))
    {
        qputenv("TZ", zone);
        tzset();
    }
    ~TimeZoneGuard()
    {
        if (m_had)
            qputenv("TZ", m_old);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    QByteArray m_old;
    bool m_had;
};

class Fixture : public MainWindowTest::Fixture
{
public:
    // The answer every question gets: 0 the first button ("OK"), 1 the second.
    int answer = 0;

    bool prepareItems()
    {
        if (!prepare())
            return false;
        AlertPresenter::shared().setPresenter([this](const AlertRequest &request) {
            alerts << request;
            return request.buttons.size() > 1 ? answer : 0;
        });
        return true;
    }

    // A sign-in whose transfer engines run.
    bool signInWithEngines()
    {
        const int loads = loadTaskPosts;
        return signIn() && waitForEngines(loads);
    }

    Entry item(const QString &path, const QString &space = Ent)
    {
        return Entry::initWithAttributes(service.entry(Bob, space, path).toVariantMap()).value_or(Entry());
    }

    qint64 userIdOf(const QString &slug)
    {
        const auto user = service.service().context().accounts.findForLogin(slug);
        return user ? user->id : 0;
    }

    // Locks the item as that user would.
    bool lockAs(const QString &slug, const QString &path)
    {
        const qint64 neid = item(path).neid.toLongLong();
        return service.service().context().tree.lock(neid, userIdOf(slug), 3600).ok();
    }

    QStringList alertTexts() const
    {
        QStringList texts;
        for (const AlertRequest &alert : alerts)
            texts << alert.informativeText;
        return texts;
    }

    // Waits for the alerts a window shows once its caller has returned.
    bool waitForAlerts(int count) { return QTest::qWaitFor([&] { return alerts.size() >= count; }, 5000); }

    // The version window of the file, as the main window's history action opens it.
    FileHistoryWindowController *openHistory(const Entry &file)
    {
        window->showFileHistory(file, window->userInfo());
        FileHistoryWindowController *history = window->fileHistoryWC();
        if (!history || !QTest::qWaitFor([history] { return !history->isAsking(); }, 10000))
            return nullptr;
        return history;
    }

    // Clicks the restore (or download) button the cell view draws on the row.
    static void clickCellButton(FileHistoryWindowController *history, int row, bool restore)
    {
        QTableView *table = history->mTableViewHistory();
        const QRect cell = table->visualRect(history->historyModel()->index(row, FileHistoryModel::DateColumn));
        const QRect button = restore ? FileHistoryCellView::recoverRect(cell) : FileHistoryCellView::downloadRect(cell);
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, button.center());
    }

    void finishItems()
    {
        answer = 0;
        NDTransferManager::pauseAllTransferTask();
        NDTransferManager::deleteAllTransfer(NDTransferDirectionDownload);
        finish();
    }
};

} // namespace ItemWindowsTest
