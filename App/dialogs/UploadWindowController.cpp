/*
 * Lets the user pick local files and folders and hands them to the upload admission.
 * goSelectFileOrDirectory fills m_uploadURLs and the path field, goUpload has the choice measured,
 * and measured runs the checks and admits the upload into the folder of m_uploadBrowse.
 * m_measuring holds back a second upload between those two steps. A separate branch opens a
 * password sheet for a single file and keeps an accepted password in m_password.
 */
#include "UploadWindowController.h"

#include "FileChooserPresenter.h"
#include "KRWindowControl.h"
#include "MainWindowController.h"
#include "NDUtilAlert.h"
#include "NDUtilInterface.h"
#include "NDUtilText.h"
#include "NamedWidget.h"
#include "UploadOutcome.h"
#include "UploadPasswordWindowController.h"
#include "WindowFocus.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

using NDUtil::localized;

// Seven is the smallest accepted length, which matches the message's "more than 6 characters".
constexpr int MinimumPasswordLength = 7;

} // namespace

UploadWindowController::UploadWindowController(QWidget *parent) : KRWindowController(parent)
{
    setObjectName(QStringLiteral("UploadWindowController"));
}

UploadWindowController::~UploadWindowController() = default;

UploadWindowController *UploadWindowController::shareUploadWindowController()
{
    // Kept on closing, so the same object comes back with its old contents; clearChoice therefore
    // runs on each call that yields a dialog.
    UploadWindowController *dialog =
        KRWindowControl::openShared<UploadWindowController>({.deleteOnClose = false, .front = false});
    if (dialog)
        dialog->clearChoice();
    return dialog;
}

void UploadWindowController::clearChoice()
{
    // The path field exists only after windowDidLoad, so the window has to be loaded before the
    // field is cleared.
    loadWindow();
    m_pathField->clear();
    m_password = QStringLiteral("");
    m_uploadURLs.clear();
}

void UploadWindowController::windowDidLoad()
{
    m_pathField = makeNamed<QLineEdit>(this, "mTextFieldPath");
    // The field shows the choice; the chooser makes it.
    m_pathField->setReadOnly(true);
    m_pathField->setMinimumWidth(360);
    m_browseButton = makeNamed<QPushButton>(this, "mPreviewButton");
    m_cancelButton = makeNamed<QPushButton>(this, "mCancelButton");
    m_uploadButton = makeNamed<QPushButton>(this, "mUploadButton");
    m_encryptionButton = makeNamed<QPushButton>(this, "mEncryptionButton");
    m_uploadButton->setDefault(true);
    m_encryptionButton->setEnabled(false);

    auto *choice = new QHBoxLayout;
    choice->addWidget(m_pathField, 1);
    choice->addWidget(m_browseButton);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_encryptionButton);
    buttons->addStretch(1);
    buttons->addWidget(m_cancelButton);
    buttons->addWidget(m_uploadButton);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 16);
    layout->setSpacing(16);
    layout->addLayout(choice);
    layout->addLayout(buttons);

    connect(m_browseButton, &QPushButton::clicked, this, &UploadWindowController::goSelectFileOrDirectory);
    connect(m_cancelButton, &QPushButton::clicked, this, &UploadWindowController::goCloseWindow);
    connect(m_uploadButton, &QPushButton::clicked, this, &UploadWindowController::goUpload);
    connect(m_encryptionButton, &QPushButton::clicked, this, &UploadWindowController::goEncryptFile);
    // A language chosen in another window shows here once that window hands
    // the focus back.
    whenAWindowGetsFocus(this, [this] { translateLanguage(); });
    translateLanguage();
    KRWindowController::windowDidLoad();
}

void UploadWindowController::translateLanguage()
{
    // This slot is public and may run before the window is loaded; the path field is the first
    // widget made, and null means there is nothing to label.
    if (!m_pathField)
        return;
    setWindowTitle(localized(QStringLiteral("Upload")));
    m_cancelButton->setText(localized(QStringLiteral("Cancel")));
    m_uploadButton->setText(localized(QStringLiteral("Upload")));
    m_encryptionButton->setText(localized(QStringLiteral("Encryption")) + QStringLiteral("..."));
    m_browseButton->setText(localized(QStringLiteral("Browse")));
}

// ---- Choosing -----------------------------------------------------------------

void UploadWindowController::goSelectFileOrDirectory()
{
    const QStringList paths = FileChooserPresenter::shared().chooseOnce(
        m_choosing, {FileChooserRequest::FilesAndFolders, localized(QStringLiteral("Upload")), this, QString()});
    // No paths back from the chooser leaves the earlier choice and its text as they were.
    if (paths.isEmpty())
        return;
    m_uploadURLs.clear();
    for (const QString &path : paths)
        m_uploadURLs << QUrl::fromLocalFile(path);
    // For display only: paths may contain spaces themselves, so the joined text cannot be split
    // again. The upload reads m_uploadURLs.
    m_pathField->setText(paths.join(QLatin1Char(' ')));
    // Shows the start of a long text rather than its end.
    m_pathField->setCursorPosition(0);
}

bool UploadWindowController::isHaveDir() const
{
    // Asks the file system at the time of the call, so a path that no longer exists counts as no
    // directory.
    for (const QUrl &url : m_uploadURLs) {
        if (QFileInfo(url.toLocalFile()).isDir())
            return true;
    }
    return false;
}

