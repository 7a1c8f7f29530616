/*
 * Checks whether a server file may be edited on this machine and opens its local scratch copy. The
 * start goes through its gates in order: file type, co-editing state, then a fresh listing with
 * the lock owner. Only an entry that passes them reaches the caller's callback; a refused one ends
 * in an alert. The launch runs these gates beside a request for the locking setting and waits for
 * both. Preparing the copy and opening it are separate later steps, between which the caller
 * fetches the file if told to download.
 */
#include "OnlineEditStart.h"

#include "AlertPresenter.h"
#include "HttpResponse.h"
#include "NBLog.h"
#include "NDNewSeverApi.h"
#include "NDUserSession.h"
#include "NDUtilAlert.h"
#include "NDUtilHash.h"
#include "NDUtilText.h"
#include "ScratchFolder.h"
#include "Workspace.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <QPointer>
#include <QStringList>
#include <QVariantMap>

namespace {

// Shared by the callbacks of one start, which keep it alive until the last of them is done.
struct Request
{
    std::shared_ptr<NDNewSeverApi> api;
    QPointer<const QObject> context;
    std::optional<NDUserInfo> user;
    OnlineEditStart::Done done;

    // The pointer turns null when the context object is destroyed. A null context passed in counts
    // as gone from the beginning, so done would never be called.
    bool gone() const { return !context; }
};

// Fetches the folder record only for the name of the lock holder. If it is missing, the question
// is still asked, with an empty name.
void askAboutOtherOwner(const std::shared_ptr<Request> &request, const Entry &asked, const Entry &fresh)
{
    request->api->getFolderInfo(asked.path.toText(), asked.path_type.toText(), asked.from.toText(), asked.prefix_neid,
                                [request, fresh](const FolderInfoResponse &info) {
                                    if (request->gone())
                                        return;
                                    const QString holder = info.folderInfo ? info.folderInfo->lock_username : QString();
                                    const int choice = AlertPresenter::shared().present(
                                        {NDUtil::localized("Alert"),
                                         NDUtil::localized("The file has been locked by") + holder + NDUtil::localized("Will be opened as read-only"),
                                         {NDUtil::localized("OK"), NDUtil::localized("Cancel")}, AlertRequest::Informational});
                                    // Choice 0 is the first button, OK; any other ends the request
                                    // without a callback. The context is tested again because it
                                    // may have vanished while the alert was open.
                                    if (choice == 0 && !request->gone())
                                        request->done(fresh);
                                });
}

QString nameOf(const Entry &entry)
{
    // Takes the part after the last slash: "/a/b/plan.docx" gives "plan.docx".
    return entry.path.toText().section(QLatin1Char('/'), -1);
}

void tellOpenFailed()
{
    AlertPresenter::shared().present({NDUtil::localized("Tips"), NDUtil::localized("File open failed"),
                                      {NDUtil::localized("OK")}, AlertRequest::Informational});
}

// A scratch copy reached through a link is never used: logged and told.
void refuseLinkedCopy(const Entry &entry, const QString &reason)
{
    NBLogError(QStringLiteral("refused to edit %1: %2").arg(entry.path.toText(), reason));
    AlertPresenter::shared().present({NDUtil::localized("Tips"), NDUtil::localized("Local copy through a link").arg(nameOf(entry)),
                                      {NDUtil::localized("OK")}, AlertRequest::Warning});
}

// Fetches the record anew because the lock may have changed since the caller's entry was read.
// From here on the fresh entry is the one handed over.
void checkLockOwner(const std::shared_ptr<Request> &request, const Entry &entry)
{
    request->api->metaDatawithPathType(
        entry.path_type.toText(), entry.path.toText(), false, QString(), entry.from, entry.prefix_neid, false, true, 500,
        QString(), QString(), QString(), [request, entry](const EntryResponse &listing) {
            if (request->gone())
                return;
            // Without the fresh record nothing tells who holds the file.
            if (!listing.succeeded()) {
                const QString message = listing.errorInfo->message;
                NBLogError(QStringLiteral("File open failed: %1: %2").arg(entry.path.toText(), message));
                NDUtil::showAlert(message.isEmpty() ? NDUtil::localized("File open failed") : message);
                return;
            }
            const Entry &fresh = listing.entry;
            const QString owner = fresh.lock_uid.toText();
            // An empty owner or "0" means unlocked, and the user's own lock is no obstacle. With
            // owner "42", user "42" goes straight on while user "7" is asked first; without a
            // user, every real owner counts as somebody else.
            if (owner.isEmpty() || owner == QLatin1String("0") || (request->user && owner == request->user->uid)) {
                request->done(fresh);
                return;
            }
            askAboutOtherOwner(request, entry, fresh);
        });
}

} // namespace

