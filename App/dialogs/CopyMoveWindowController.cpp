/*
 * Sends a batch copy or move of the source items into the folder selected in the tree. A click
 * resolves the target entry, send() checks the rights and turns the sources into parallel lists,
 * and handleAnswer() takes the reply of either request. That reply leads to an alert, a question
 * about shared items, or a closed window, with a JobTracker attached when the server names a job.
 * The last request stays in m_request so that a move can be repeated, and the flags for choosing,
 * sending and alerting keep these asynchronous steps apart.
 */
#include "CopyMoveWindowController.h"

#include "DataSource.h"
#include "FileSystemItem.h"
#include "HttpResponse.h"
#include "NDNewSeverApi.h"
#include "NDPrivilegeOperate.h"
#include "NDUserSession.h"
#include "NDUtilAlert.h"
#include "NDUtilText.h"
#include "OkCancelQuestion.h"

#include <QGroupBox>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

namespace {

using NDUtil::localized;

constexpr int WindowWidth = 500;
constexpr int WindowHeight = 460;

// Frames are given with the origin at the bottom left of the window.
void place(QWidget *widget, int x, int y, int width, int height)
{
    // Qt counts y from the top, so the value is turned over: the box at y 60 with height 380 gets
    // 460 - 60 - 380 = 20, and the buttons at y 15 with height 30 get 415.
    widget->setGeometry(x, WindowHeight - y - height, width, height);
}

QString parentOf(const QString &path)
{
    // "/a/b" gives "/a". "/a" has its slash at 0 and a name without a slash gives -1; both yield
    // the root.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

QString folderPath(const QString &path)
{
    // Brings a folder to the form parentOf() returns, so the two can be compared: "/a/" becomes
    // "/a", while "/" stays and an empty path becomes "/".
    if (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        return path.chopped(1);
    return path.isEmpty() ? QStringLiteral("/") : path;
}

QString textOrEmpty(const NDScalar &value)
{
    const QString text = value.toText();
    return text.isNull() ? QStringLiteral("") : text;
}

} // namespace

CopyMoveWindowController::CopyMoveWindowController(QWidget *parent) : KRWindowController(parent)
{
    setObjectName(QStringLiteral("CopyMoveWindowController"));
}

CopyMoveWindowController::~CopyMoveWindowController() = default;

void CopyMoveWindowController::windowDidLoad()
{
    setFixedSize(WindowWidth, WindowHeight);
    // The texts and rights are applied to the controls made here, so this has to come before
    // translateLanguage().
    buildControls();
    translateLanguage();
    m_isShowAlert = false;
    KRWindowController::windowDidLoad();
    // Connected before the reload is started, so that even roots that arrive at once scroll the
    // tree to its top.
    connect(m_picker.source.get(), &DataSource::rootsLoaded, this, [this] { m_picker.tree->scrollToTop(); });
    m_picker.source->reloadRoots();
}

void CopyMoveWindowController::buildControls()
{
    m_picker = makeFolderTreeBox(this);
    m_picker.box->layout()->setContentsMargins(8, 8, 8, 8);

    m_moveButton = new QPushButton(this);
    m_copyButton = new QPushButton(this);
    m_copyButton->setDefault(true);
    connect(m_moveButton, &QPushButton::clicked, this, [this] { gocopyMove(m_moveButton); });
    connect(m_copyButton, &QPushButton::clicked, this, [this] { gocopyMove(m_copyButton); });

    place(m_picker.box, 20, 60, WindowWidth - 40, WindowHeight - 80);
    place(m_moveButton, WindowWidth - 220, 15, 96, 30);
    place(m_copyButton, WindowWidth - 116, 15, 96, 30);
}

void CopyMoveWindowController::translateLanguage()
{
    setWindowTitle(localized(QStringLiteral("Move/Copy")));
    m_picker.box->setTitle(localized(QStringLiteral("Move/Copy to this folder:")));
    m_moveButton->setText(localized(QStringLiteral("Move")));
    m_copyButton->setText(localized(QStringLiteral("Copy")));
    // The rights are judged on the items held now, which is why the opener has to hand them over
    // before the window loads.
    m_moveButton->setEnabled(NDPrivilegeOperate::canMoveWith(m_srcPath));
    m_copyButton->setEnabled(NDPrivilegeOperate::canCopyWith(m_srcPath));
}

void CopyMoveWindowController::getSelectedBoxData(const std::function<void(const std::optional<Entry> &)> &result)
{
    const QModelIndexList rows = m_picker.tree ? m_picker.tree->selectionModel()->selectedRows() : QModelIndexList();
    FileSystemItem *item = rows.isEmpty() ? nullptr : m_picker.source->itemForIndex(rows.first());
    if (!item)
        return result(std::nullopt);
    // Any folder but the private root is answered at once, before this method returns; only "/" of
    // type "self" takes the round trip below.
    if (item->relativePath() != QLatin1String("/") || item->path_type() != QLatin1String("self"))
        return result(item->mBoxData());
    // The private root's rights come with a fresh listing of it.
    const QPointer<CopyMoveWindowController> self = this;
    NDUserSession::shareUserSession()->browsePath(
        QStringLiteral("self"), QStringLiteral("/"), QString(), QString(), QString(), QString(),
        [self, result](const EntryResponse &answer) {
            // If the dialog is gone when the listing arrives, the callback is dropped and not
            // called with an empty result.
            if (self)
                result(answer.succeeded() ? std::optional<Entry>(answer.entry) : std::nullopt);
        });
}

void CopyMoveWindowController::gocopyMove(QObject *sender)
{
    // A click while the private root is being listed waits for that answer.
    if (m_choosing)
        return;
    // A null sender counts as a move, like any sender other than the Copy button.
    const bool copy = sender && sender == m_copyButton;
    if (m_picker.tree->selectionModel()->selectedRows().isEmpty()) {
        NDUtil::showAlert(localized(QStringLiteral("please choose a path")));
        return;
    }
    // Set before the call, because getSelectedBoxData() may run the callback immediately. Set
    // afterwards, the flag would stay on and block every later click.
    m_choosing = true;
    const QPointer<CopyMoveWindowController> self = this;
    getSelectedBoxData([self, copy](const std::optional<Entry> &target) {
        if (!self)
            return;
        self->m_choosing = false;
        if (!target) {
            NDUtil::showAlert(localized(copy ? QStringLiteral("Copy Failed") : QStringLiteral("Move Failed")));
            return;
        }
        self->send(*target, copy);
    });
}

void CopyMoveWindowController::send(const Entry &target, bool copy)
{
    // The source items are checked against the target's access mode before anything is stored or
    // disabled, so a refusal leaves m_request and the buttons untouched.
    const QString accessMode = target.accessMode.toText();
    const bool allowed = copy ? NDPrivilegeOperate::isCanCopyWithSrchPath(m_srcPath, accessMode)
                              : NDPrivilegeOperate::isCanMoveWithSrchPath(m_srcPath, accessMode);
    if (!allowed)
        return;

    // Filled as a local and stored only after the loop, so a refusal halfway through the items
    // does not leave a partial request in m_request.
    Request request;
    request.copy = copy;
    request.target = target;
    const QString targetPath = folderPath(target.path.toText());
    const QString targetType = target.path_type.toText();
    for (const Entry &source : m_srcPath) {
        const QString path = source.path.toText();
        // An item "/docs/a.txt" has the parent "/docs", which equals a target given as "/docs/"
        // once folderPath() has trimmed it. The path type must match too, since the same path can
        // exist under another type. One such item refuses the whole batch.
        if (parentOf(path) == targetPath && source.path_type.toText() == targetType) {
            NDUtil::showAlert(localized(QStringLiteral("For the original path, please choose another folder")));
            return;
        }
        // Each pass appends exactly one value to every list, so index i describes the same item in
        // all of them. Skipping an append for a missing value would shift the items after it.
        request.pathArr << path;
        request.pathTypeArr << source.path_type.toText();
        request.fromArr << textOrEmpty(source.from);
        // The revisions go out only with a copy; the move call does not take them.
        request.revArr << (NDUtil::IsEmpty(source.rev.toText()) ? QString() : source.rev.toText());
        request.prefix_neidArr << textOrEmpty(source.prefix_neid);
        request.neidArray << textOrEmpty(source.neid);
    }
    m_request = request;

    const std::shared_ptr<NDNewSeverApi> api = NDUserSession::shareUserSession()->getNDNewServerApi();
    // Both buttons stay off until the answer, so the same items cannot be sent twice.
    // handleAnswer() turns them on again when the request is refused.
    setButtonsEnabled(false);
    if (!copy) {
        batchMoveWithUrlsPathType(api, false);
        return;
    }
    m_isShowAlert = false;
    m_sending = true;
    const QPointer<CopyMoveWindowController> self = this;
    // The callback holds the api object, keeping it alive until the answer, but only a weak
    // pointer to the dialog, which may be destroyed first.
    api->batchCopyWithSrcPathType(request.pathTypeArr, request.pathArr, request.fromArr, request.prefix_neidArr,
                                  request.neidArray, request.revArr, targetType, target.path.toText(),
                                  textOrEmpty(target.from), textOrEmpty(target.prefix_neid),
                                  [self, api](const BatchResponse &answer) {
                                      if (self)
                                          self->handleAnswer(answer, true, false, api);
                                  });
}

void CopyMoveWindowController::batchMoveWithUrlsPathType(const std::shared_ptr<NDNewSeverApi> &api, bool ignoreShare)
{
    // Recorded in the stored request because track() reads it later to tell a first move from a
    // repeated one.
    m_request.ignoreShare = ignoreShare;
    const Request &request = m_request;
    const Entry &target = request.target;
    // Each send starts with a clean alert flag, so an alert shown for the previous attempt does
    // not silence this one.
    m_isShowAlert = false;
    m_sending = true;
    const QPointer<CopyMoveWindowController> self = this;
    api->batchMoveWithUrlsPathType(request.pathTypeArr, request.pathArr, request.fromArr, request.prefix_neidArr,
                                   request.neidArray, target.path_type.toText(), target.path.toText(),
                                   textOrEmpty(target.from), textOrEmpty(target.prefix_neid),
                                   textOrEmpty(target.neid), ignoreShare,
                                   [self, api, ignoreShare](const BatchResponse &answer) {
                                       if (self)
                                           self->handleAnswer(answer, false, ignoreShare, api);
                                   });
}

void CopyMoveWindowController::handleAnswer(const BatchResponse &answer, bool copy, bool ignoreShare,
                                            const std::shared_ptr<NDNewSeverApi> &api)
{
    // Cleared first, since releaseIfDone() refuses to let the dialog go while a request is
    // pending.
    m_sending = false;
    if (answer.errorInfo) {
        setButtonsEnabled(true);
        const ErrorInfo &error = *answer.errorInfo;
        // A move that was already told to ignore the share and is refused for
        // it again has nothing left to ask: it failed.
        if (!copy && !ignoreShare && error.state == QLatin1String("412"))
            askToIgnoreShare(error.message, api);
        else
            NDUtil::showAlert(error.message);
        // If the user agreed to ignore the share, the move is already on its way again and
        // m_sending is true, so this call keeps the dialog alive.
        releaseIfDone();
        return;
    }
    // Of several item errors only the first is shown, and a job is looked for only when there are
    // none.
    if (!answer.errorInfos.isEmpty())
        NDUtil::showAlert(localized(answer.errorInfos.first().message));
    else if (const std::optional<QString> job = JobTracker::jobOf(answer.response))
        track(*job, copy);
    // Runs as soon as the request is accepted. For a tracked job the block is called again when
    // the job finishes, so it has to bear more than one call.
    runFinished();
    close();
    releaseIfDone();
}

void CopyMoveWindowController::askToIgnoreShare(const QString &message, const std::shared_ptr<NDNewSeverApi> &api)
{
    if (!askOkCancel(message))
        return;
    setButtonsEnabled(false);
    // The stored request is sent again with only the share flag changed. A conflict reported by a
    // job passes no api, so the session's current one is used.
    batchMoveWithUrlsPathType(api ? api : NDUserSession::shareUserSession()->getNDNewServerApi(), true);
}

void CopyMoveWindowController::track(const QString &taskId, bool copy)
{
    // One job is followed at a time; the earlier tracker is released from the event loop.
    if (m_tracker)
        m_tracker->deleteLater();
    auto *tracker = new JobTracker(copy ? JobTracker::Copy : JobTracker::Move, this);
    m_tracker = tracker;
    // Copied now, because m_request may be overwritten by a later send while this job still runs.
    const bool resent = m_request.ignoreShare;
    tracker->setFinished([this] { runFinished(); });
    tracker->setFailed([this](const QString &message) { jobAlert(message); });
    tracker->setShareConflict([this, resent](const QString &message) {
        // The question is asked once: a repeated move, or one that has already shown an alert,
        // goes to jobAlert(), which itself stays silent after the first alert.
        if (resent || m_isShowAlert)
            return jobAlert(message);
        m_isShowAlert = true;
        askToIgnoreShare(message, nullptr);
    });
    // Queued, so the release check runs after the tracker has finished emitting and not in the
    // middle of its own call.
    connect(tracker, &JobTracker::ended, this, &CopyMoveWindowController::releaseIfDone, Qt::QueuedConnection);
    // The dialog outlives its window while the job runs.
    if (testAttribute(Qt::WA_DeleteOnClose)) {
        // The attribute must be off before close() below, or closing would delete the dialog and
        // with it the tracker, its child. The flag remembers that releaseIfDone() now has to do
        // the deleting.
        m_releaseWhenDone = true;
        setAttribute(Qt::WA_DeleteOnClose, false);
    }
    close();
    tracker->start(taskId);
}

void CopyMoveWindowController::jobAlert(const QString &message)
{
    if (m_isShowAlert)
        return;
    m_isShowAlert = true;
    NDUtil::showAlert(message);
}

void CopyMoveWindowController::runFinished()
{
    // Calling an empty std::function throws, so a dialog without a block skips it.
    if (m_finishedBlock)
        m_finishedBlock(true);
}

void CopyMoveWindowController::goOK()
{
    runFinished();
}

void CopyMoveWindowController::whenFinished(const QVariant &result)
{
    if (!result.isValid() || result.isNull())
        NDUtil::showAlert(localized(QStringLiteral("Server cannot be connected or retrieve data failed, please contact the Admin.")));
}

void CopyMoveWindowController::setButtonsEnabled(bool enabled)
{
    // Enabled again only as far as the items' rights allow.
    m_moveButton->setEnabled(enabled && NDPrivilegeOperate::canMoveWith(m_srcPath));
    m_copyButton->setEnabled(enabled && NDPrivilegeOperate::canCopyWith(m_srcPath));
}

void CopyMoveWindowController::releaseIfDone()
{
    // Deletion waits until the window is hidden, no answer is pending and no job is tracked.
    // Without the flag, the lifetime is left to the opener or to the window attribute.
    if (!m_releaseWhenDone || isVisible() || m_sending || (m_tracker && m_tracker->isTracking()))
        return;
    deleteLater();
}
