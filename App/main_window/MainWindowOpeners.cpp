// The main window's opener of the quick sync-folder dialog for the
// selection, and its status bar: the capacity, the blinking
// transfer indicator with its popover, and the reload of the folder on show
// when an upload into it finishes.
#include "MainWindowController.h"

#include "AppShell.h"
#include "Clock.h"
#include "CreateSyncFolderWindowController.h"
#include "KRWindowControl.h"
#include "MainEntryModel.h"
#include "NDBrowsingHistory.h"
#include "NDNewSeverApi.h"
#include "NDPrivilege.h"
#include "NDUserSession.h"
#include "NDUtilInterface.h"
#include "NDUtilJson.h"
#include "NDUtilText.h"
#include "NotificationCenter.h"
#include "NotificationNames.h"
#include "SettingSyncFolderWindowController.h"
#include "TaskPopoverViewController.h"
#include "TaskStats.h"
#include "controls/MFSCustomProgressIndicator.h"

#include <QApplication>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// The indicator's first wait, then every flip.
constexpr int FirstBlinkMs = 1000;
constexpr int BlinkMs = 500;

QString text(const QString &key)
{
    return NDUtil::getLocalizedStringBy(key);
}

// The folder part of a path: /a/b.txt gives /a. A slash at index 0, as in /b.txt, or no slash at
// all gives /, so the result is never empty.
QString parentOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

// Clicks on the transfer indicator open the popover.
class IndicatorClicks : public QObject
{
public:
    // The window is also the QObject parent, so the filter goes when the window does and m_window
    // stays valid while it lives.
    IndicatorClicks(MainWindowController *window) : QObject(window), m_window(window) {}

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::MouseButtonRelease)
            m_window->popOverView();
        // The click is watched, not swallowed: the base class returns false, and the label still
        // gets the event.
        return QObject::eventFilter(watched, event);
    }

private:
    MainWindowController *m_window;
};

} // namespace

void MainWindowController::addOpenersAndPanel()
{
    m_capacityText2 = new QLabel;
    m_capacityText2->setObjectName(QStringLiteral("mCapacityText2"));
    m_capacityFigures->setObjectName(QStringLiteral("mCapacityTextField"));
    if (auto *bar = qobject_cast<QHBoxLayout *>(m_capacityFigures->parentWidget()->layout()))
        bar->insertWidget(bar->indexOf(m_capacityFigures) + 1, m_capacityText2);
    m_capacityFigures->setContentsMargins(0, 0, 0, 0);

    m_transferState->setText(QStringLiteral("⇅"));
    m_transferState->hide();
    m_transferState->installEventFilter(new IndicatorClicks(this));

    QPointer<MainWindowController> self(this);
    NotificationCenter::defaultCenter().addObserver(Notice::legacyTaskFinished(), this, [self](const Notification &notice) {
        if (!notice.object.canConvert<TaskStats>())
            return;
        const TaskStats stats = notice.object.value<TaskStats>();
        // Runs on the thread of qApp, whichever thread posts the notice. The window can be gone by
        // then, so self is tested inside the posted call.
        QMetaObject::invokeMethod(qApp, [self, stats] {
            if (self)
                self->taskFinish(stats);
        });
    });
    buildSyncPanel();
    addSyncPanelObservers();
}

// ---- Copy/move, rename, quick sync folder -------------------------------------

void MainWindowController::syncDiskQuickCreate(const QList<Entry> &entries)
{
    Q_EMIT operationCalled(QStringLiteral("syncDiskQuickCreate"), entries);
    if (entries.isEmpty())
        return;
    CreateSyncFolderWindowController *window =
        KRWindowControl::open(m_createSyncFolderWC, {.instance = KRWindowControl::Instance::Replace, .front = false});
    window->setSyncFolderEntry(entries.first());
    window->setSyncFolderType(2);
    QPointer<MainWindowController> self(this);
    window->setFinishedBlock([self] {
        if (self)
            self->isSyncFolderPath();
    });
    KRWindowControl::front(window);
}

// ---- Capacity ------------------------------------------------------------------

void MainWindowController::immediatelyShowCapacity(const QList<Entry> &entries)
{
    // The entries go only into the signal; the figures come from m_userInfo, and nothing is drawn
    // until that is there.
    Q_EMIT operationCalled(QStringLiteral("immediatelyShowCapacity"), entries);
    if (!m_userInfo)
        return;
    const QString figures = NDUtil::capacityWithAll(m_userInfo->quota, m_userInfo->used);
    // The text is cut after the slash: A/B gives A/ and B. With no slash the index is -1, so the
    // first label gets nothing and the second the whole text.
    const qsizetype slash = figures.indexOf(u'/');
    // Set straight to the new texts: the same texts again, as every listing
    // brings them, then neither repaint nor lay out the bar again.
    m_capacityFigures->setText(figures.left(slash + 1));
    m_capacityText2->setText(figures.mid(slash + 1));
    QPalette palette = m_capacityText2->palette();
    palette.setColor(QPalette::WindowText, NDUtil::setRGBColor(QStringLiteral("0x3275b5")));
    m_capacityText2->setPalette(palette);
    m_capacityText2->setHidden(m_capacityFigures->isHidden());
    bool usedOk = false;
    bool quotaOk = false;
    const double used = m_userInfo->used.toDouble(&usedOk);
    const double quota = m_userInfo->quota.toDouble(&quotaOk);
    // Both numbers must parse and the quota must be above zero, or the division has no meaning;
    // the bar then keeps its last value. Used 25 of 100 sets 0.25.
    if (usedOk && quotaOk && used >= 0 && quota > 0)
        m_capacityBar->setProgress(used / quota);
    if (AppShell *shell = AppShell::shared())
        shell->refreshTheAppTitleBar(m_userInfo);
}