bool OnlineEditStart::isEditedHere(const QString &type)
{
    static const QStringList NotEditedHere = {QStringLiteral("et"),  QStringLiteral("ett"), QStringLiteral("dpt"),
                                              QStringLiteral("dps"), QStringLiteral("wps"), QStringLiteral("wpt")};
    // The comparison is exact and case-sensitive, without a dot: "wps" is refused, "docx" passes.
    return !NotEditedHere.contains(type);
}

void OnlineEditStart::start(const Entry &entry, const QString &type, const std::optional<NDUserInfo> &user,
                            const QObject *context, Done done)
{
    if (!isEditedHere(type)) {
        AlertPresenter::shared().present({NDUtil::localized("Tips"), NDUtil::localized("Sorry! The file's type is not supported on the Mac OS"),
                                          {NDUtil::localized("OK")}, AlertRequest::Informational});
        return;
    }
    auto request = std::make_shared<Request>(
        Request{NDUserSession::shareUserSession()->getNDNewServerApi(), context, user, std::move(done)});
    request->api->getFileLockStatus({entry}, [request, entry](const QVariant &answer) {
        if (request->gone())
            return;
        // The first element of "content" maps file ids to states. For file 17, a first element
        // {"17": 1} stops here with an alert. A missing list or id reads as 0, and the request
        // goes on to the lock check.
        const QVariantList content = answer.toMap().value(QStringLiteral("content")).toList();
        const QVariantMap states = content.isEmpty() ? QVariantMap() : content.first().toMap();
        if (states.value(entry.neid.toText()).toLongLong() != 0) {
            NDUtil::showAlert(
                NDUtil::localized("The file is being co operated by other users. Please use the co editor to open it. Thank you!"));
            return;
        }
        checkLockOwner(request, entry);
    });
}

// Both requests run at the same time and may finish in either order; whichever comes second calls
// opened. If start refuses the file, fresh stays empty and opened is never called.
void OnlineEditStart::launch(const Entry &entry, const QString &type, const std::optional<NDUserInfo> &user,
                             const QObject *context, Opened opened)
{
    struct Pending
    {
        std::optional<Entry> fresh;
        // Needed beside the setting because an answer can arrive without a usable value. The file
        // is then opened with an empty setting instead of waiting forever.
        bool settingIn = false;
        std::optional<QString> setting;
        Opened opened;
        QPointer<const QObject> context;

        void openWhenBothIn()
        {
            if (!fresh || !settingIn || !context || !opened)
                return;
            // Emptied before the call, so that opened runs at most once even if this is reached
            // again.
            const Opened once = std::exchange(opened, {});
            once(*fresh, setting);
        }
    };
    auto pending = std::make_shared<Pending>();
    pending->opened = std::move(opened);
    pending->context = context;
    const auto api = NDUserSession::shareUserSession()->getNDNewServerApi();
    api->configGet(QStringLiteral("0"), user ? user->accountId : QString(), QStringLiteral("file_lock_type"),
                   [api, pending](const EntryResponse &answer) {
                       pending->settingIn = true;
                       pending->setting = automaticLockingOf(answer.response);
                       pending->openWhenBothIn();
                   });
    start(entry, type, user, context, [pending](const Entry &fresh) {
        pending->fresh = fresh;
        pending->openWhenBothIn();
    });
}

