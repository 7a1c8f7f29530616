/*
 * Shows a file's versions in a table and carries out the restore and download clicks made there.
 * getFileHistory() asks the server for the revisions and hands the answer to the model; the cell
 * delegate's signals bring a row number back to goRecoverFile() or goDownloadFile(). Both slots
 * look the revision up in the model and check rights before acting. A successful restore ends in
 * restoreAnswered(), which loads the list again and informs the opener's delegate.
 */
#include "FileHistoryWindowController.h"

#include "DownloadIntoFolder.h"
#include "FileChooserPresenter.h"
#include "FileHistoryCellView.h"
#include "FileHistoryModel.h"
#include "HttpResponse.h"
#include "NBLog.h"
#include "NDNewSeverApi.h"
#include "NDPrivilege.h"
#include "NDUserSession.h"
#include "NDUtilAlert.h"
#include "NDUtilText.h"

#include <QHeaderView>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTableView>
#include <QVBoxLayout>

using NDUtil::localized;

namespace {

// The API object is fetched for each request, so the window keeps none between calls.
std::shared_ptr<NDNewSeverApi> freshApi()
{
    return NDUserSession::shareUserSession()->getNDNewServerApi();
}

} // namespace

FileHistoryWindowController::FileHistoryWindowController(QWidget *parent) : EntryWindowController(parent)
{
    setObjectName(QStringLiteral("FileHistoryWindowController"));
}

void FileHistoryWindowController::windowDidLoad()
{
    auto *layout = new QVBoxLayout(this);
    m_model = new FileHistoryModel(this);
    // The view does not take ownership of a delegate or a model, so both get this window as their
    // parent. The table gets its parent from the layout.
    m_cellView = new FileHistoryCellView(this);
    m_table = new QTableView;
    m_table->setObjectName(QStringLiteral("mTableViewHistory"));
    m_table->setModel(m_model);
    m_table->setItemDelegateForColumn(FileHistoryModel::DateColumn, m_cellView);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setShowGrid(false);
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Matches the height in FileHistoryCellView::sizeHint(); the rows are fixed, so the hint does
    // not resize them.
    m_table->verticalHeader()->setDefaultSectionSize(40);
    m_table->horizontalHeader()->resizeSection(FileHistoryModel::VersionColumn, 150);
    m_table->horizontalHeader()->resizeSection(FileHistoryModel::DescriptionColumn, 200);
    // The date column takes what is left: 660 - 150 - 200 = 310, less margins and frame, and its
    // buttons need 274.
    m_table->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(m_table);
    connect(m_cellView, &FileHistoryCellView::goRecoverDatabox, this, &FileHistoryWindowController::goRecoverFile);
    connect(m_cellView, &FileHistoryCellView::goDownloadDatabox, this, &FileHistoryWindowController::goDownloadFile);
    resize(660, 360);
    EntryWindowController::windowDidLoad();
    translateLanguage();
    // Covers an entry handed over before the window loaded; without an entry the call does
    // nothing.
    getFileHistory();
}

void FileHistoryWindowController::fillEntry()
{
    getFileHistory();
}

void FileHistoryWindowController::translateLanguage()
{
    setWindowTitle(localized(QStringLiteral("Version")));
    // This method is public and may run before the window loads, when the model and the cell
    // delegate are still null.
    if (m_model)
        m_model->translateLanguage();
    if (m_cellView)
        m_cellView->translateLanguage();
}

bool FileHistoryWindowController::canDownload() const
{
    return NDPrivilege::canDownload(NDPrivilege::accessModeWithEntry(m_entry));
}

bool FileHistoryWindowController::canUpload() const
{
    return NDPrivilege::canUpload(NDPrivilege::accessModeWithEntry(m_entry));
}

void FileHistoryWindowController::getFileHistory()
{
    if (!hasEntry())
        return;
    freshApi()->revisionList(m_entry.path.toText(), m_entry.path_type.toText(), m_entry.from, m_entry.prefix_neid,
                             QStringLiteral("1000"),
                             whileOpen<RevisionResponse>([this](const RevisionResponse &answer) {
                                 if (answer.errorInfo) {
                                     // The rows shown stay as they were.
                                     NDUtil::showAlert(localized(
                                         QStringLiteral("Retrieve file or directory information failed")));
                                     return;
                                 }
                                 // The download right is worked out when the answer arrives and
                                 // stays with these rows, deciding whether they show the button.
                                 // goDownloadFile() checks it again at the click.
                                 m_model->setRevisions(answer.revisions, canDownload());
                             }));
}

