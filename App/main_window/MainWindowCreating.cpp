// The main window's create menu and favourites: new folders and empty office
// documents in the folder on show, through the shared name dialog, and the
// favourite item of the more and context menus, which the server's extra
// metadata decides.
#include "MainWindowController.h"

#include "HttpResponse.h"
#include "KRWindowControl.h"
#include "MainEntryModel.h"
#include "NDBrowsingHistory.h"
#include "NDNewSeverApi.h"
#include "NDPrivilegeOperate.h"
#include "NDUserSession.h"
#include "NDUtilAlert.h"
#include "NDUtilInterface.h"
#include "NDUtilText.h"

#include <QAction>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QToolButton>

#include <tuple>

namespace {

using NDUtil::localized;

// Bumped on every opening of a menu, so that a late extra-metadata answer
// never adds its item to a later opening of the same menu.
const char *const FavoriteRound = "favoriteRound";

// The root path already ends in a slash, so it gets no second one: "/" and "a" give "/a", while
// "/docs" and "a" give "/docs/a". A folder other than the root must come without a trailing slash.
QString childPath(const QString &folder, const QString &name)
{
    return folder == QLatin1String("/") ? folder + name : folder + QLatin1Char('/') + name;
}

// The session is asked at each call and nothing is kept here, so a request goes out through the
// API object the session holds at that moment.
std::shared_ptr<NDNewSeverApi> api()
{
    return NDUserSession::shareUserSession()->getNDNewServerApi();
}

// A bookmark id that reads as 0 means the entry is not bookmarked. The value is only as fresh as
// the entry, which is why addFavoriteMenu has extraMeta refresh it first.
bool isFavorite(const Entry &entry)
{
    return entry.bookmark_id.toLongLong() != 0;
}

} // namespace

// ---- The create menu and the name dialog -------------------------------------

QString MainWindowController::createFileTypeString(int createFileType)
{
    // The extension comes back without its dot: doCreateFile sends it to the server as it is and
    // puts the dot in itself when it builds the path.
    switch (createFileType) {
    case CreateFolderWindowController::WordDocument:
        return QStringLiteral("docx");
    case CreateFolderWindowController::PowerPointDocument:
        return QStringLiteral("pptx");
    case CreateFolderWindowController::ExcelDocument:
        return QStringLiteral("xlsx");
    default:
        return QStringLiteral("");
    }
}

void MainWindowController::attachCreateMenu(QToolButton *button)
{
    // A click on the button still asks for a folder; its arrow offers the
    // documents as well.
    m_createMenu = new QMenu(QStringLiteral("CreateMenu"), this);
    // aboutToShow is emitted before the menu appears, so menuWillOpen still has time to change its
    // items.
    connect(m_createMenu, &QMenu::aboutToShow, this, [this] { menuWillOpen(m_createMenu); });
    button->setMenu(m_createMenu);
    button->setPopupMode(QToolButton::MenuButtonPopup);
}

// Appends the four create commands to the menu. Nothing is cleared here, so filling the same menu
// twice without emptying it would list them twice.
void MainWindowController::onSingleClickedCreateNewFile(QMenu *menu, const QList<Entry> &entries)
{
    emptyOperation(QStringLiteral("onSingleClickedCreateNewFile"), entries);
    // Each row ties a title key to an operation name and to the slot that runs it. A new document
    // type needs a row here, a slot, and a case in createFileTypeString.
    const QList<std::tuple<QString, QString, void (MainWindowController::*)()>> items = {
        {QStringLiteral("None Named Folder"), QStringLiteral("createNewFolder"), &MainWindowController::createNewFolder},
        {QStringLiteral("Create Word"), QStringLiteral("createWordFile"), &MainWindowController::createWordFile},
        {QStringLiteral("Create PowerPoint"), QStringLiteral("createPowerPointFile"),
         &MainWindowController::createPowerPointFile},
        {QStringLiteral("Create Excel"), QStringLiteral("createExcelFile"), &MainWindowController::createExcelFile}};
    for (const auto &[titleKey, operation, member] : items) {
        QAction *action = menu->addAction(menuTitle(titleKey));
        action->setObjectName(operation);
        // The untranslated key stays with the action, since the visible text has been through
        // menuTitle and can't serve as a key.
        action->setData(titleKey);
        connect(action, &QAction::triggered, this, member);
    }
}

