/*
 * Creates two folders of files on the service, one handled through the window's sheet and one
 * through direct API calls, and compares the times. The configuration and session are pointed at
 * the service before the window is created, since both paths work through them. The restores act
 * on the same entries the deletes removed, so each restore has to follow its delete. Answers
 * arrive through the event loop, which the waits keep running.
 */
#include "DeleteBench.h"

#include "AlertPresenter.h"
#include "HttpResponse.h"
#include "KRWindowControl.h"
#include "LocalServiceHarness.h"
#include "MainWindowController.h"
#include "NDConfig.h"
#include "NDNewSeverApi.h"
#include "NDUserSession.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QTest>

#include <cstdio>
#include <functional>

namespace {

const QString Slug = QStringLiteral("deletebench");
const QString Space = QStringLiteral("ent");
constexpr int Items = 1000;

// The ratio is measured over reference: 3.0 s against 2.5 s is 1.20x, within a factor of 1.5.
void goal(const char *name, double measured, double reference, double factor)
{
    const double ratio = reference > 0 ? measured / reference : 0;
    std::printf("goal %s: %.2fx (target <= %.2fx of the reference) %s\n", name, ratio, factor,
                ratio <= factor ? "met" : "short");
}

// Events are processed while waiting, so the callbacks that make `done` true can run. Returns
// false when the time is up first.
bool waitFor(const std::function<bool()> &done, int ms = 120000)
{
    return QTest::qWaitFor(done, ms);
}

// Folder `folder` with Items small files, as entries.
QList<Entry> makeFiles(LocalServiceHarness &service, const QString &folder)
{
    service.makeFolder(Slug, Space, folder);
    QList<Entry> entries;
    for (int i = 0; i < Items; ++i) {
        const QString path = folder + QStringLiteral("/f%1.txt").arg(i);
        service.putFile(Slug, Space, path, QByteArray::number(i));
        // The entry is built from what the service reports for the file. One that cannot be built
        // is left out, so callers go by the size of the list and not by Items.
        if (auto entry = Entry::initWithAttributes(service.entry(Slug, Space, path).toVariantMap()))
            entries << *entry;
    }
    return entries;
}

// The batch call takes parallel lists, one per attribute; a list of one makes each request delete
// a single item.
QVariantList one(const NDScalar &value)
{
    return QVariantList{value.toVariant()};
}

// Seconds from the sheet's start to its end.
double throughSheet(MainWindowController *window, const std::function<void()> &start)
{
    QElapsedTimer timer;
    timer.start();
    // `start` must have opened the sheet by the time it returns: the wait ends as soon as
    // modelWC() is null, which would be at once if the sheet came later.
    start();
    if (!waitFor([window] { return !window->modelWC(); }))
        return -1;
    return double(timer.nsecsElapsed()) / 1e9;
}

// The same deletes, each sent when the one before has answered.
double deletesBackToBack(const QList<Entry> &entries)
{
    const std::shared_ptr<NDNewSeverApi> api = NDUserSession::shareUserSession()->getNDNewServerApi();
    // `next` moves on when a request is sent, `answered` when its answer comes. The lambda is held
    // in a named std::function because the callback calls it again.
    int next = 0;
    int answered = 0;
    std::function<void()> send = [&] {
        // The first call reads an entry before any size check, so the list must not be empty.
        const Entry &item = entries.at(next++);
        api->batchDeletePathType(one(item.path_type), one(item.path), one(item.from), one(item.neid), one(item.prefix_neid),
                                 false, [&](const BatchResponse &) {
                                     ++answered;
                                     // With 1,000 entries, the last answer finds `next` at 1,000
                                     // and sends nothing, which ends the chain.
                                     if (next < entries.size())
                                         send();
                                 });
    };
    QElapsedTimer timer;
    timer.start();
    send();
    if (!waitFor([&] { return answered == entries.size(); }))
        return -1;
    return double(timer.nsecsElapsed()) / 1e9;
}

// The same restores, all sent at once.
double restoresAtOnce(const QList<Entry> &entries)
{
    const std::shared_ptr<NDNewSeverApi> api = NDUserSession::shareUserSession()->getNDNewServerApi();
    int answered = 0;
    QElapsedTimer timer;
    timer.start();
    // No answer is waited for inside the loop; the answers are counted afterwards, while the wait
    // runs the event loop. The time includes the sending.
    for (const Entry &item : entries)
        api->unDeleteFolderPathType(item.path_type.toText(), item.path.toText(), item.from.toText(), item.prefix_neid,
                                    [&](const EntryResponse &) { ++answered; });
    if (!waitFor([&] { return answered == entries.size(); }))
        return -1;
    return double(timer.nsecsElapsed()) / 1e9;
}

} // namespace