// No value means that the answer was empty, not a JSON array, or an array without elements.
// Otherwise the first element counts: [{"value":"1"}] and [{"value":1}] both give "1", and [{}]
// gives an empty text.
std::optional<QString> OnlineEditStart::automaticLockingOf(const QString &answer)
{
    if (answer.isEmpty())
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(answer.toUtf8());
    if (!document.isArray() || document.array().isEmpty())
        return std::nullopt;
    const QJsonValue value = document.array().first().toObject().value(QStringLiteral("value"));
    return value.isString() ? value.toString() : value.toVariant().toString();
}

// Reuses a copy only if both hashes are known and equal. Any other existing copy goes to the trash
// before the download, and if that fails the copy is refused, so the download never replaces it.
OnlineEditStart::ScratchCopy OnlineEditStart::prepareScratchCopy(const QString &path, const Entry &entry)
{
    if (!QFileInfo::exists(path))
        return ScratchCopy::Download;
    const std::optional<QString> hash = NDUtil::createFileHash(path);
    if (hash && !entry.fileHash.toText().isEmpty() && *hash == entry.fileHash.toText())
        return ScratchCopy::Reuse;
    if (!Workspace::moveToTrash(path)) {
        NBLogError(QStringLiteral("%1 could not be moved to the trash; not downloading over it").arg(path));
        return ScratchCopy::Refused;
    }
    return ScratchCopy::Download;
}

// An empty result means that the user has already been told why, so the caller need not show
// another message.
std::optional<OnlineEditStart::Scratch> OnlineEditStart::prepareScratch(const Entry &entry)
{
    const std::optional<QString> path = ScratchFolder::pathFor(entry.path.toText());
    if (!path) {
        NBLogError(QStringLiteral("refused to edit %1: its path leaves the scratch folder").arg(entry.path.toText()));
        tellOpenFailed();
        return std::nullopt;
    }
    // Comes before prepareScratchCopy, which would read the file at this path and might move it.
    if (const std::optional<QString> refusal = ScratchFolder::refusal(*path, true)) {
        refuseLinkedCopy(entry, *refusal);
        return std::nullopt;
    }
    const ScratchCopy copy = prepareScratchCopy(*path, entry);
    if (copy == ScratchCopy::Refused) {
        tellOpenFailed();
        return std::nullopt;
    }
    return Scratch{*path, copy};
}

// Expects the copy to be at setup.localPath already, downloaded or reused.
bool OnlineEditStart::openScratch(const EditSession::Setup &setup, bool readOnly)
{
    const QString &path = setup.localPath;
    // The mode goes on the copy itself: through a link it would open another
    // file to every user.
    if (const std::optional<QString> refusal = ScratchFolder::refusal(path)) {
        refuseLinkedCopy(setup.entry, *refusal);
        return false;
    }
    // A copy left writable for a file another user locked is not opened.
    const bool modeSet = ScratchFolder::setMode(path, readOnly ? 0444 : 0644);
    if (!modeSet)
        NBLogError(QStringLiteral("the mode of %1 could not be set").arg(path));
    // Holds its own copy of the path, because it may be called after this method has returned and
    // setup is gone.
    const auto openFailed = [path] {
        NBLogError(QStringLiteral("File open failed: no application opened %1").arg(path));
        tellOpenFailed();
    };
    // The desktop may say only later that no program takes this kind of file.
    if (!modeSet || !Workspace::shared().openFile(path, openFailed)) {
        openFailed();
        return false;
    }
    // Reached only once the mode is set and openFile has accepted the copy; the refusals above
    // start no edit session.
    EditSession::start(setup);
    return true;
}
