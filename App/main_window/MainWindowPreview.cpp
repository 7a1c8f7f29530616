// The main window's preview and online editing of the selection: drawings
// open in the browser through a signed jump, office files the user may also
// download open for editing on a double-click, other previewable files open
// in the preview window (or the online document editor in the browser), and
// encrypted files are refused.
#include "MainWindowController.h"

#include "AlertPresenter.h"
#include "EditOnLineWindowController.h"
#include "HttpResponse.h"
#include "KRWindowControl.h"
#include "MainEntryModel.h"
#include "NDNewSeverApi.h"
#include "NDPrivilege.h"
#include "NDPrivilegeOperate.h"
#include "NDUserSession.h"
#include "NDUtilAlert.h"
#include "NDUtilInterface.h"
#include "NDUtilText.h"
#include "NDUtilWeb.h"
#include "OnlineEditStart.h"
#include "PreviewWindowController.h"

#include <QFileInfo>
#include <QTableView>
#include <QTimer>

namespace {

QString text(const QString &key)
{
    return NDUtil::getLocalizedStringBy(key);
}

// Takes only the part after the last dot, in lower case, so "Plan.v2.DWG" gives "dwg" and a name
// without a dot gives an empty string. The literals it is compared with must be lower case too.
QString lowerExtension(const Entry &entry)
{
    return QFileInfo(entry.path.toText()).suffix().toLower();
}

// Goes by the image name the extension maps to, not by the extension itself, so every extension
// that shares the "dwg" image counts as a drawing. The suffix is passed on in the case it has in
// the path.
bool isDrawingKind(const Entry &entry)
{
    return NDUtil::getFileImageForExtension(QFileInfo(entry.path.toText()).suffix()) == QLatin1String("dwg");
}

// Asks the server to sign the page's address and opens the answer in the
// browser; whatever comes back is opened, as the address names only the page.
void openThroughJump(const QString &page)
{
    const auto api = NDUserSession::shareUserSession()->getNDNewServerApi();
    api->serverJumpUrl(page, [api](const QString &signedUrl) { NDUtil::openURL(signedUrl); });
}

} // namespace

// Editing needs the download right on top of the preview right, and a path of a document kind.
// previewAction asks this before it sends a double-clicked file to openEditOnLine instead of the
// preview.
bool MainWindowController::isEditOnLine(const Entry &entry)
{
    const qint32 rights = NDPrivilege::accessModeWithEntry(entry);
    return NDUtil::isDoucumentFile(entry.path.toText()) && NDPrivilege::canPreview(rights)
           && NDPrivilege::canDownload(rights);
}

QList<KRWindowController *> MainWindowController::wcs() const
{
    return KRWindowControl::stillOpen(m_wcs);
}

void MainWindowController::keepWindow(KRWindowController *window)
{
    // A closed window leaves the list: the list only keeps open ones alive.
    m_wcs.removeIf([](const QPointer<KRWindowController> &held) { return held.isNull(); });
    // Qt deletes the window when it closes, which turns the QPointer held in m_wcs null by itself.
    // That null entry stays until the next keepWindow sweeps it out, so readers of the list must
    // expect nulls.
    window->setAttribute(Qt::WA_DeleteOnClose);
    m_wcs << window;
}

void MainWindowController::previewAction(const QList<Entry> &entries)
{
    Q_EMIT operationCalled(QStringLiteral("previewAction"), entries);
    NDNewSeverApi::recordAction(QStringLiteral("工具栏按钮预览"), QStringLiteral("预览"), QStringLiteral("文件"));
    // With previewOnly true the online editing branch is skipped, even for a file that
    // isEditOnLine accepts.
    previewAction(entries, true, false);
}

void MainWindowController::menuOpenPreview(const QList<Entry> &entries)
{
    Q_EMIT operationCalled(QStringLiteral("menuOpenPreview"), entries);
    NDNewSeverApi::recordAction(QStringLiteral("右键菜单预览"), QStringLiteral("预览"), QStringLiteral("文件"));
    previewAction(entries, true, false);
}

void MainWindowController::IBMDocsEditing(const QList<Entry> &entries)
{
    Q_EMIT operationCalled(QStringLiteral("IBMDocsEditing"), entries);
    // The mark is set on the model's record, which the views show, and not on the caller's list.
    // The empty check guards first(); previewAction below then tells the user that nothing is
    // chosen.
    if (!entries.isEmpty())
        m_model->changeEntry(entries.first(), [](Entry &record) { record.setBeingEdited(true); });
    previewAction(entries, true, true);
    // A zero timer repaints the table on the next turn of the event loop, after the current
    // handler has returned. With the viewport as context, Qt drops the call if the viewport is
    // destroyed before then.
    QTimer::singleShot(0, m_tableView->viewport(), qOverload<>(&QWidget::update));
}