// Opens the same dialog as createNewFolder, but notes the command and records the action first.
// The menu's folder item is connected to createNewFolder and so skips this record.
void MainWindowController::goCreateNewFolder(const QList<Entry> &entries)
{
    emptyOperation(QStringLiteral("goCreateNewFolder"), entries);
    NDNewSeverApi::recordAction(QStringLiteral("新建文件夹"), QStringLiteral("文件列表"), QStringLiteral("文件夹"));
    createNewFile(localized(QStringLiteral("New Folder")), CreateFolderWindowController::Folder);
}

void MainWindowController::createNewFolder()
{
    createNewFile(localized(QStringLiteral("New Folder")), CreateFolderWindowController::Folder);
}

// The localized title serves as the suggested file name too. The extension is not part of it, as
// doCreateFile adds that later.
void MainWindowController::createWordFile()
{
    createNewFile(localized(QStringLiteral("Create Word")), CreateFolderWindowController::WordDocument);
}

void MainWindowController::createPowerPointFile()
{
    createNewFile(localized(QStringLiteral("Create PowerPoint")), CreateFolderWindowController::PowerPointDocument);
}

void MainWindowController::createExcelFile()
{
    createNewFile(localized(QStringLiteral("Create Excel")), CreateFolderWindowController::ExcelDocument);
}

// Only prepares and shows the name dialog. The request goes out later, when
// closeCreateFolderWindowController is called with the chosen name.
void MainWindowController::createNewFile(const QString &defaultName, int createFileType)
{
    // With no entry on show the rule is asked with a null pointer, so canCreateFolder also decides
    // that case.
    const std::optional<Entry> &shown = entry();
    if (!NDPrivilegeOperate::canCreateFolder(shown ? &*shown : nullptr))
        return;
    // The dialog is shared between openings, so delegate, name and type are all set again before
    // it comes to the front. Otherwise it could still carry the values of the previous opening,
    // and the type decides which request is sent.
    CreateFolderWindowController *dialog = CreateFolderWindowController::shareCreateWindowController();
    m_createFolderWC = dialog;
    dialog->setDelegate(this);
    dialog->setDefaultFileName(defaultName);
    dialog->setCreateFileType(createFileType);
    KRWindowControl::front(dialog);
}

// Takes the name from the dialog and starts the matching request. The dialog is closed by the
// completion, which runs only after the server has accepted the new item.
void MainWindowController::closeCreateFolderWindowController(const QString &name, CreateFolderWindowController *window)
{
    // The answer may arrive after the window or the dialog is gone. Both are held weakly: without
    // the controller the completion does nothing, and without the dialog reloadAfterCreate gets
    // null and just reloads.
    const QPointer<CreateFolderWindowController> dialog = window;
    const QPointer<MainWindowController> self = this;
    const auto completion = [self, dialog] {
        if (self)
            self->reloadAfterCreate(dialog);
    };
    // A missing window is treated as a request for a folder. The range test below relies on the
    // enum keeping the document types together, with Word first and Excel last; a type outside it
    // sends nothing.
    const int type = window ? window->createFileType() : CreateFolderWindowController::Folder;
    if (type == CreateFolderWindowController::Folder)
        doCreateFolder(name, completion);
    else if (type >= CreateFolderWindowController::WordDocument && type <= CreateFolderWindowController::ExcelDocument)
        doCreateFile(name, type, completion);
}

void MainWindowController::reloadAfterCreate(CreateFolderWindowController *window)
{
    // The pointer is null when the dialog was destroyed while the request was out.
    if (window)
        window->close();
    const QPointer<MainWindowController> self = this;
    // The new item appears through a fresh listing of the current folder, not by being added to
    // the old one. If the reload fails, the view keeps what it showed before.
    NDBrowsingHistory::standardBrowsingHistory()->reloadWithCompletion(
        [self](const NDBrowsePtr &browse, quint64, const std::optional<NDError> &error) {
            if (self && !error)
                self->_refreshViewWithBrowse(browse);
        });
}

// The path comes from the entry on show, while path type, origin and prefix come from the current
// browsing step. Both must exist; if either is missing, no request is sent and the completion does
// not run.
void MainWindowController::doCreateFolder(const QString &name, const std::function<void()> &completion)
{
    const std::optional<Entry> &shown = entry();
    const NDBrowsePtr browse = NDBrowsingHistory::standardBrowsingHistory()->currentBrowse();
    if (!shown || !browse)
        return;
    const NDBrowseParameters &step = browse->browseParamates;
    api()->newFolderWithPathType(step.pathType, childPath(shown->path.toText(), name), step.from, step.prefixNeid,
                                 [completion](const EntryResponse &answer) {
                                     // The dialog stays open with the name, for the user to mend.
                                     if (answer.errorInfo)
                                         NDUtil::showAlert(answer.errorInfo->message);
                                     else
                                         completion();
                                 });
}

