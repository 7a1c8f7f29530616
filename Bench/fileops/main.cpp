// The main window's file operations against the local service.
//
// A move of 1,000 items that the service runs as a job, from the press of
// "Move" in the copy/move dialog opened by the main window to the dialog's
// last finished call (the job followed behind the progress sheet), next to
// the service's own time for the same job: the same batch_move sent through
// NDNewSeverApi and "/async/query" polled every 10 ms until "is_finish".
//
//   bench-fileops [--runs N]
//
// Times are wall-clock seconds, median of the runs; the service runs in a
// child process (the benchmark started again with "--service").

#include "BenchServiceClient.h"
#include "CopyMoveWindowController.h"
#include "DataSource.h"
#include "FileSystemItem.h"
#include "HttpResponse.h"
#include "KRWindowControl.h"
#include "LocalServiceHarness.h"
#include "MainEntryModel.h"
#include "MainWindowController.h"
#include "NDNewSeverApi.h"
#include "NDStyleModel.h"
#include "NDUserSession.h"
#include "TestEnvironment.h"
// Written beside this file for the same executable:
#include "DeleteBench.h"
#include "DropBench.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTextStream>
#include <QTreeView>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

constexpr int Items = 1000;
const QString Bench = QStringLiteral("bench");
const QString Self = QStringLiteral("self");
// The items go from one folder to the other and back, so every run moves
// the same 1,000 items.
const QString Left = QStringLiteral("/left");
const QString Right = QStringLiteral("/right");

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values.at(values.size() / 2);
}

void goalPlus(const char *name, double measured, double reference, double allowance)
{
    std::printf("goal %s: %.2f s (target <= %.2f s, the reference + %.1f s) %s\n", name, measured,
                reference + allowance, allowance, measured <= reference + allowance ? "met" : "short");
}

int runService()
{
    LocalServiceHarness service;
    service.addUser(Bench, QStringLiteral("secret"), QJsonObject{{QStringLiteral("user_name"), Bench}});
    // The version check finds nothing newer: no question holds the window.
    service.setUpdateManifest({{QStringLiteral("bundleVersion"), QString()}});
    service.makeFolder(Bench, Self, Left);
    service.makeFolder(Bench, Self, Right);
    for (int i = 0; i < Items; ++i)
        service.putFile(Bench, Self, QStringLiteral("%1/item %2.txt").arg(Left).arg(i, 4, 10, QLatin1Char('0')),
                        QByteArray::number(i));
    const LocalServiceHarness::SignIn session = service.signIn(Bench);
    std::printf("READY %s %s %s\n", qPrintable(service.baseUrl()), qPrintable(session.sessionId),
                qPrintable(session.csrf));
    std::fflush(stdout);
    QTextStream in(stdin);
    QString line;
    while (in.readLineInto(&line)) {
    }
    return 0;
}

// A figure taken after a wait that never ended would mean nothing.
void waitFor(const std::function<bool()> &condition, int timeoutMs, const char *what)
{
    if (!QTest::qWaitFor(condition, timeoutMs)) {
        std::fprintf(stderr, "%s did not end in time\n", what);
        std::exit(1);
    }
}

QList<Entry> childrenOf(const QString &folder)
{
    QList<Entry> children;
    bool done = false;
    NDUserSession::shareUserSession()->browsePath(Self, folder, QString(), QString(), QString(), QString(),
                                                  [&](const EntryResponse &answer) {
                                                      children = answer.entry.entryArray;
                                                      done = true;
                                                  });
    waitFor([&] { return done; }, 60000, "a listing");
    return children;
}

Entry folderEntry(const QString &path)
{
    bool done = false;
    Entry folder;
    NDUserSession::shareUserSession()->browsePath(Self, path, QString(), QString(), QString(), QString(),
                                                  [&](const EntryResponse &answer) {
                                                      folder = answer.entry;
                                                      done = true;
                                                  });
    waitFor([&] { return done; }, 60000, "a listing");
    return folder;
}

