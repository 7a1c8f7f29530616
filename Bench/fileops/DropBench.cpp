/*
 * Signs in to a local service, makes separate file trees for every run, and times three things:
 * the counting walk, the engine given a tree directly, and the same kind of tree dropped on the
 * window. A Watch is set up before each upload starts; its thread polls the service's recorded
 * requests while a timer on the main thread measures stalls. Uploads are cleared between
 * measurements, and medians are compared at the end. A failed step ends the process.
 */
#include "DropBench.h"

#include "../../Tests/session/SignInTestSupport.h"

#include "KRWindowControl.h"
#include "MainWindowController.h"
#include "NDStyleModel.h"
#include "NDTransferDefines.h"
#include "NDTransferManager.h"
#include "UploadAdmission.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

#include <ctime>

namespace {

const QString User = QStringLiteral("alice");
const QString Space = QStringLiteral("self");
// File n goes into folder n % 20, so d0 to d18 hold 100 files each and d19 holds 99.
constexpr int Files = 1999;
constexpr int Folders = 20;
constexpr int Runs = 5;

// The engine's requests for the named upload (other runs' stragglers and
// the window's own requests are not).
bool isEngineRequest(const QByteArray &path, const QByteArray &name)
{
    // The path is decoded first, as the name may be percent-encoded in it. This is a substring
    // match, so run numbers must stay at one digit: "/drop-1" would also match "/drop-10".
    if (!QByteArray::fromPercentEncoding(path).contains(name))
        return false;
    for (const char *other : {"/v2/fileops/auth_upload", "/v2/user/", "/v2/metadata/", "/v2/version", "/v2/account/",
                              "/v2/extra_meta", "/v2/bookmark"}) {
        if (path.startsWith(other))
            return false;
    }
    return true;
}

// This clock counts only the calling thread, so a difference means something only between two
// calls made on the same thread.
double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Does not return, so the code after a failed check may rely on the condition, as benchDrop does
// when it dereferences the root entry.
void fail(const char *what)
{
    std::fprintf(stderr, "%s\n", what);
    std::exit(1);
}

// Takes a copy because it sorts. Five values give the third smallest; an even count gives the
// upper of the middle two, and an empty list gives 0.
double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values.at(values.size() / 2);
}

void makeTree(const QString &root)
{
    for (int n = 0; n < Files; ++n) {
        const QString path = QStringLiteral("%1/d%2/f%3.txt").arg(root).arg(n % Folders).arg(n);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write("file " + QByteArray::number(n)) <= 0)
            fail("the local files could not be made");
    }
}

// Runs the main thread's event loop, without sleeping, until the condition holds.
bool spin(const std::function<bool()> &condition, int timeoutMs)
{
    QEventLoop loop;
    QTimer check;
    check.setTimerType(Qt::PreciseTimer);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (condition())
            loop.quit();
    });
    // The loop is the receiver, so if the condition holds early the pending shot goes away with
    // it.
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    check.start(1);
    // Tested first, so a condition that already holds does not enter the loop. After a timeout the
    // return value is tested afresh. A condition that is always false turns this into a plain wait
    // that still handles events.
    if (!condition())
        loop.exec();
    return condition();
}

