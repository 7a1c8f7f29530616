// The main window's figures with a folder of 10,000 entries: opening it to
// the last row painted, one page appended, the three sorts, list to icons
// and back, select-all with the gating and the context menu, and the bytes
// a row costs, each next to a plain reference doing the same work.
//
//   bench-mainwindow [--runs N]
//
// Times are the main thread's CPU time, median of the runs; the service runs
// in a child process (the benchmark started again with "--service"), so its
// work is not counted.

#include "BenchServiceClient.h"
#include "HttpResponse.h"
#include "KRWindowControl.h"
#include "LocalServiceHarness.h"
#include "MainEntryModel.h"
#include "MainWindowController.h"
#include "NDBrowse.h"
#include "NDStyleModel.h"
#include "NDUserSession.h"
#include "TestEnvironment.h"
#include "controls/MainCollectionView.h"

#include <QApplication>
#include <QCollator>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QListView>
#include <QMenu>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <malloc.h>

namespace {

const QString Folder = QStringLiteral("/big");

double threadMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values.at(values.size() / 2);
}

size_t heapInUse()
{
    malloc_trim(0);
    return mallinfo2().uordblks;
}

void goal(const char *name, double measured, double reference, double factor)
{
    const double ratio = reference > 0 ? measured / reference : 0;
    std::printf("goal %s: %.2fx (target <= %.2fx of the reference) %s\n", name, ratio, factor,
                ratio <= factor ? "met" : "short");
}

// Times every delivery of an event: the longest is the longest the window
// kept the main thread from anything else.
class TimedApplication : public QApplication
{
public:
    using QApplication::QApplication;
    double longestMs = 0;
    bool timing = false;
    int depth = 0;

    bool notify(QObject *receiver, QEvent *event) override
    {
        if (!timing || depth > 0)
            return QApplication::notify(receiver, event);
        ++depth;
        const double start = threadMs();
        const bool done = QApplication::notify(receiver, event);
        longestMs = std::max(longestMs, threadMs() - start);
        --depth;
        return done;
    }
};

int runService(int entries)
{
    LocalServiceHarness service;
    service.addUser(QStringLiteral("bench"), QStringLiteral("secret"),
                    QJsonObject{{QStringLiteral("user_name"), QStringLiteral("bench")}});
    service.makeFolder(QStringLiteral("bench"), QStringLiteral("self"), Folder);
    for (int i = 0; i < entries; ++i) {
        const QString name = QStringLiteral("%1/item %2").arg(Folder).arg(i, 5, 10, QLatin1Char('0'));
        if (i % 4 == 0)
            service.makeFolder(QStringLiteral("bench"), QStringLiteral("self"), name);
        else
            service.putFile(QStringLiteral("bench"), QStringLiteral("self"), name + QStringLiteral(".txt"),
                            QByteArray::number(i));
    }
    const LocalServiceHarness::SignIn session = service.signIn(QStringLiteral("bench"));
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
void waitFor(const std::function<bool()> &condition, int timeoutMs)
{
    if (!QTest::qWaitFor(condition, timeoutMs)) {
        std::fprintf(stderr, "a listing did not end in time\n");
        std::exit(1);
    }
}

NDBrowsePtr folderStep(qint64 offset)
{
    NDBrowsePtr step = NDBrowse::browseWithStyle(NDBrowse::List);
    step->browseParamates.path = Folder;
    step->browseParamates.pathType = QStringLiteral("self");
    step->browseParamates.requestOffset = QString::number(offset);
    return step;
}

// The listing requests alone, page after page, as the window sends them,
// each answer's records kept in one plain list as they arrive parsed (the
// least anything showing the folder does with them), in every run alike.
double listingAlone(int entries, QList<Entry> *children)
{
    const double start = threadMs();
    for (qint64 offset = 0; offset < entries; offset += 1000) {
        bool done = false;
        NDUserSession::shareUserSession()->browseWithBrowse(folderStep(offset), [&](const EntryResponse &answer) {
            children->append(answer.entry.entryArray);
            done = true;
        });
        waitFor([&] { return done; }, 60000);
    }
    return threadMs() - start;
}

void paint(QAbstractItemView *view)
{
    view->scrollToBottom();
    view->viewport()->repaint();
}

Entry folderEntry()
{
    Entry folder;
    folder.path = Folder;
    folder.path_type = QStringLiteral("self");
    folder.isDir = QStringLiteral("1");
    return folder;
}

} // namespace

