#pragma once

#include "Clock.h"
#include "FileChooserRequest.h"
#include "FileChooserPresenter.h"
#include "DirectoryPropertyWindowController.h"
#include "FileHistoryWindowController.h"
#include "FilePropertyWindowController.h"
#include "KRWindowControl.h"
#include "MainEntryModel.h"
#include "MainWindowController.h"
#include "NDBrowsingHistory.h"
#include "NDStyleModel.h"
#include "Reachability.h"

#include "../session/SignInTestSupport.h"

#include <QApplication>
#include <QCloseEvent>
#include <QJsonArray>
#include <QPointer>
#include <QTableView>
#include <QtTest>

// A second-factor user signed in against the local service, with presenters
// for alerts and choosers, a reachable network and a short clock; the main
// window opened as the second-factor windows open it.
namespace MainWindowTest {

inline const QString User = QStringLiteral("bob");

class Fixture : public SessionTest::Fixture
{
public:
    QList<FileChooserRequest> choosers;
    QStringList chosen;
    QPointer<MainWindowController> window;

    // Once per test class: the service's users and the presenters.
    bool prepare()
    {
        Clock::setScale(0.05);
        if (!start())
            return false;
        FileChooserPresenter::shared().setPresenter([this](const FileChooserRequest &request) {
            choosers << request;
            return chosen;
        });
        Reachability::shared().setBackend([] { return Reachability::ReachableViaWiFi; });
        Reachability::shared().refresh();
        KRWindowControl::registerWindowClass<MainWindowController>();
        KRWindowControl::registerWindowClass<FilePropertyWindowController>();
        KRWindowControl::registerWindowClass<DirectoryPropertyWindowController>();
        KRWindowControl::registerWindowClass<FileHistoryWindowController>();
        // The version check finds nothing newer: it asks nothing of the user.
        service.setUpdateManifest({{QStringLiteral("bundleVersion"), QString()}});
        return true;
    }

    // Once per test: a second-factor sign-in.
    bool signIn()
    {
        choosers.clear();
        chosen.clear();
        alerts.clear();
        const QString challengeId = challenge(User);
        const auto answer = SessionTest::await<HttpResponse>([&](NDUserSession::SecondAuthResult done) {
            session()->tfa_otp(QStringLiteral("123456"), challengeId, done);
        });
        return answer && answer->status_code == QLatin1String("200") && !session()->sessionid().isEmpty();
    }

    // Opens the window and waits for its first listing.
    MainWindowController *open()
    {
        window = qobject_cast<MainWindowController *>(
            KRWindowControl::CreateWindowByClass(QStringLiteral("MainWindowController"), true));
        if (!window || !settle())
            return nullptr;
        return window;
    }

    // Waits until no listing is under way.
    bool settle()
    {
        QTest::qWait(20);
        return QTest::qWaitFor([this] { return window && !window->isListing(); }, 15000);
    }

    QList<RecordedRequest> listings() const { return service.requests(QStringLiteral("/v2/metadata/databox")); }
    QList<RecordedRequest> searches() const { return service.requests(QStringLiteral("/v2/search/databox")); }
    // The folder paths the listings asked for, in order ("root" for "/").
    QStringList listedPaths() const
    {
        QStringList paths;
        for (const RecordedRequest &request : listings())
            paths << QUrl::fromPercentEncoding(request.path).mid(QStringLiteral("/v2/metadata/databox").size());
        return paths;
    }
    int userInfoRequests() const { return int(service.requests(QStringLiteral("/v2/user/info/get")).size()); }

    QStringList shownNames() const
    {
        QStringList names;
        if (!window)
            return names;
        for (const Entry *entry : window->entryModel()->rowEntries())
            names << MainEntryModel::nameOf(*entry);
        return names;
    }

    bool selectRows(const QList<int> &rows)
    {
        QTableView *table = window->mTableViewUserList();
        table->clearSelection();
        for (int row : rows)
            table->selectionModel()->select(window->entryModel()->index(row, 0),
                                            QItemSelectionModel::Select | QItemSelectionModel::Rows);
        return table->selectionModel()->selectedRows().size() == rows.size();
    }

    int rowOf(const QString &name) const { return int(shownNames().indexOf(name)); }

    // What the window system sends when the user closes the window.
    static void closeByUser(QWidget *widget)
    {
        QCloseEvent event;
        QSpontaneKeyEvent::setSpontaneous(&event);
        QCoreApplication::instance()->notify(widget->windowHandle(), &event);
    }

    void closeWindows()
    {
        for (QWidget *widget : QApplication::topLevelWidgets())
            widget->close();
        for (QWidget *widget : QApplication::topLevelWidgets())
            widget->deleteLater();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // After each test: no window, no session, the style as it was.
    void finish()
    {
        closeWindows();
        NDStyleModel::shareStyleModel().setCustom_default_selected_node(QString());
        NDStyleModel::shareStyleModel().setCustom_preview_type(QString());
        signOut();
    }

    ~Fixture()
    {
        closeWindows();
        FileChooserPresenter::shared().setPresenter({});
        Reachability::shared().setBackend({});
        Clock::setScale(1.0);
    }
};

} // namespace MainWindowTest