bool FileHistoryWindowController::unlockMessage()
{
    const NDScalar &lockUid = m_entry.lock_uid;
    // An empty or zero lock_uid means no lock. With lock_uid "7", a user whose uid is "7" passes,
    // and one with uid "9" is blocked.
    if (lockUid.isEmpty() || lockUid.toLongLong() == 0)
        return false;
    if (m_userInfo && lockUid.toText() == m_userInfo->uid)
        return false;
    freshApi()->getFolderInfo(m_entry.path.toText(), m_entry.path_type.toText(), m_entry.from.toText(),
                              m_entry.prefix_neid, whileOpen<FolderInfoResponse>([](const FolderInfoResponse &answer) {
                                  // Without folder information the holder's name stays empty, and
                                  // the alert is still shown.
                                  const QString holder = answer.folderInfo ? answer.folderInfo->lock_username
                                                                           : QString();
                                  NDUtil::showAlert(localized(QStringLiteral("The file has been locked by")) + holder
                                                    + localized(QStringLiteral("Please contact to unlock and try again")));
                              }));
    // Returns before the holder's name has arrived, so the caller stops at once and the alert
    // follows by itself.
    return true;
}

void FileHistoryWindowController::goRecoverFile(int row)
{
    const Revision *revision = m_model ? m_model->revisionAt(row) : nullptr;
    if (!revision)
        return;
    // A restore needs both rights. They are checked before the lock, so a user without them gets
    // this message and no lock request is sent.
    if (!canDownload() || !canUpload()) {
        NDUtil::showAlert(localized(QStringLiteral("No permission")));
        return;
    }
    if (unlockMessage())
        return;
    // Recorded once the checks have passed but before the server answers, so it marks an attempt,
    // not a success.
    NDNewSeverApi::recordAction(QStringLiteral("历史版本恢复"), QStringLiteral("历史版本"), QString());
    // The handler captures no revision pointer, because a reload may have replaced the model's
    // rows by the time it runs.
    freshApi()->restore(revision->path.toText(), revision->path_type.toText(), revision->from.toText(),
                        revision->prefix_neid, m_entry.neid, revision->rev.toText(),
                        whileOpen<HttpResponse>([this](const HttpResponse &answer) {
                            // A null string stands for "no transport error"; restoreAnswered()
                            // tests isNull(), not isEmpty().
                            restoreAnswered(answer.response, answer.errorInfo ? answer.errorInfo->message : QString());
                        }));
}

void FileHistoryWindowController::restoreAnswered(const QString &response, const QString &transportMessage)
{
    // Text that is not JSON gives an empty object, so it passes the error test below and is left
    // to the transport check. The server's own message comes first when both exist.
    const QJsonObject body = QJsonDocument::fromJson(response.toUtf8()).object();
    if (body.value(QStringLiteral("type")).toString() == QLatin1String("error")) {
        NDUtil::showAlert(body.value(QStringLiteral("message")).toString());
        return;
    }
    // A restore that failed without an error body (no answer, a dropped
    // connection) is no success either.
    if (!transportMessage.isNull()) {
        NDUtil::showAlert(transportMessage);
        return;
    }
    NDUtil::showAlert(localized(QStringLiteral("Recover version successfully.")));
    // whileOpen() tested this before the alert; the window may have been closed since then.
    if (isClosed())
        return;
    getFileHistory();
    // The pointer turns null by itself when the delegate is destroyed. The method is called by
    // name, so a renamed one would fail at run time, not at compile time.
    if (m_delegate)
        QMetaObject::invokeMethod(m_delegate, "RefreshMetaListDelegate");
}

void FileHistoryWindowController::goDownloadFile(int row)
{
    const Revision *revision = m_model ? m_model->revisionAt(row) : nullptr;
    if (!revision)
        return;
    if (!canDownload()) {
        NDUtil::showAlert(localized(QStringLiteral("No permission")));
        return;
    }
    NDNewSeverApi::recordAction(QStringLiteral("历史版本下载"), QStringLiteral("历史版本"), QString());
    // The fields are copied before the chooser opens, so nothing after it depends on the model's
    // row still being there. The rev field is what selects the old version instead of the current
    // one.
    Entry version;
    version.path = revision->path;
    version.rev = revision->rev;
    version.path_type = m_entry.path_type;
    version.from = m_entry.from;
    version.neid = m_entry.neid;
    version.isDir = NDScalar::fromVariant(false);
    // The transfer is sized from the entry: without it the version would arrive empty.
    version.bytes = revision->bytes;

    FileChooserRequest request;
    request.mode = FileChooserRequest::OneFolder;
    request.window = this;
    const QStringList chosen = FileChooserPresenter::shared().choose(request);
    // An empty choice means no folder was picked, and the download ends without a message.
    if (chosen.isEmpty())
        return;
    // Takes the part after the last slash: "/docs/a.txt" gives "a.txt".
    const QString name = version.path.toText().section(u'/', -1);
    const QString question =
        name
        + localized(QStringLiteral(
            "A file or folder with the same name already exists. Replacing it will overwrite its current contents."));
    const DownloadIntoFolder::Outcome outcome = DownloadIntoFolder::download({version}, chosen.first(), question);
    // A refusal by the user ends silently, while another reason for queuing nothing goes to the
    // log.
    if (outcome.queued == 0) {
        if (!outcome.declined)
            NBLogError(QStringLiteral("the version of %1 was not downloaded").arg(version.path.toText()));
        return;
    }
    NDUtil::showAlert(localized(QStringLiteral("Have been added to the transfer list, please see list in transmission!")));
}