void benchDeletes()
{
    LocalServiceHarness service;
    if (!service.isRunning())
        return;
    service.addUser(Slug, QStringLiteral("secret"), QJsonObject{{QStringLiteral("user_name"), Slug}});
    const LocalServiceHarness::SignIn signIn = service.signIn(Slug);

    // Pointed at this service for the figures, and back afterwards.
    std::optional<NDConfigInfoModel> config = NDConfig::getInfoFromXMLConfig();
    // Leaves before the configuration or the session has been touched, so there is nothing to put
    // back.
    if (!config)
        return;
    const QString oldHost = config->serverHost();
    config->setServerHost(service.baseUrl());
    NDConfig::saveConfigInfo(*config);
    NDUserSession *session = NDUserSession::shareUserSession();
    const QString oldSession = session->sessionid();
    const QString oldCsrf = session->csrfString();
    const std::optional<NDUserInfo> oldUser = session->getLoginUserInfo();
    session->setSessionid(signIn.sessionId);
    session->setCsrfString(signIn.csrf);
    NDUserInfo user;
    user.userName = Slug;
    user.uid = QString::number(signIn.userId);
    // 2^50 bytes with none used, so the quota does not get in the way. The shift needs qint64, as
    // it would overflow an int.
    user.quota = QString::number(qint64(1) << 50);
    user.used = QStringLiteral("0");
    session->setLoginUserinfo(user);
    // The window asks nothing: every question is answered with its first button.
    AlertPresenter::shared().setPresenter([](const AlertRequest &) { return 0; });

    KRWindowControl::registerWindowClass<MainWindowController>();
    auto *window = qobject_cast<MainWindowController *>(
        KRWindowControl::CreateWindowByClass(QStringLiteral("MainWindowController"), true));
    if (window && waitFor([window] { return !window->isListing(); }, 60000)) {
        const QList<Entry> sheetItems = makeFiles(service, QStringLiteral("/sheet"));
        const QList<Entry> plainItems = makeFiles(service, QStringLiteral("/plain"));

        const double deleted = throughSheet(window, [&] { window->alertDidEnd(1, 0, sheetItems); });
        // Lets the window finish its listing, so that those requests do not run into the next
        // measurement.
        waitFor([window] { return !window->isListing(); }, 60000);
        const double deletedPlain = deletesBackToBack(plainItems);
        // These are the entries deleted above; the restore needs them to be deleted already.
        const double restored = throughSheet(window, [&] { window->goRecoverFileFromDeleted(sheetItems); });
        waitFor([window] { return !window->isListing(); }, 60000);
        const double restoredPlain = restoresAtOnce(plainItems);

        std::printf("%d deletes through the sheet        %.3f s\n", Items, deleted);
        std::printf("%d batch deletes back to back       %.3f s\n", Items, deletedPlain);
        std::printf("%d restores through the sheet       %.3f s\n", Items, restored);
        std::printf("%d restores sent at once            %.3f s\n", Items, restoredPlain);
        goal("delete", deleted, deletedPlain, 1.5);
        goal("restore", restored, restoredPlain, 1.5);
        window->close();
    } else {
        std::printf("the main window did not open\n");
    }
    // Carries out pending deleteLater calls now, while the session and the server address still
    // belong to this service.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    AlertPresenter::shared().setPresenter({});
    session->setSessionid(oldSession);
    session->setCsrfString(oldCsrf);
    if (oldUser)
        session->setLoginUserinfo(*oldUser);
    // Read afresh instead of saving the first copy again, so only the host goes back and other
    // settings saved meanwhile are kept.
    config = NDConfig::getInfoFromXMLConfig();
    if (config) {
        config->setServerHost(oldHost);
        NDConfig::saveConfigInfo(*config);
    }
}