// Unlike doCreateFolder, this takes every field from the entry on show and needs no browsing step.
void MainWindowController::doCreateFile(const QString &name, int createFileType, const std::function<void()> &completion)
{
    const std::optional<Entry> &shown = entry();
    if (!shown)
        return;
    const QString extension = createFileTypeString(createFileType);
    // The name is expected without an extension, because one is always added: "plan" as a Word
    // document in "/docs" becomes "/docs/plan.docx". A typed "plan.docx" would become
    // "plan.docx.docx".
    const QString path = childPath(shown->path.toText(), name) + QLatin1Char('.') + extension;
    const QPointer<MainWindowController> self = this;
    api()->createNewFile(shown->path_type.toText(), path, extension, shown->from, shown->prefix_neid,
                         [self, completion](const HttpResponse &answer) {
                             // Success is judged by status 200 here, whereas doCreateFolder looks
                             // at errorInfo. On any other status the completion is skipped, so
                             // this path doesn't close the dialog.
                             if (answer.status_code.toInt() == 200) {
                                 completion();
                                 return;
                             }
                             if (self)
                                 NDUtil::showAlertNoReturn(answer.errorInfo ? answer.errorInfo->message : QString(),
                                                           self);
                         });
}

// ---- Favourites ----------------------------------------------------------------

void MainWindowController::addFavoriteMenu(QMenu *menu, const QString &imageName)
{
    // An unset property reads as 0, so the first opening is round 1. The number goes up before the
    // early return below, so even an opening that gets no favourite item makes older answers
    // stale.
    const int round = menu->property(FavoriteRound).toInt() + 1;
    menu->setProperty(FavoriteRound, round);
    const QList<Entry> selection = getSelectedBoxData();
    const NDBrowsePtr current = NDBrowsingHistory::standardBrowsingHistory()->currentBrowse();
    // Without a current browsing step the view counts as not showing deleted items.
    const bool showingDeleted = current && current->browseParamates.isIncludeDeletedItems();
    // Only one item, outside the deleted-file view, ever gets the item: no
    // other selection needs the server's answer.
    if (selection.size() != 1 || showingDeleted)
        return;
    const QPointer<MainWindowController> self = this;
    const QPointer<QMenu> target = menu;
    // The item is added when the answer arrives, possibly while the menu is already open. If the
    // menu was opened again meanwhile, say round 2 while the answer belongs to round 1, the answer
    // is dropped.
    extraMeta(selection, [self, target, round, imageName](const QList<Entry> &entries) {
        if (!self || !target || target->property(FavoriteRound).toInt() != round)
            return;
        // first() needs a non-empty list. That holds because exactly one entry was sent and
        // extraMeta hands back as many entries as it was given, even when the request fails.
        const bool favorite = isFavorite(entries.first());
        const QString titleKey = favorite ? QStringLiteral("Remove Favorite") : QStringLiteral("Favorite");
        QAction *item = target->addAction(self->menuTitle(titleKey));
        item->setObjectName(favorite ? QStringLiteral("deleteFavorite") : QStringLiteral("addFavorite"));
        item->setData(titleKey);
        if (!imageName.isEmpty())
            item->setIcon(NDUtil::imageNamed(imageName));
        // The ids just fetched, not the listing's, decide what is removed.
        QObject::connect(item, &QAction::triggered, self, [self, entries, favorite] {
            // The action belongs to the menu, so the controller is checked again when the item is
            // clicked.
            if (!self)
                return;
            if (favorite)
                self->deleteFavorite(entries);
            else
                self->addFavorite(entries);
        });
        // The more menu ends with the favourite item. For other menus the properties item follows
        // it, provided the window's state allows that item at all.
        if (target->title() == QLatin1String("MoreMenu") || !MainWindowRights::canShowMenuPrepertys(self->gatingState()))
            return;
        // The context menu lists the properties already: it moves below the
        // favourite item instead of showing twice.
        const QList<QAction *> actions = target->actions();
        // Removing an action from a menu does not delete it, so adding it again puts the same
        // object, with its connections, at the end. The loop runs over a copy of the list, which
        // the move leaves untouched.
        for (QAction *action : actions) {
            if (action->objectName() == QLatin1String("menuOpenShowProperties")) {
                target->removeAction(action);
                target->addAction(action);
                return;
            }
        }
        // Reached when the menu has no properties item yet. The object name matches the one
        // searched for above, so a later pass would find this item and move it instead of adding
        // another.
        QAction *properties = target->addAction(self->menuTitle(QStringLiteral("zProperty")));
        properties->setObjectName(QStringLiteral("menuOpenShowProperties"));
        properties->setData(QStringLiteral("zProperty"));
        QObject::connect(properties, &QAction::triggered, self, [self] {
            if (self)
                self->runOperation(QStringLiteral("menuOpenShowProperties"));
        });
    });
}