// Selects the row of a top-level folder of the private space in the dialog's tree.
bool selectTarget(CopyMoveWindowController *dialog, const QString &name)
{
    DataSource *source = dialog->dataSource();
    QModelIndex root;
    for (int row = 0; row < source->rowCount(); ++row) {
        if (source->itemForIndex(source->index(row, 0))->path_type() == Self)
            root = source->index(row, 0);
    }
    if (!root.isValid())
        return false;
    dialog->mOutLineView()->expand(root);
    QModelIndex at;
    waitFor([&] {
        for (int row = 0; row < source->rowCount(root); ++row) {
            const QModelIndex child = source->index(row, 0, root);
            if (source->itemForIndex(child)->relativePath() == name)
                at = child;
        }
        return at.isValid();
    }, 30000, "the tree's listing");
    dialog->mOutLineView()->selectionModel()->select(at, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    return true;
}

// "Move" pressed in the dialog the window opened for the items, to the
// dialog's finished call at the job's end.
double moveThroughWindow(MainWindowController *window, const QString &from, const QString &to)
{
    const QList<Entry> items = childrenOf(from);
    if (items.size() != Items) {
        std::fprintf(stderr, "%lld items in %s\n", qlonglong(items.size()), qPrintable(from));
        std::exit(1);
    }
    window->copyMoveAction(items);
    CopyMoveWindowController *dialog = window->copyMoveWC();
    waitFor([&] { return dialog && dialog->dataSource()->rootCount() > 0; }, 30000, "the dialog's roots");
    if (!selectTarget(dialog, to.mid(1)))
        std::exit(1);
    int finishedCalls = 0;
    dialog->setFinishedBlock([&finishedCalls](bool) { ++finishedCalls; });
    QElapsedTimer timer;
    timer.start();
    dialog->mMoveButton()->click();
    // Called on the answer and at the job's end.
    waitFor([&] { return finishedCalls >= 2; }, 120000, "the move job");
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    QTest::qWait(50);
    return seconds;
}

// The same batch_move through the server interface, its job polled every 10 ms.
double moveAlone(const QString &from, const QString &to)
{
    const QList<Entry> items = childrenOf(from);
    const Entry target = folderEntry(to);
    QVariantList paths, types, froms, prefixes, neids;
    for (const Entry &item : items) {
        paths << item.path.toText();
        types << Self;
        froms << QString();
        prefixes << QString();
        neids << item.neid.toText();
    }
    const std::shared_ptr<NDNewSeverApi> api = NDUserSession::shareUserSession()->getNDNewServerApi();
    QElapsedTimer timer;
    timer.start();
    QString taskId;
    bool answered = false;
    api->batchMoveWithUrlsPathType(types, paths, froms, prefixes, neids, Self, to, QString(), QString(),
                                   target.neid.toText(), false, [&](const BatchResponse &answer) {
                                       const QJsonObject body = QJsonDocument::fromJson(answer.response.toUtf8()).object();
                                       taskId = body.value(QStringLiteral("task_id")).toVariant().toString();
                                       answered = true;
                                   });
    waitFor([&] { return answered; }, 60000, "the batch answer");
    if (taskId.isEmpty()) {
        std::fprintf(stderr, "the move was not answered with a job\n");
        std::exit(1);
    }
    bool finished = false;
    while (!finished) {
        bool polled = false;
        api->asyncQuery(taskId, [&](const EntryResponse &answer) {
            const QJsonObject body = QJsonDocument::fromJson(answer.response.toUtf8()).object();
            finished = body.value(QStringLiteral("is_finish")).toBool();
            polled = true;
        });
        waitFor([&] { return polled; }, 60000, "a job query");
        if (!finished)
            QTest::qWait(10);
    }
    return double(timer.nsecsElapsed()) / 1e9;
}

} // namespace

int main(int argc, char **argv)
{
    int runs = 3;
    for (int i = 1; i + 1 < argc; ++i) {
        if (QByteArray(argv[i]) == "--runs")
            runs = std::max(1, QByteArray(argv[i + 1]).toInt());
    }
    if (argc > 1 && QByteArray(argv[1]) == "--service") {
        QCoreApplication app(argc, argv);
        return runService();
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TestEnvironment environment;
    QApplication app(argc, argv);
    BenchServiceClient client;
    if (!client.start())
        return 1;

    KRWindowControl::registerWindowClass<MainWindowController>();
    NDStyleModel::shareStyleModel().setCustom_default_selected_node(Self);
    auto *window = qobject_cast<MainWindowController *>(
        KRWindowControl::CreateWindowByClass(QStringLiteral("MainWindowController"), true));
    if (!window)
        return 1;
    waitFor([&] { return !window->isListing(); }, 60000, "the first listing");

    // Each run moves the items over through the window, then back alone.
    QList<double> moved, alone;
    for (int run = 0; run < runs; ++run) {
        moved << moveThroughWindow(window, Left, Right);
        alone << moveAlone(Right, Left);
    }

    std::printf("%-44s %10s %10s\n", "figure (median, seconds)", "window", "reference");
    std::printf("%-44s %10.2f %10.2f\n", "move of 1,000 items, Move to callback", median(moved), median(alone));
    goalPlus("move", median(moved), median(alone), 1.1);

    benchDeletes();
    benchDrop();

    client.process.closeWriteChannel();
    client.process.waitForFinished(10000);
    return 0;
}