// Notes, from a thread of its own, when the service has seen the engine's
// first request since the start; and on the main thread the longest gap
// between two ticks of a 1 ms timer, in wall time and in the main thread's
// own CPU time (what the work took, whatever else the machine ran).
class Watch
{
public:
    // Clears the recorded requests, so create it before the upload starts. For a copy ending in
    // "drop-2" the name looked for is "/drop-2".
    Watch(LocalServiceHarness &service, const QString &upload)
        : m_service(service), m_name('/' + QFileInfo(upload).fileName().toUtf8())
    {
        m_service.clearRequests();
        m_heartbeat.setTimerType(Qt::PreciseTimer);
        // Runs on the main thread, so it can tick only when that thread gets back to its events.
        // Ticks at 5 ms and 30 ms record a gap of 25 ms.
        QObject::connect(&m_heartbeat, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_longestNs = std::max(m_longestNs, now - m_lastTickNs);
            m_lastTickNs = now;
            const double cpu = threadCpuMs();
            m_longestCpuMs = std::max(m_longestCpuMs, cpu - m_lastTickCpuMs);
            m_lastTickCpuMs = cpu;
        });
    }
    ~Watch()
    {
        // The flag ends a poller that has seen no request yet. The join has to come before the
        // members go, as the thread uses them, and destroying a joinable std::thread would
        // terminate the program.
        m_stop = true;
        if (m_poller.joinable())
            m_poller.join();
    }

    void start()
    {
        // The clock and both starting values are set before the timer and the thread that read
        // them. Call this on the main thread, whose CPU time the ticks compare with.
        m_clock.start();
        m_lastTickNs = 0;
        m_lastTickCpuMs = threadCpuMs();
        m_heartbeat.start(1);
        m_poller = std::thread([this] {
            while (!m_stop && m_firstNs < 0) {
                for (const RecordedRequest &request : m_service.requests()) {
                    // Each pass goes through the whole list again, so the test for a negative
                    // value keeps the first sighting.
                    if (request.path.startsWith("/v2/fileops/auth_upload") && m_authNs < 0)
                        m_authNs = m_clock.nsecsElapsed();
                    if (isEngineRequest(request.path, m_name)) {
                        // The path is written before the atomic time, which publishes it to the
                        // main thread. firstPath() may therefore be read only once
                        // firstRequestMs() has returned.
                        m_firstPath = request.path;
                        m_firstNs = m_clock.nsecsElapsed();
                        break;
                    }
                }
                // A request is noticed at the next pass, so the times can be late by about this
                // pause.
                std::this_thread::sleep_for(std::chrono::microseconds(250));
            }
        });
    }

    // Milliseconds to the engine's first request.
    double firstRequestMs()
    {
        if (!spin([this] { return m_firstNs >= 0; }, 60000))
            fail("the engine sent nothing");
        // A few more ticks, so a stall right after the request is seen too.
        spin([] { return false; }, 30);
        // Ends the stall measurement; read the stall figures after this call.
        m_heartbeat.stop();
        return double(m_firstNs) / 1e6;
    }
    double longestStallMs() const { return double(m_longestNs) / 1e6; }
    double longestStallCpuMs() const { return m_longestCpuMs; }
    // Milliseconds to the authorisation's arrival at the service; -1 without one.
    double authorisationMs() const { return m_authNs < 0 ? -1 : double(m_authNs) / 1e6; }
    QByteArray firstPath() const { return m_firstPath; }

private:
    LocalServiceHarness &m_service;
    const QByteArray m_name;
    QElapsedTimer m_clock;
    QTimer m_heartbeat;
    qint64 m_lastTickNs = 0;
    qint64 m_longestNs = 0;
    double m_lastTickCpuMs = 0;
    double m_longestCpuMs = 0;
    // -1 stands for not seen yet, as 0 could be a real time.
    std::atomic<qint64> m_firstNs{-1};
    std::atomic<qint64> m_authNs{-1};
    std::atomic<bool> m_stop{false};
    QByteArray m_firstPath;
    std::thread m_poller;
};

// Stops and forgets the run's uploads, and lets their stopping settle, so
// the next run does not share the machine with it.
void forgetUploads()
{
    NDTransferManager::pauseAllTransferTask();
    NDTransferManager::deleteAllTransfer(NDTransferDirectionUpload);
    spin([] { return false; }, 500);
}

void goal(const char *name, double measured, const char *target, bool met)
{
    std::printf("goal %s: %.1f ms (target %s) %s\n", name, measured, target, met ? "met" : "short");
}

} // namespace