// Sorts one entry through a chain of tests in which the first match returns, so the order decides.
// A drawing leaves before the editing test and goes to the browser even when previewOnly is false,
// and a file that passes isEditOnLine reaches the preview window only when previewOnly is true.
void MainWindowController::previewAction(const QList<Entry> &selection, bool previewOnly, bool isIBMDocs)
{
    // Exactly one entry goes on: two or more get the multiple selection message, none gets the
    // request to choose something.
    if (selection.size() != 1) {
        NDUtil::showAlertNoReturn(text(selection.size() > 1 ? QStringLiteral("Multiple selection not support")
                                                            : QStringLiteral("Please choose file or folder to preview")),
                                  this);
        return;
    }
    const Entry &entry = selection.first();
    // A deleted entry ends here without an alert, unlike the refusals further down.
    if (entry.isDeleted.toBool())
        return;
    if (!NDPrivilegeOperate::canPreview(&entry))
        return;
    if (isDrawingKind(entry)) {
        openThroughJump(NDUtil::cadPreviewFile(entry));
        return;
    }
    const QString extension = lowerExtension(entry);
    // Stands before the editing and preview tests so that an encrypted file gets its own message
    // and neither of them sees it. The extension is already in lower case, so "a.LOCK" is refused
    // as well.
    if (extension == QLatin1String("lock")) {
        NDUtil::showAlertNoReturn(text(QStringLiteral("Encrypted file does not support preview")), this);
        return;
    }
    if (!previewOnly && isEditOnLine(entry)) {
        openEditOnLine(entry);
        return;
    }
    // Catches a dwg suffix, compared in lower case, that the image lookup above did not report as
    // a drawing. It uses the page from previewCAD, where the branch above uses the one from
    // cadPreviewFile.
    if (extension == QLatin1String("dwg")) {
        openThroughJump(NDUtil::previewCAD(entry));
        return;
    }
    if (isSuitPreview(entry.path.toText())) {
        openPreview(entry, isIBMDocs);
        return;
    }
    // Both values go into one arg() call, which fills the places in a single pass. A file name
    // that itself contains "%2" is therefore shown as it is.
    NDUtil::showAlertNoReturn(QStringLiteral("%1 %2").arg(QFileInfo(entry.path.toText()).fileName(),
                                                          text(QStringLiteral("Filed cannot support preview"))),
                              this);
}

void MainWindowController::OWAPreviewFile(const QList<Entry> &entries)
{
    OWAPreviewFile(entries, false);
}

// Takes the first entry however many there are; for an empty list only the signal is sent.
void MainWindowController::OWAPreviewFile(const QList<Entry> &entries, bool isIBMDocs)
{
    Q_EMIT operationCalled(QStringLiteral("OWAPreviewFile"), entries);
    if (!entries.isEmpty())
        openPreview(entries.first(), isIBMDocs);
}

void MainWindowController::openPreview(const Entry &entry, bool isIBMDocs)
{
    if (isIBMDocs) {
        // The answer comes later, when this window may be gone. The guarded pointer is then null
        // and the answer is dropped, with neither a browser page nor an alert.
        QPointer<MainWindowController> self(this);
        NDUserSession::shareUserSession()->editOnLine_ServerJump(
            NDUtil::previewFile(entry, true), [self](const HttpResponse &answer) {
                if (!self)
                    return;
                // The status is text, so it is compared with the string "200". For another status
                // errorInfo may be null, and the alert then gets an empty message.
                if (answer.status_code == QLatin1String("200")) {
                    NDUtil::openURL(answer.response);
                    return;
                }
                NDUtil::showAlert(answer.errorInfo ? answer.errorInfo->message : QString());
            });
        return;
    }
    // The window is opened behind and brought forward only at the end, once its entry, order,
    // count and address are set, so the user does not meet a half-filled window.
    auto *preview = KRWindowControl::open<PreviewWindowController>(
        {.instance = KRWindowControl::Instance::New, .front = false});
    preview->setBoxData(entry);
    preview->setMetaDataOrderBy(metaDataOrderBy());
    // The count is that of the whole list in the model, not of the selection.
    preview->setListCount(m_model->entries().size());
    preview->setOnlineDocument(false);
    // The window loads only the address it is given: the entry's document
    // preview page.
    preview->setUrlString(NDUtil::preview_router(entry, QStringLiteral("doc")));
    keepWindow(preview);
    KRWindowControl::front(preview);
}

void MainWindowController::cadFilePreview(const QList<Entry> &entries)
{
    Q_EMIT operationCalled(QStringLiteral("cadFilePreview"), entries);
    if (entries.isEmpty())
        return;
    openThroughJump(NDUtil::cadPreviewFile(entries.first()));
}

void MainWindowController::openEditOnLine(const Entry &entry)
{
    // The browser page's launch: the editing window opens only with the
    // fresh record (its lock owner known and, for another owner, the
    // read-only notice given) and the locking setting both in.
    QPointer<MainWindowController> self(this);
    // The callback may run after this method has returned, so it captures the entry by value: the
    // reference passed in need not live that long. The self check covers the window in the same
    // way.
    OnlineEditStart::launch(entry, QString(), m_userInfo, this,
                            [self, entry](const Entry &fresh, const std::optional<QString> &automaticLocking) {
                                if (!self)
                                    return;
                                // Only a filled lock owner is copied into the list's record. A
                                // fresh record without one leaves the old value as it was.
                                self->m_model->changeEntry(entry, [&fresh](Entry &record) {
                                    if (!fresh.lock_uid.toText().isEmpty())
                                        record.lock_uid = fresh.lock_uid;
                                });
                                auto *editor = KRWindowControl::open<EditOnLineWindowController>(
                                    {.instance = KRWindowControl::Instance::New, .front = false});
                                editor->setEntryModel(fresh);
                                editor->setUserInfo(self->m_userInfo);
                                editor->setDelegate(self);
                                // An absent setting is not passed on, so the editor keeps the
                                // value it started with.
                                if (automaticLocking)
                                    editor->setAutomaticLocking(*automaticLocking);
                                self->keepWindow(editor);
                                KRWindowControl::front(editor);
                            });
}