int main(int argc, char **argv)
{
    const int entries = 10000;
    int runs = 10;
    for (int i = 1; i + 1 < argc; ++i) {
        if (QByteArray(argv[i]) == "--runs")
            runs = std::max(1, QByteArray(argv[i + 1]).toInt());
    }
    if (argc > 1 && QByteArray(argv[1]) == "--service") {
        QCoreApplication app(argc, argv);
        return runService(entries);
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TestEnvironment environment;
    TimedApplication app(argc, argv);
    BenchServiceClient client;
    if (!client.start())
        return 1;

    // ---- Opening the folder to its last row painted -------------------------
    KRWindowControl::registerWindowClass<MainWindowController>();
    // The folder lies in the private space, which the window then opens first.
    NDStyleModel::shareStyleModel().setCustom_default_selected_node(QStringLiteral("self"));
    auto *window = qobject_cast<MainWindowController *>(
        KRWindowControl::CreateWindowByClass(QStringLiteral("MainWindowController"), true));
    if (!window)
        return 1;
    waitFor([&] { return !window->isListing(); }, 60000);
    Entry folder = folderEntry();
    QList<double> alone, opened, longest;
    QList<Entry> page;
    for (int run = 0; run < runs; ++run) {
        // A listing ends before the window paints it: the folder shown
        // before is painted before anything is timed.
        QTest::qWait(50);
        // Each opening comes right after its reference, so that the machine
        // being slower or faster for a while moves both alike.
        QList<Entry> children;
        alone << listingAlone(entries, &children);
        if (run == 0)
            page = children.mid(0, 1000);
        app.longestMs = 0;
        app.timing = true;
        const double start = threadMs();
        window->openFileOrDirectoryByDoubleClick(folder);
        waitFor([&] { return !window->isListing() && window->entryModel()->rowCount() >= entries; }, 120000);
        paint(window->mTableViewUserList());
        opened << threadMs() - start;
        app.timing = false;
        longest << app.longestMs;
        window->goNextOrPreviewsFolderPath(0);
        waitFor([&] { return !window->isListing(); }, 60000);
    }
    window->openFileOrDirectoryByDoubleClick(folder);
    waitFor([&] { return !window->isListing() && window->entryModel()->rowCount() >= entries; }, 120000);
    std::printf("rows %d\n", window->entryModel()->rowCount());

    // ---- One page appended and painted --------------------------------------
    QList<double> appended, plainFilled;
    for (int run = 0; run < runs; ++run) {
        MainEntryModel model;
        QTableView table;
        table.setModel(&model);
        table.resize(900, 600);
        table.show();
        model.setEntry(folderEntry());
        double start = threadMs();
        model.appendPage(page);
        paint(&table);
        appended << threadMs() - start;

        QStandardItemModel plain(0, 4);
        QTableView plainTable;
        plainTable.setModel(&plain);
        plainTable.resize(900, 600);
        plainTable.show();
        start = threadMs();
        for (const Entry &entry : page) {
            plain.appendRow({new QStandardItem(MainEntryModel::nameOf(entry)), new QStandardItem(),
                             new QStandardItem(entry.modified.toText()), new QStandardItem(entry.size.toText())});
        }
        paint(&plainTable);
        plainFilled << threadMs() - start;
    }

    // ---- Sorts --------------------------------------------------------------
    QList<double> byName, byTime, bySize, reference;
    QStringList names;
    for (const Entry &entry : window->entryModel()->entries())
        names << entry.path.toText();
    for (int run = 0; run < runs; ++run) {
        double start = threadMs();
        window->entryModel()->sortByColumn(MainEntryModel::Name);
        byName << threadMs() - start;
        start = threadMs();
        window->entryModel()->sortByColumn(MainEntryModel::Modified);
        byTime << threadMs() - start;
        start = threadMs();
        window->entryModel()->sortByColumn(MainEntryModel::Size);
        bySize << threadMs() - start;
        QStringList copy = names;
        start = threadMs();
        QCollator collator;
        collator.setNumericMode(true);
        std::stable_sort(copy.begin(), copy.end(), [&](const QString &a, const QString &b) { return collator.compare(a, b) < 0; });
        reference << threadMs() - start;
    }

    // ---- List to icons and back ---------------------------------------------
    QList<double> switched, plainIcons;
    window->show();
    for (int run = 0; run < runs; ++run) {
        double start = threadMs();
        window->goChangeListOrIcon(1);
        window->mCollectionView()->viewport()->repaint();
        window->goChangeListOrIcon(0);
        window->mTableViewUserList()->viewport()->repaint();
        switched << threadMs() - start;

        QStandardItemModel plain;
        for (const Entry &entry : window->entryModel()->entries())
            plain.appendRow(new QStandardItem(MainEntryModel::nameOf(entry)));
        QListView icons;
        icons.setViewMode(QListView::IconMode);
        icons.resize(900, 600);
        icons.setModel(&plain);
        start = threadMs();
        icons.show();
        icons.viewport()->repaint();
        icons.hide();
        plainIcons << threadMs() - start;
    }

    // ---- Select all with the gating and the context menu -------------------
    // The reference does what any window showing the folder must: a plain
    // table over a QStandardItemModel of as many rows, shown at the window's
    // size, selects all, reads how many rows are selected from the
    // selection's ranges, and fills a menu with as many plain actions as the
    // window's context menu gets.
    QList<double> selected, plainSelected;
    QStandardItemModel plainRows(entries, 4);
    QTableView plainTable;
    plainTable.setModel(&plainRows);
    plainTable.resize(window->size());
    plainTable.show();
    QMenu plainMenu;
    for (int run = 0; run < runs; ++run) {
        window->mTableViewUserList()->clearSelection();
        double start = threadMs();
        window->mTableViewUserList()->selectAll();
        window->setContextClickRow(0);
        window->menuWillOpen(window->fileMenu());
        selected << threadMs() - start;
        const qsizetype items = window->fileMenu()->actions().size();

        plainTable.clearSelection();
        start = threadMs();
        plainTable.selectAll();
        int rows = 0;
        for (const QItemSelectionRange &range : plainTable.selectionModel()->selection())
            rows += range.height();
        plainMenu.clear();
        for (qsizetype item = 0; item < items; ++item)
            plainMenu.addAction(QString::number(rows + item));
        plainSelected << threadMs() - start;
    }
    plainTable.hide();

    // ---- Bytes per row --------------------------------------------------------
    QList<Entry> records;
    size_t before = heapInUse();
    listingAlone(entries, &records);
    const double recordBytes = double(heapInUse() - before) / std::max(1, int(records.size()));
    records.clear();
    window->goNextOrPreviewsFolderPath(0);
    waitFor([&] { return !window->isListing(); }, 60000);
    window->entryModel()->clear();
    before = heapInUse();
    window->openFileOrDirectoryByDoubleClick(folder);
    waitFor([&] { return !window->isListing() && window->entryModel()->rowCount() >= entries; }, 120000);
    paint(window->mTableViewUserList());
    const double rowBytes = double(heapInUse() - before) / std::max(1, window->entryModel()->rowCount());

    std::printf("%-40s %12s %12s\n", "figure (median, main-thread ms)", "window", "reference");
    std::printf("%-40s %12.2f %12.2f\n", "open to the last row painted", median(opened), median(alone));
    std::printf("%-40s %12.2f %12.2f\n", "longest block while opening", median(longest), median(plainFilled));
    std::printf("%-40s %12.2f %12.2f\n", "one page appended and painted", median(appended), median(plainFilled));
    std::printf("%-40s %12.2f %12.2f\n", "sort by name", median(byName), median(reference));
    std::printf("%-40s %12.2f %12.2f\n", "sort by time", median(byTime), median(reference));
    std::printf("%-40s %12.2f %12.2f\n", "sort by size", median(bySize), median(reference));
    std::printf("%-40s %12.2f %12.2f\n", "list, icons, list", median(switched), median(plainIcons));
    std::printf("%-40s %12.4f %12.4f\n", "select all, gating, context menu", median(selected), median(plainSelected));
    std::printf("%-40s %12.0f %12.0f\n", "bytes per row", rowBytes, recordBytes);
    goal("open", median(opened), median(alone), 1.3);
    goal("longest-block", median(longest), median(plainFilled), 1.0);
    goal("page-appended", median(appended), median(plainFilled), 1.0);
    goal("sort-name", median(byName), median(reference), 1.5);
    goal("sort-time", median(byTime), median(reference), 1.5);
    goal("sort-size", median(bySize), median(reference), 1.5);
    goal("list-icon-list", median(switched), median(plainIcons), 1.0);
    goal("select-all", median(selected), median(plainSelected), 1.5);
    goal("bytes-per-row", rowBytes, recordBytes, 1.3);
    client.process.closeWriteChannel();
    client.process.waitForFinished(10000);
    return 0;
}
