#include "WebTransfers.h"

#include "AlertPresenter.h"
#include "FileChooserPresenter.h"
#include "NBLog.h"
#include "NDNewSeverApi.h"
#include "NDPrivilege.h"
#include "NDPrivilegeOperate.h"
#include "NDTransferDefines.h"
#include "NDUserSession.h"
#include "NDUtilInterface.h"
#include "WebWindowSupport.h"
#include "Workspace.h"

#include <QApplication>
#include <QCursor>
#include <QFileInfo>
#include <QThreadPool>
#include <QTimer>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using NDUtil::localized;

constexpr char kSystemFile[] = ".DS_Store";

// ---- The counting walk ----------------------------------------------------
// Reads each folder once with readdir and asks the file system about an item
// only when the listing cannot tell its kind or a file's size is needed; no
// link is followed, so a link counts as one item of its own. The folders of
// the first levels are shared out to a few threads, as the time goes into
// the kernel's per-item work, which runs in parallel.

constexpr int kWalkThreads = 4;
constexpr size_t kFoldersToShare = 64;
constexpr int kLevelsToWiden = 3;

// Counts the folder's files; its subfolders are walked at once, or only
// listed in `later` when given.
void walkFolder(int folderFd, const QByteArray &path, WebTransfers::SelectionSize &size,
                std::vector<QByteArray> *later)
{
    DIR *dir = fdopendir(folderFd);
    if (!dir) {
        close(folderFd);
        return;
    }
    const int fd = dirfd(dir);
    while (const dirent *item = readdir(dir)) {
        const char *name = item->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        unsigned char type = item->d_type;
        struct stat info;
        bool stated = false;
        if (type == DT_UNKNOWN) {
            if (fstatat(fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            type = IFTODT(info.st_mode);
            stated = true;
        }
        if (type == DT_DIR) {
            if (later) {
                later->push_back(path + '/' + name);
                continue;
            }
            const int child = openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child >= 0)
                walkFolder(child, {}, size, nullptr);
            continue;
        }
        if (std::strcmp(name, kSystemFile) == 0)
            continue;
        ++size.files;
        if (type == DT_REG && (stated || fstatat(fd, name, &info, AT_SYMLINK_NOFOLLOW) == 0))
            size.bytes += info.st_size;
    }
    closedir(dir);
}

int openFolder(const QByteArray &path)
{
    return open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

void walkFolders(std::vector<QByteArray> folders, WebTransfers::SelectionSize &size)
{
    // Widens the frontier level by level until there is enough to share.
    for (int level = 0; level < kLevelsToWiden && !folders.empty() && folders.size() < kFoldersToShare; ++level) {
        std::vector<QByteArray> next;
        for (const QByteArray &folder : folders) {
            const int fd = openFolder(folder);
            if (fd >= 0)
                walkFolder(fd, folder, size, &next);
        }
        folders.swap(next);
    }
    std::atomic<size_t> nextFolder{0};
    std::mutex totalMutex;
    auto work = [&] {
        WebTransfers::SelectionSize own;
        for (size_t n = nextFolder++; n < folders.size(); n = nextFolder++) {
            const int fd = openFolder(folders[n]);
            if (fd >= 0)
                walkFolder(fd, {}, own, nullptr);
        }
        std::lock_guard lock(totalMutex);
        size.files += own.files;
        size.bytes += own.bytes;
    };
    const size_t helpers = std::min<size_t>(kWalkThreads, folders.size() / 2);
    std::vector<std::thread> threads;
    for (size_t n = 1; n < helpers; ++n)
        threads.emplace_back(work);
    work();
    for (std::thread &thread : threads)
        thread.join();
}

// ---- Small helpers --------------------------------------------------------

QString text(const char *key)
{
    return localized(key);
}

std::optional<Entry> entryOf(const QVariant &record)
{
    if (record.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return Entry::initWithAttributes(record);
}

// Restricted records give no entry and are left out.
QList<Entry> entriesOf(const QVariant &records)
{
    QList<Entry> entries;
    for (const QVariant &record : records.toList()) {
        if (std::optional<Entry> entry = entryOf(record))
            entries << *entry;
    }
    return entries;
}

QString withoutTrailingSlash(QString path)
{
    if (path.size() >= 2 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

bool isLockFile(const Entry &entry)
{
    return QFileInfo(entry.path.toText()).suffix() == QLatin1String("lock");
}

bool isFolderEntry(const Entry &entry)
{
    return entry.isDir.toBool();
}

bool isRealFolder(const QString &path)
{
    struct stat info;
    return lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

WebTransfers::DragRunner &dragRunnerSlot(std::mutex *&guard)
{
    static std::mutex mutex;
    static WebTransfers::DragRunner runner;
    guard = &mutex;
    return runner;
}

} // namespace

WebTransfers::WebTransfers(QWidget *window, PageCall callPage)
    : QObject(window), m_window(window), m_callPage(std::move(callPage))
{
    m_dragView = new DragDropView(window);
    m_dragView->setDelegate(this);
    m_dragView->hide();
}

WebTransfers::~WebTransfers()
{
    if (m_dragView)
        m_dragView->setDelegate(nullptr);
}

void WebTransfers::setDragRunner(DragRunner runner)
{
    std::mutex *guard = nullptr;
    DragRunner &slot = dragRunnerSlot(guard);
    std::lock_guard lock(*guard);
    slot = std::move(runner);
}

WebTransfers::SelectionSize WebTransfers::measure(const QStringList &paths)
{
    SelectionSize size;
    std::vector<QByteArray> folders;
    for (const QString &path : paths) {
        const QByteArray local = QFile::encodeName(path);
        struct stat info;
        const bool exists = lstat(local.constData(), &info) == 0;
        if (exists && S_ISDIR(info.st_mode)) {
            folders.push_back(local);
            continue;
        }
        // A chosen item counts even when it is the system file or has gone.
        ++size.files;
        if (exists && S_ISREG(info.st_mode))
            size.bytes += info.st_size;
    }
    walkFolders(std::move(folders), size);
    return size;
}

// ---- Page commands ----------------------------------------------------------

void WebTransfers::uploadFile(const QVariantMap &data)
{
    const std::optional<Entry> target = entryOf(data.value(QStringLiteral("remotePath")));
    if (!target)
        return;
    QTimer::singleShot(0, this, [this, target = *target] { chooseUploadFiles(target); });
}

void WebTransfers::downloadFile(const QVariantMap &data)
{
    const QList<Entry> entries = entriesOf(data.value(QStringLiteral("remotePaths")));
    if (entries.isEmpty())
        return;
    QTimer::singleShot(0, this, [this, entries] { chooseDownloadFolder(entries); });
}

void WebTransfers::getDraggingArray(const QList<QUrl> &urls)
{
    QStringList paths;
    for (const QUrl &url : urls) {
        if (url.isLocalFile() && !url.toLocalFile().isEmpty())
            paths << url.toLocalFile();
    }
    if (paths.isEmpty())
        return;
    m_dropUploads = paths;
    tellPage(QStringLiteral("GetCurrentPath"), {});
}

void WebTransfers::setCurrentPath(const QVariantMap &data)
{
    // The drop is taken here, so an answer that comes again uploads nothing.
    const QStringList dropped = std::exchange(m_dropUploads, {});
    if (dropped.isEmpty())
        return;
    const std::optional<Entry> target = entryOf(data.value(QStringLiteral("remotePath")));
    if (!target)
        return;
    if (!NDPrivilege::canUpload(NDPrivilege::accessModeWithEntry(*target))) {
        alert(text("No permission"));
        return;
    }
    QStringList paths;
    for (const QString &path : dropped)
        paths << withoutTrailingSlash(path);
    upload(paths, *target);
}

void WebTransfers::startDrag()
{
    tellPage(QStringLiteral("GetSelectedPaths"), {});
}

void WebTransfers::setSelectedPaths(const QVariantMap &data)
{
    m_dragDownloads = entriesOf(data.value(QStringLiteral("remotePaths")));
    if (m_dragDownloads.isEmpty())
        return;
    // The drag runs its own loop: never inside the page's call.
    QTimer::singleShot(0, this, [this] { runDrag(); });
}

void WebTransfers::getDraggingDownloadPath(const QString &folder)
{
    m_dragDelivered = true;
    const QList<Entry> entries = std::exchange(m_dragDownloads, {});
    if (folder.isEmpty() || entries.isEmpty())
        return;
    // Delivered from inside the drag's own loop: the checks and the question
    // come once it has ended.
    QTimer::singleShot(0, this, [this, entries, folder] {
        if (!NDPrivilegeOperate::isCanDownloadWithSrchPath(entries))
            return;
        download(entries, folder);
    });
}

// ---- Uploads ----------------------------------------------------------------

void WebTransfers::chooseUploadFiles(const Entry &target)
{
    if (m_choosing)
        return;
    m_choosing = true;
    const QStringList paths = FileChooserPresenter::shared().choose(
        {FileChooserRequest::FilesAndFolders, text("Upload"), m_window, QString()});
    m_choosing = false;
    if (!paths.isEmpty())
        upload(paths, target);
}

void WebTransfers::upload(const QStringList &paths, const Entry &target)
{
    setBusy(true);
    const QPointer<WebTransfers> self(this);
    QThreadPool::globalInstance()->start([self, paths, target] {
        const SelectionSize size = measure(paths);
        QMetaObject::invokeMethod(
            qApp,
            [self, paths, target, size] {
                if (!self)
                    return;
                self->setBusy(false);
                self->authorise(paths, target, size);
            },
            Qt::QueuedConnection);
    });
}

void WebTransfers::authorise(const QStringList &paths, const Entry &target, const SelectionSize &size)
{
    NBLogInfo(QStringLiteral("upload selection holds %1 files").arg(size.files));
    if (size.files >= FileLimit) {
        QString message = text("You have added too many files (%lu), please add less than 2000 files at a time");
        alert(message.replace(QStringLiteral("%lu"), QStringLiteral("%1")).arg(size.files));
        return;
    }
    NDUserSession *session = NDUserSession::shareUserSession();
    const QPointer<WebTransfers> self(this);
    session->getNDNewServerApi()->authUpload(
        target.path, target.path_type, target.from, target.prefix_neid, size.bytes, target.neid,
        [self, paths, target](const EntryResponse &answer) {
            if (!self)
                return;
            if (answer.errorInfo) {
                self->alert(answer.errorInfo->message);
                return;
            }
            NDUserSession::shareUserSession()->addUploadTaskArray(paths, target);
            self->tellPage(QStringLiteral("TransTaskAdded"), {{QStringLiteral("isUpload"), true}});
        });
}

// ---- Downloads --------------------------------------------------------------

void WebTransfers::chooseDownloadFolder(const QList<Entry> &entries)
{
    if (m_choosing)
        return;
    m_choosing = true;
    const QStringList folders =
        FileChooserPresenter::shared().choose({FileChooserRequest::OneFolder, text("Download"), m_window, QString()});
    m_choosing = false;
    for (const QString &folder : folders) {
        if (!folder.isEmpty())
            download(entries, folder);
    }
}

void WebTransfers::download(const QList<Entry> &entries, const QString &folder)
{
    QList<Entry> safe;
    for (const Entry &entry : entries) {
        if (NDUserSession::filePathWithBoxDataPath(entry.path, folder).isNull()) {
            NBLogError(QStringLiteral("refused to download %1: its name is not a local name").arg(entry.path.toText()));
            continue;
        }
        safe << entry;
    }
    if (safe.isEmpty())
        return;
    const QList<Entry> existing = NDUserSession::isExistFileWithFilePath(folder, safe);
    if (!existing.isEmpty() && !replaceExisting(existing, folder))
        return;
    NDUserSession::shareUserSession()->addTaskArray(safe, NDTransferDirectionDownload, folder);
    tellPage(QStringLiteral("TransTaskAdded"), {{QStringLiteral("isUpload"), false}});
}

bool WebTransfers::replaceExisting(const QList<Entry> &existing, const QString &folder)
{
    AlertRequest question;
    question.messageText = text("Alert");
    question.informativeText =
        text("A file or folder with the same name already exists. Replacing it will overwrite its current contents.");
    question.buttons = {text("OK"), text("Cancel")};
    if (AlertPresenter::shared().present(question) != 0)
        return false;

    NDUserSession *session = NDUserSession::shareUserSession();
    for (const Entry &entry : existing) {
        if (isLockFile(entry))
            continue;
        const QString local = NDUserSession::filePathWithBoxDataPath(entry.path, folder);
        session->removeTransferTask(entry.path);
        // A file over a file is replaced by the finished download in one
        // rename, so a failed download leaves the old one. Anything else
        // would not be replaced and is moved aside, never deleted.
        if (!isRealFolder(local) && !isFolderEntry(entry))
            continue;
        if (!Workspace::moveToTrash(local))
            NBLogError(QStringLiteral("could not move %1 to the trash before its download").arg(local));
    }
    return true;
}

// ---- Drag out of the page -----------------------------------------------------

void WebTransfers::runDrag()
{
    DragRunner runner;
    {
        std::mutex *guard = nullptr;
        DragRunner &slot = dragRunnerSlot(guard);
        std::lock_guard lock(*guard);
        runner = slot;
    }
    m_dragDelivered = false;
    DragEnd end = DragEnd::Cancelled;
    if (runner) {
        end = runner(m_dragView);
    } else {
        m_dragView->beginDrag();
        // The drag says only whether one of our own folder views took it;
        // released where no window of ours is, it was meant for a folder
        // elsewhere, which this desktop does not name to us.
        end = m_dragDelivered                                ? DragEnd::Delivered
              : QApplication::topLevelAt(QCursor::pos()) ? DragEnd::Cancelled
                                                             : DragEnd::ReleasedOutside;
    }
    if (m_dragDelivered || end != DragEnd::ReleasedOutside)
        return;
    if (m_choosing)
        return;
    m_choosing = true;
    const QStringList folders =
        FileChooserPresenter::shared().choose({FileChooserRequest::OneFolder, text("Download"), m_window, QString()});
    m_choosing = false;
    if (!folders.isEmpty())
        getDraggingDownloadPath(folders.first());
}

// ---- Window -------------------------------------------------------------------

void WebTransfers::tellPage(const QString &function, const QJsonObject &argument)
{
    if (m_callPage)
        m_callPage(function, argument);
}

void WebTransfers::alert(const QString &message)
{
    NDUtil::showAlertNoReturn(message, m_window);
}

void WebTransfers::setBusy(bool busy)
{
    if (!m_window)
        return;
    if (busy && m_busy++ == 0)
        NDUtil::addHodingTheWindow(m_window);
    else if (!busy && m_busy > 0 && --m_busy == 0)
        NDUtil::cancelHodingTheWindow(m_window);
}