MainWindowController *UploadWindowController::mainWC()
{
    // With several main windows the last in the list is taken. The result is null when there is
    // none or when that one has been deleted meanwhile.
    const QList<QPointer<QWidget>> windows = KRWindowControl::windowsOfClass(QStringLiteral("MainWindowController"));
    return windows.isEmpty() ? nullptr : qobject_cast<MainWindowController *>(windows.last().data());
}

// ---- Uploading ----------------------------------------------------------------

void UploadWindowController::goUpload()
{
    // One walk at a time: a second click while it runs would ask twice.
    if (m_measuring)
        return;
    // The field text stands for the choice here, since both are filled and emptied together.
    if (NDUtil::IsEmpty(m_pathField->text())) {
        NDUtil::showAlert(localized(QStringLiteral("No file / directory selected")));
        return;
    }
    MainWindowController *main = mainWC();
    if (!main)
        return;
    QStringList paths;
    for (const QUrl &url : m_uploadURLs)
        paths << url.toLocalFile();
    // The folder on show now is the one the space check looks at.
    const Entry folder = main->entry().value_or(Entry());
    // Set before the walk starts and cleared at the top of measured, which also enables the button
    // again.
    m_measuring = true;
    m_uploadButton->setEnabled(false);
    // Paths and folder are captured by value, so a new choice or a move to another folder during
    // the walk does not change what is checked and uploaded.
    UploadAdmission::measureLater(paths, this, [this, paths, folder](const UploadAdmission::SelectionSize &size) {
        measured(paths, folder, size);
    });
}

void UploadWindowController::measured(const QStringList &paths, const Entry &folder,
                                      const UploadAdmission::SelectionSize &size)
{
    // Reset before the first return below, so that after a refusal the user can press the button
    // again.
    m_measuring = false;
    m_uploadButton->setEnabled(true);
    // Closed while the choice was walked: the user gave the upload up.
    if (!isVisible())
        return;
    // Without a user record the space check is skipped and the remaining checks decide.
    if (m_userInfo && UploadAdmission::exceedsOwnSpace(size, folder, *m_userInfo)) {
        NDUtil::showAlert(localized(QStringLiteral("Space of Nimbra Box is not enough for the selected file or folder")));
        return;
    }
    if (!UploadOutcome::acceptSelection(size, this))
        return;
    if (!m_uploadBrowse)
        return;
    // The target comes from the browse step given by the opener, not from the folder used in the
    // space check above; the two can differ if the main window has moved on since.
    Entry target;
    target.path = m_uploadBrowse->path();
    target.path_type = m_uploadBrowse->path_type();
    target.from = m_uploadBrowse->from();
    target.prefix_neid = m_uploadBrowse->prefix_neid();
    target.neid = m_uploadBrowse->neid();
    target.isDir = true;
    // The callback holds this window weakly, so it does not matter to it that the window closes on
    // the next line.
    UploadAdmission::admit(paths, target, size, UploadOutcome::showAdmission(this));
    close();
}

// ---- Encryption -----------------------------------------------------------------

std::optional<QString> UploadWindowController::passwordRefusal(const QString &password, const QString &confirmation)
{
    // An empty password and a mismatch share one message. "abcdef" typed twice passes this test
    // but fails the next with 6 characters; "abcdefg" typed twice is accepted. The result is a
    // text key that the caller has to localize.
    if (password.isEmpty() || password != confirmation)
        return QStringLiteral("Password cannot be empty, or the password is not the same one!");
    if (password.size() < MinimumPasswordLength)
        return QStringLiteral("Password should be more than 6 characters!");
    return std::nullopt;
}

void UploadWindowController::goEncryptFile()
{
    // The three tests leave exactly one item that is not a directory.
    if (m_uploadURLs.isEmpty()) {
        NDUtil::showAlertNoReturn(localized(QStringLiteral("Please choose file and then encrypt.")), this);
        return;
    }
    if (m_uploadURLs.size() >= 2) {
        NDUtil::showAlertNoReturn(localized(QStringLiteral("Mutiple selection not supported")), this);
        return;
    }
    if (isHaveDir()) {
        NDUtil::showAlertNoReturn(localized(QStringLiteral("Please choose the correct file")), this);
        return;
    }
    // One sheet at a time; the guarded pointer also becomes null when a sheet is deleted by some
    // other way than endSheet.
    if (m_sheet)
        return;
    auto *sheet = new UploadPasswordWindowController(this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    // The sheet is a child of this window and cannot outlive it, so the bare this in the block
    // stays valid.
    sheet->setFinishedBlock([this](bool ok) { endSheet(ok ? 1 : 0); });
    m_sheet = sheet;
    // Returns at once; the outcome arrives through the finished block.
    sheet->open();
}

void UploadWindowController::endSheet(int returnCode)
{
    // A call without an open sheet is ignored.
    if (m_sheet)
        sheetDidEnd(m_sheet, returnCode);
}

void UploadWindowController::sheetDidEnd(UploadPasswordWindowController *sheet, int returnCode)
{
    // Any code other than 1 just closes the sheet. A refused password leaves the one accepted
    // earlier in m_password.
    if (returnCode == 1) {
        const QString password = sheet->mPassword1()->text();
        if (const std::optional<QString> refusal = passwordRefusal(password, sheet->mPassword2()->text()))
            NDUtil::showAlert(localized(*refusal));
        else
            m_password = password;
    }
    // A refused password means opening the sheet again.
    sheet->close();
    // Cleared by hand because the closed sheet is deleted later, from the event loop. Until then
    // the pointer would still find it, and goEncryptFile would refuse to open a new one.
    m_sheet = nullptr;
}
