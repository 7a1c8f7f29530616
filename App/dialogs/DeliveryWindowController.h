#pragma once

#include "DeliverySettingsWindowController.h"
#include "Entry.h"
#include "HttpResponse.h"
#include "KRWindowController.h"

#include <QPointer>

class HyperLinkButton;
class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// The share-link window of one remote file or folder. On opening it fetches
// the item's link and, only when the fetch succeeds and finds none, creates
// one with the rights the user holds; a failed fetch is shown and the window
// closes, so a passing error never replaces the settings of a link that
// exists. It copies the link, mails it through the service, cancels it and
// opens the settings sheet, whose checks and submission live here.
//
// The opener hands over the item and a delegate, an object with the slot
// RefreshMetaListDelegate(), told when the folder it shows should reload.
// Every answer is dropped when the window is gone by the time it arrives.
// Main thread only.
class DeliveryWindowController : public KRWindowController
{
    Q_OBJECT

public:
    explicit DeliveryWindowController(QWidget *parent = nullptr);
    ~DeliveryWindowController() override;

    void setEntry(const Entry &entry) { m_entry = entry; }
    const Entry &entry() const { return m_entry; }
    void setDelegate(QObject *delegate) { m_delegate = delegate; }
    QObject *delegate() const { return m_delegate; }
    const DeliveryResponse &deliveryResponse() const { return m_deliveryResponse; }
    DeliverySettingsWindowController *DSWC() const { return m_settings; }

    QLineEdit *mTextFieldLinks() const { return m_links; }
    QLabel *mCopyAndPasteTextField() const { return m_copyHint; }
    QLabel *mPassWordTextField() const { return m_passwordLabel; }
    QLabel *mTextFieldPassword() const { return m_password; }
    QLabel *mAuthorityTextField() const { return m_authorityLabel; }
    QLabel *mUploadAndDownLoadTextField() const { return m_rights; }
    QLabel *mValidTextField() const { return m_validLabel; }
    QLabel *mTextFieldPermission() const { return m_validity; }
    HyperLinkButton *mSettingBt() const { return m_settingButton; }
    QPushButton *mCancelBt() const { return m_cancelButton; }
    QPushButton *mSendBt() const { return m_okButton; }
    QLabel *mSendToPathBt() const { return m_sendToLabel; }
    QLineEdit *mMailToLabel() const { return m_mailTo; }
    QPushButton *mSendDekuveryBt() const { return m_mailButton; }
    QPushButton *mCopyDeliveryBt() const { return m_copyButton; }
    HyperLinkButton *mAddEmailDescription() const { return m_messageButton; }
    QFrame *mEmailDescriptionTextScroll() const { return m_messageArea; }
    QPlainTextEdit *mEmailDescriptionTextView() const { return m_message; }

    void translateLanguage();
    void setEmailSendHidden();
    void getShareLink();
    void goMakeDelivery(const QString &path, const QString &pathType, const QString &from,
                        const NDScalar &prefix_neid, const QString &expired, const QString &description,
                        const QString &mode, const QString &password, const NDScalar &neid);
    void loadWindowWithDelivery(const Delivery &delivery);

    // The words of a mode's rights in the order upload, download, preview,
    // a missing one left empty between the two blanks.
    static QString rightsText(bool upload, bool download, bool preview);

public Q_SLOTS:
    void goCopy();
    void goSend();
    void addEmailDescription();
    void goDeleteDelivery();
    void goCloseDelivery();
    void goSettings();
    // The settings sheet's controls.
    void showPassword();
    void showOrHidePasswordLabel();
    void endSheet();

protected:
    void windowDidLoad() override;

private:
    void buildWindow();
    void refreshDelegate();
    // The checks of the sheet's OK, all of them before anything changes;
    // false after the refusal was shown.
    bool settingsAccepted();
    void doSettingDelivery();
    void sheetDidEnd(int returnCode);

    Entry m_entry;
    QPointer<QObject> m_delegate;
    DeliveryResponse m_deliveryResponse;
    QPointer<DeliverySettingsWindowController> m_settings;

    QLineEdit *m_links = nullptr;
    QLabel *m_copyHint = nullptr;
    QLabel *m_passwordLabel = nullptr;
    QLabel *m_password = nullptr;
    QLabel *m_authorityLabel = nullptr;
    QLabel *m_rights = nullptr;
    QLabel *m_validLabel = nullptr;
    QLabel *m_validity = nullptr;
    HyperLinkButton *m_settingButton = nullptr;
    QPushButton *m_cancelButton = nullptr;
    QPushButton *m_okButton = nullptr;
    QLabel *m_sendToLabel = nullptr;
    QLineEdit *m_mailTo = nullptr;
    QPushButton *m_mailButton = nullptr;
    QPushButton *m_copyButton = nullptr;
    HyperLinkButton *m_messageButton = nullptr;
    QFrame *m_messageArea = nullptr;
    QPlainTextEdit *m_message = nullptr;
};