// Fetches fresh bookmark ids and passes a copy of the entries on to the operation. The operation
// runs on failure too, so the caller must check that its own objects are still alive.
void MainWindowController::extraMeta(const QList<Entry> &entries,
                                     const std::function<void(const QList<Entry> &)> &operation)
{
    QStringList neids;
    neids.reserve(entries.size());
    for (const Entry &entry : entries)
        neids << entry.neid.toText();
    // The ids go out as one bracketed list: 12 and 34 become "[12,34]".
    api()->extra_meta(QLatin1Char('[') + neids.join(QLatin1Char(',')) + QLatin1Char(']'),
                      [entries, operation](const EntryResponse &answer) {
                          // On any status but 200 the copies keep the bookmark ids of the listing.
                          // A body that isn't a JSON object gives an empty array, with the same
                          // result.
                          QList<Entry> marked = entries;
                          if (answer.status_code.toInt() == 200) {
                              const QJsonObject body = QJsonDocument::fromJson(answer.response.toUtf8()).object();
                              resetEntryArray(marked, body.value(QStringLiteral("content")).toArray());
                          }
                          operation(marked);
                      });
}

// Copies the bookmark ids of the answer into the entries with the same neid. Entries the answer
// doesn't mention keep their old id, and answer items without a matching entry are ignored.
void MainWindowController::resetEntryArray(QList<Entry> &entries, const QJsonArray &extraMetaArray)
{
    for (const QJsonValue &value : extraMetaArray) {
        const QJsonObject item = value.toObject();
        const NDScalar neid = NDScalar::fromJson(item.value(QStringLiteral("neid")));
        for (Entry &entry : entries) {
            // Ids are compared as text, so the order of the answer doesn't matter. The search
            // stops at the first match: if a neid occurred twice in the list, only its first entry
            // would be updated.
            if (entry.neid.toText() == neid.toText()) {
                entry.bookmark_id = NDScalar::fromJson(item.value(QStringLiteral("bookmark_id")));
                break;
            }
        }
    }
}

// Sends one request for each entry that has no bookmark yet, so several entries bring several
// answers, each with its own message. The entries are not marked here; the next menu opening asks
// the server again.
void MainWindowController::addFavorite(const QList<Entry> &entries)
{
    const QPointer<MainWindowController> self = this;
    for (const Entry &entry : entries) {
        if (isFavorite(entry))
            continue;
        api()->bookmarkCreate(entry.neid, [self](const EntryResponse &answer) {
            if (!self)
                return;
            if (answer.status_code.toInt() == 200) {
                NDUtil::showAlertNoReturn(localized(QStringLiteral("Favorite Successfully")), self);
                return;
            }
            // A failure is shown only when the body carries a message; otherwise it passes
            // silently.
            const QJsonObject body = QJsonDocument::fromJson(answer.response.toUtf8()).object();
            if (body.contains(QStringLiteral("message")))
                NDUtil::showAlertNoReturn(body.value(QStringLiteral("message")).toString(), self);
        });
    }
}

// Removes by bookmark id, not by neid, and in a single request: ids 7 and 9 go out as "7,9".
// Entries without a bookmark are left out, and if none remains nothing is sent.
void MainWindowController::deleteFavorite(const QList<Entry> &entries)
{
    QStringList ids;
    for (const Entry &entry : entries) {
        if (isFavorite(entry))
            ids << entry.bookmark_id.toText();
    }
    if (ids.isEmpty())
        return;
    const QPointer<MainWindowController> self = this;
    // Only success is reported; another status shows nothing.
    api()->bookmarkDelete(ids.join(QLatin1Char(',')), [self](const EntryResponse &answer) {
        if (self && answer.status_code.toInt() == 200)
            NDUtil::showAlertNoReturn(localized(QStringLiteral("Remove favorite successfully")), self);
    });
}
