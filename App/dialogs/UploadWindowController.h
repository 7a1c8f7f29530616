#pragma once

#include "KRWindowController.h"
#include "UploadPasswordWindowController.h"
#include "NDBrowse.h"
#include "NDUserInfo.h"
#include "UploadAdmission.h"

#include <QList>
#include <QPointer>
#include <QUrl>

#include <optional>

class MainWindowController;
class QLineEdit;
class QPushButton;

// The one upload dialog of the process: the user chooses local files and
// folders, and "Upload" sends them into the folder the native main window
// showed when it opened the dialog.
//
// The opener takes the shared dialog (which forgets the last choice), hands
// over the user's record and the browse step of the target folder, and
// fronts it. "Upload" walks the choice once, on a worker thread, then
// refuses with a message when it is empty, too large for the user's own
// space or too many files (UploadAdmission's rules, the ones the main
// window's drop follows); otherwise the server's authorisation decides, the
// dialog closes at once and, once the uploads are queued, the user is told.
//
// "Encryption..." is shown disabled: no upload carries a password, so it
// would promise what does not happen. The password sheet and its rules stay
// for when one does.
//
// Main thread only.
class UploadWindowController : public KRWindowController
{
    Q_OBJECT

public:
    explicit UploadWindowController(QWidget *parent = nullptr);
    ~UploadWindowController() override;

    // The shared dialog, made on first use; every call empties the choice,
    // the path field and the password. Closing hides it.
    static UploadWindowController *shareUploadWindowController();

    void setUserInfo(const std::optional<NDUserInfo> &userInfo) { m_userInfo = userInfo; }
    void setUploadBrowse(const NDBrowsePtr &browse) { m_uploadBrowse = browse; }

    QList<QUrl> mUploadURLs() const { return m_uploadURLs; }
    QString mPassword() const { return m_password; }
    // The sheet while it is open.
    UploadPasswordWindowController *passwordSheet() const { return m_sheet; }
    // The chosen items are being walked; "Upload" waits for it.
    bool isMeasuring() const { return m_measuring; }

    QLineEdit *mTextFieldPath() const { return m_pathField; }
    QPushButton *mPreviewButton() const { return m_browseButton; }
    QPushButton *mCancelButton() const { return m_cancelButton; }
    QPushButton *mUploadButton() const { return m_uploadButton; }
    QPushButton *mEncryptionButton() const { return m_encryptionButton; }

    // The message key refusing a password and its confirmation, or nothing:
    // both the same, not empty, 7 UTF-16 units or more.
    static std::optional<QString> passwordRefusal(const QString &password, const QString &confirmation);

public Q_SLOTS:
    void translateLanguage();
    void goSelectFileOrDirectory();
    void goEncryptFile();
    void goUpload();
    // Ends the open sheet; 1 is its OK.
    void endSheet(int returnCode);

protected:
    void windowDidLoad() override;

private:
    void sheetDidEnd(UploadPasswordWindowController *sheet, int returnCode);
    void measured(const QStringList &paths, const Entry &folder, const UploadAdmission::SelectionSize &size);
    bool isHaveDir() const;
    static MainWindowController *mainWC();
    void clearChoice();

    QList<QUrl> m_uploadURLs;
    QString m_password;
    std::optional<NDUserInfo> m_userInfo;
    NDBrowsePtr m_uploadBrowse;
    QPointer<UploadPasswordWindowController> m_sheet;
    bool m_measuring = false;
    bool m_choosing = false;

    QLineEdit *m_pathField = nullptr;
    QPushButton *m_browseButton = nullptr;
    QPushButton *m_cancelButton = nullptr;
    QPushButton *m_uploadButton = nullptr;
    QPushButton *m_encryptionButton = nullptr;
};