// ---- Transfer indicator --------------------------------------------------------

bool MainWindowController::isBlinking() const
{
    // The timer's existence is the blinking state itself, which is why ending the blinking deletes
    // the timer and does not merely stop it.
    return m_blinkTimer != nullptr;
}

void MainWindowController::transferStateAnimation(bool transferring)
{
    if (!transferring) {
        // Deleting the timer also ends its pending timeout, so no late flip can show the indicator
        // again after hide.
        delete std::exchange(m_blinkTimer, nullptr);
        m_transferState->hide();
        return;
    }
    if (m_blinkTimer)
        return;
    m_blinkTimer = new QTimer(this);
    m_blinkTimer->setObjectName(QStringLiteral("mTimer"));
    // Single shot, as the wait changes: the first timeout comes after the 1000 and each handler
    // run starts the next one with 500, both passed through Clock::intervalMs.
    m_blinkTimer->setSingleShot(true);
    connect(m_blinkTimer, &QTimer::timeout, this, &MainWindowController::transferAnimtion);
    m_blinkTimer->start(Clock::intervalMs(FirstBlinkMs));
}

void MainWindowController::transferAnimtion()
{
    if (!m_blinkTimer)
        return;
    m_blinkTimer->start(Clock::intervalMs(BlinkMs));
    // isHidden tells of the indicator's own flag, not of its parents, so the flip keeps
    // alternating even while the window itself is not visible.
    m_transferState->setVisible(m_transferState->isHidden());
}

void MainWindowController::popOverView()
{
    if (m_tagPopover)
        return;
    auto *popover = new TaskPopoverViewController(this);
    popover->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    popover->setAttribute(Qt::WA_DeleteOnClose);
    popover->adjustSize();
    const QPoint indicator = m_transferState->mapTo(this, QPoint(0, 0));
    const QSize size = popover->size();
    // Centres the popover 35 pixels right of the indicator's left edge and lines up their bottoms.
    // An indicator at 400, 600 with height 20 and a popover of 200 by 150 give 400 + 35 - 100 =
    // 335 and 600 + 20 - 150 = 470.
    const QPoint origin(indicator.x() + 35 - size.width() / 2, indicator.y() + m_transferState->height() - size.height());
    popover->move(mapToGlobal(origin));
    refreshPopoverView(popover);
    QPalette palette = popover->mDetailButton()->palette();
    palette.setColor(QPalette::ButtonText, NDUtil::setRGBColor(QStringLiteral("0x5eb5d9")));
    popover->mDetailButton()->setPalette(palette);
    QFont font = popover->mDetailButton()->font();
    font.setPointSize(11);
    popover->mDetailButton()->setFont(font);
    QPointer<MainWindowController> self(this);
    popover->setTransferListActionBlock([self] {
        if (!self)
            return;
        if (AppShell *shell = AppShell::shared())
            shell->showTransferList();
        self->popoverClose();
    });
    m_tagPopover = popover;
    popover->show();
}

void MainWindowController::refreshPopoverView(TaskPopoverViewController *popover)
{
    const NDUserSession *session = NDUserSession::shareUserSession();
    const QString line = QStringLiteral("%1   %2%3");
    popover->mTransingTextField()->setText(
        line.arg(text(QStringLiteral("Is transferring files"))).arg(session->getRunningTaskCount()).arg(text(QStringLiteral("ge"))));
    popover->mCompleteTaskTextField()->setText(
        line.arg(text(QStringLiteral("Finished files"))).arg(session->getCompleteTaskCount()).arg(text(QStringLiteral("ge"))));
    popover->mDetailButton()->setText(text(QStringLiteral("more details")));
}

void MainWindowController::popoverClose()
{
    if (QWidget *popover = m_tagPopover.data())
        popover->close();
    // Cleared at once, so that popOverView can open a new popover without waiting for the old one
    // to be deleted.
    m_tagPopover.clear();
}

// ---- Reload after an upload ----------------------------------------------------

void MainWindowController::taskFinish(const TaskStats &stats)
{
    // The direction is tested first, so the search through the entries is spared for tasks with
    // direction 1.
    if (stats.direction != 1 && shouldReloadList(stats))
        goSync();
}

bool MainWindowController::shouldReloadList(const TaskStats &stats) const
{
    const NDBrowsePtr current = NDBrowsingHistory::standardBrowsingHistory()->currentBrowse();
    if (!current)
        return false;
    const QString shown = current->browseParamates.path;
    const QString parent = parentOf(stats.dst_path);
    if (parent == shown)
        return true;
    if (!parent.startsWith(shown))
        return false;
    const QString rest = parent.mid(shown.size());
    const QStringList names = rest.split(u'/');
    // The name of the child on show that leads to the file. Shown /a and parent /a/new/sub leave
    // /new/sub, which splits into an empty part, new and sub, so part 1 is new. Shown / and parent
    // /new leave new, which is part 0.
    const QString first = rest.startsWith(u'/') ? names.value(1) : names.value(0);
    for (const Entry &entry : m_model->entries()) {
        // A folder of that name is already listed, so an upload deeper inside it adds no row here;
        // only a new one calls for a reload.
        if (entry.isDir.toBool() && QFileInfo(entry.path.toText()).fileName() == first)
            return false;
    }
    return true;
}
