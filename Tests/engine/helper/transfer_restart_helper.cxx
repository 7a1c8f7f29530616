// Runs the transfer engine in a process of its own, so that a test can kill
// it in the middle of a transfer and start it again with the same HOME.
//
//   transfer-restart-helper upload|download SERVER SESSION CSRF LOCAL REMOTE
//       adds the transfer and prints "BITS <flags>" at every posted change,
//       until it ends or the process is killed;
//   transfer-restart-helper resume SERVER SESSION CSRF
//       loads the stored tasks, prints "LOADED <id> <state> <flags>" for each
//       after "LOADTASK", resumes them and prints "END <id> <state>" for each.
#include "MainThread.h"
#include "NDConfig.h"
#include "NDTransferManager.h"
#include "NDUserSession.h"
#include "NotificationCenter.h"

#include <QCoreApplication>
#include <QSet>
#include <QTextStream>
#include <QTimer>

namespace {

QString flags(const NDTaskInfo &task)
{
    QString text;
    for (const bool done : task.fileBits().value_or(QList<bool>()))
        text += done ? QLatin1Char('1') : QLatin1Char('0');
    return text.isEmpty() ? QStringLiteral("-") : text;
}

void say(const QString &line)
{
    QTextStream out(stdout);
    out << line << Qt::endl;
}

bool signIn(const QString &server, const QString &session, const QString &csrf)
{
    std::optional<NDConfigInfoModel> config = NDConfig::getInfoFromXMLConfig();
    if (!config)
        return false;
    config->setServerHost(server);
    if (!NDConfig::saveConfigInfo(*config))
        return false;
    NDUserSession *user = NDUserSession::shareUserSession();
    user->setSessionid(session);
    user->setCsrfString(csrf);
    NDUserInfo info;
    info.userName = QStringLiteral("alice");
    info.quota = QString::number(100LL << 30);
    info.used = QStringLiteral("0");
    user->setLoginUserinfo(info);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 5 || !signIn(args.at(2), args.at(3), args.at(4)))
        return 2;
    const QString mode = args.at(1);
    const NetworkParam param(args.at(2), args.at(2), args.at(3));
    NotificationCenter &center = NotificationCenter::defaultCenter();
    QSet<QString> open;
    int dummy = 0;
    bool loaded = false;

    center.addObserver(QStringLiteral("TASK_STATE_CHANGED"), &dummy, [&](const Notification &n) {
        const NDTaskInfo task = n.object.value<NDTaskInfo>();
        say(QStringLiteral("BITS %1").arg(flags(task)));
        if (task.task_state() != NDTaskStateComplete && task.task_state() != NDTaskStateError)
            return;
        if (mode == QLatin1String("resume") && open.remove(task.taskId()))
            say(QStringLiteral("END %1 %2").arg(task.taskId()).arg(task.task_state()));
        if (open.isEmpty())
            QTimer::singleShot(0, &app, [] { QCoreApplication::exit(0); });
    });
    center.addObserver(QStringLiteral("LOADTASK"), &dummy, [&](const Notification &) {
        if (std::exchange(loaded, true))
            return;
        if (mode == QLatin1String("resume")) {
            QList<NDTaskInfo> stored;
            for (const qint32 direction : {1, 2}) {
                for (const auto &operation : NDTransferManager::manager(direction)->allOperation())
                    stored << operation->getTaskInfo();
            }
            for (const NDTaskInfo &task : std::as_const(stored)) {
                say(QStringLiteral("LOADED %1 %2 %3").arg(task.taskId()).arg(task.task_state()).arg(flags(task)));
                if (task.task_state() != NDTaskStateComplete)
                    open.insert(task.taskId());
            }
            for (const NDTaskInfo &task : std::as_const(stored))
                NDTransferManager::resumeTransfer(task.taskId());
            if (open.isEmpty())
                QCoreApplication::exit(0);
            return;
        }
        NDTransferInfo request;
        request.setPath_type(QStringLiteral("self"));
        request.setPath(args.value(6));
        if (mode == QLatin1String("upload")) {
            request.setDirection(NDTransferDirectionUpload);
            request.setLocalPath(args.value(5));
        } else {
            request.setDirection(NDTransferDirectionDownload);
            request.setDownloadPath(args.value(5));
        }
        open.insert(NDTransferManager::addFile(request));
        say(QStringLiteral("ADDED"));
    });
    runOnMain([param] { NDTransferManager::setNetworkParam(param); });
    return app.exec();
}
