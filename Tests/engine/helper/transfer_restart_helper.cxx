// Runs the transfer engine in a process of its own, so that a test can kill
// it in the middle of a transfer and start it again with the same HOME.
//
//   transfer-restart-helper upload|download SERVER SESSION CSRF LOCAL REMOTE
//       adds the transfer and prints "BITS <flags>" at every posted change,
//       until it ends or the process is killed;
//   transfer-restart-helper batch SERVER SESSION CSRF BLOCKSIZE LIST
//       adds every transfer of the file LIST (lines "upload|download LOCAL
//       REMOTE") with downloads cut into BLOCKSIZE bytes, prints "ADDED" once
//       all are in and "END <id> <state> <target>" as each one ends;
//   transfer-restart-helper resume SERVER SESSION CSRF [BLOCKSIZE]
//       loads the stored tasks, prints "LOADED <id> <state> <flags>" for each
//       after "LOADTASK", resumes them and prints "END <id> <state>" for each
//       (with BLOCKSIZE, followed by the task's download target or local path).
#include "EngineConfig.h"
#include "MainThread.h"
#include "NDConfig.h"
#include "NDTransferManager.h"
#include "NDUserSession.h"
#include "NotificationCenter.h"

#include <QCoreApplication>
#include <QFile>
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
    const QString mode = args.value(1);
    // Batch runs name each ended task's file, so a caller can check the bytes
    // of every task that said it was complete. Their block size is set before
    // the sign-in, which loads the stored tasks.
    const bool batch = mode == QLatin1String("batch") || (mode == QLatin1String("resume") && args.size() > 5);
    if (batch)
        EngineConfig::enginConfig().setDownloadBlockSize(args.at(5).toLongLong());
    if (args.size() < 5 || !signIn(args.at(2), args.at(3), args.at(4)))
        return 2;
    const NetworkParam param(args.at(2), args.at(2), args.at(3));
    NotificationCenter &center = NotificationCenter::defaultCenter();
    QSet<QString> open;
    int dummy = 0;
    bool loaded = false;
    const auto fileOf = [](const NDTaskInfo &task) {
        return NDTransferIsUploadDirection(task.direction()) ? task.localPath() : task.downloadPath();
    };

    center.addObserver(QStringLiteral("TASK_STATE_CHANGED"), &dummy, [&](const Notification &n) {
        const NDTaskInfo task = n.object.value<NDTaskInfo>();
        say(QStringLiteral("BITS %1").arg(flags(task)));
        if (task.task_state() != NDTaskStateComplete && task.task_state() != NDTaskStateError)
            return;
        if ((mode == QLatin1String("resume") || batch) && open.remove(task.taskId())) {
            QString line = QStringLiteral("END %1 %2").arg(task.taskId()).arg(task.task_state());
            if (batch)
                line += QLatin1Char(' ') + fileOf(task);
            say(line);
        }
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
            // As the windows do: a completed task is not started again.
            for (const NDTaskInfo &task : std::as_const(stored)) {
                if (open.contains(task.taskId()))
                    NDTransferManager::resumeTransfer(task.taskId());
            }
            if (open.isEmpty())
                QCoreApplication::exit(0);
            return;
        }
        const auto add = [&](const QString &direction, const QString &local, const QString &remote) {
            NDTransferInfo request;
            request.setPath_type(QStringLiteral("self"));
            request.setPath(remote);
            if (direction == QLatin1String("upload")) {
                request.setDirection(NDTransferDirectionUpload);
                request.setLocalPath(local);
            } else {
                request.setDirection(NDTransferDirectionDownload);
                request.setDownloadPath(local);
            }
            open.insert(NDTransferManager::addFile(request));
        };
        if (mode == QLatin1String("batch")) {
            QFile list(args.value(6));
            if (!list.open(QIODevice::ReadOnly | QIODevice::Text))
                QCoreApplication::exit(2);
            for (const QByteArray &line : list.readAll().split('\n')) {
                const QStringList parts = QString::fromUtf8(line).split(QLatin1Char(' '));
                if (parts.size() == 3)
                    add(parts.at(0), parts.at(1), parts.at(2));
            }
        } else {
            add(mode, args.value(5), args.value(6));
        }
        say(QStringLiteral("ADDED"));
    });
    runOnMain([param] { NDTransferManager::setNetworkParam(param); });
    return app.exec();
}