void benchDrop()
{
    SessionTest::Fixture fixture;
    if (!fixture.start())
        fail("the service did not start");
    // Taken before the sign-in, so that waitForEngines can tell the posts it causes from earlier
    // ones.
    const int loads = fixture.loadTaskPosts;
    // Comparing with an optional holding true rejects both a refused sign-in and one without a
    // result.
    if (fixture.passwordSignIn(User) != std::optional<bool>(true) || !fixture.waitForEngines(loads))
        fail("the sign-in failed");
    fixture.service.setQuota(User, qint64(1) << 40);

    // Every run uploads a copy of its own, so no run meets another's files.
    QTemporaryDir local;
    QStringList engineCopies, dropCopies;
    for (int run = 0; run < Runs; ++run) {
        engineCopies << local.filePath(QStringLiteral("engine-%1").arg(run));
        dropCopies << local.filePath(QStringLiteral("drop-%1").arg(run));
    }
    for (const QString &copy : engineCopies + dropCopies)
        makeTree(copy);

    QList<double> walks;
    for (int run = 0; run < Runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        const UploadAdmission::SelectionSize size = UploadAdmission::measure({dropCopies.first()});
        walks << double(timer.nsecsElapsed()) / 1e6;
        // Makes sure the timed walk really covered the whole tree.
        if (size.files != Files)
            fail("the walk counted wrong");
    }

    const std::optional<Entry> root = Entry::initWithJson(fixture.service.entry(User, Space, QStringLiteral("/")));
    if (!root)
        fail("no private root");
    KRWindowControl::registerWindowClass<MainWindowController>();
    NDStyleModel::shareStyleModel().setCustom_default_selected_node(Space);
    auto *window = qobject_cast<MainWindowController *>(
        KRWindowControl::CreateWindowByClass(QStringLiteral("MainWindowController"), true));
    if (!window || !spin([window] { return !window->isListing() && window->entry(); }, 15000))
        fail("the window did not open");

    // The engine alone and the drop take turns, so neither has the warmer start.
    QList<double> engine, drops, stalls, cpuStalls, authorised;
    QByteArray enginePath;
    for (int run = 0; run < Runs; ++run) {
        {
            // The inner scope ends this Watch, thread and timer included, before the one for the
            // drop begins.
            Watch watch(fixture.service, engineCopies.at(run));
            watch.start();
            // Goes straight to the session, without the window, which gives the engine's share of
            // the time alone.
            fixture.session()->addUploadTaskArray({engineCopies.at(run)}, *root);
            engine << watch.firstRequestMs();
            enginePath = watch.firstPath();
            forgetUploads();
        }
        Watch watch(fixture.service, dropCopies.at(run));
        watch.start();
        window->dragToUpload({dropCopies.at(run)});
        drops << watch.firstRequestMs();
        stalls << watch.longestStallMs();
        cpuStalls << watch.longestStallCpuMs();
        authorised << watch.authorisationMs();
        // The list was cleared when this Watch was made, so it holds this run's requests. The
        // check has to come before the next Watch clears it again.
        if (fixture.service.requests(QStringLiteral("/v2/fileops/auth_upload")).size() != 1)
            fail("the drop was not authorised once");
        forgetUploads();
    }
    window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    fixture.signOut();

    // What the drop cannot avoid: a walk of 8 ms and an engine start of 40 ms give 48 ms, so the
    // drop may take 57.6 ms.
    const double reference = median(walks) + median(engine);
    std::printf("%-52s %10s\n", "figure (median of 5, wall ms)", "ms");
    std::printf("%-52s %10.1f\n", "drop of 1,999 files to the engine's first request", median(drops));
    std::printf("%-52s %10.1f\n", "  of which to the authorisation's arrival", median(authorised));
    std::printf("%-52s %10.1f\n", "counting walk alone", median(walks));
    std::printf("%-52s %10.1f\n", "engine alone to its first request", median(engine));
    std::printf("%-52s %10.1f\n", "sum of the two", reference);
    std::printf("%-52s %10.1f\n", "longest main-thread stall during the drop (CPU)", median(cpuStalls));
    std::printf("%-52s %10.1f\n", "  the same in wall time, other processes included", median(stalls));
    std::printf("first engine request: %s\n", enginePath.constData());
    goal("drop", median(drops), qPrintable(QStringLiteral("<= 1.2x %1").arg(reference, 0, 'f', 1)),
         median(drops) <= 1.2 * reference);
    // Judged by CPU time, so that other processes holding up the main thread do not count against
    // it.
    goal("stall", median(cpuStalls), "< 20 ms", median(cpuStalls) < 20);
}
