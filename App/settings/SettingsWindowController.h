#pragma once

#include "KRWindowController.h"
#include "NDConfigInfoModel.h"

#include <QPointer>

#include <optional>

class ChangePasswordWindowController;
class NDUserInfo;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;
struct DBUserInfo;

// The one settings window: general, account, proxy, transfer and server-host
// pages, of which each opener keeps some (a bit mask) and selects one.
//
// Every showing of the window loads every value from the configuration and
// builds the tab list from the mask of that showing, whoever shows it and
// however: a save never writes controls that were not loaded, and a page left
// out by one opening is back when a later one asks for it. A mask of 0 (an
// opener that sets none) keeps every page.
//
// The change of password runs without a nested event loop: the sheet is
// window-modal and the request is answered on a worker, so the window may be
// closed or deleted while it is pending.
class SettingsWindowController : public KRWindowController
{
    Q_OBJECT

public:
    enum Page : qint64 { General = 1, Account = 2, Proxy = 4, Transfer = 8, Host = 16 };

    explicit SettingsWindowController(QWidget *parent = nullptr);
    ~SettingsWindowController() override;

    qint64 tableItems() const { return m_tableItems; }
    void setTableItems(qint64 mask) { m_tableItems = mask; }
    qint64 defaultSelectItem() const { return m_defaultSelectItem; }
    void setDefaultSelectItem(qint64 page) { m_defaultSelectItem = page; }
    bool isFromLogin() const { return m_isFromLogin; }
    void setIsFromLogin(bool fromLogin) { m_isFromLogin = fromLogin; }
    bool isFromDelegate() const { return m_isFromDelegate; }
    void setIsFromDelegate(bool fromDelegate) { m_isFromDelegate = fromDelegate; }

    // The window's pages; building it first when it is not built yet.
    QTabWidget *mTabView();
    // Shows the window, loads every value and applies the page mask.
    void showWindow();

    // The loading steps of a showing (run by every showing of the window).
    void updateWindowText();
    void translateLanguage();
    void processTableItem();
    void getAccountInfo();
    // The whole text as tooltip when it does not fit the field's width.
    static void showToolTipInTextField(QLabel *field);
    static std::optional<DBUserInfo> getUserWithUserName(const QString &name);

    // The automatic start at login, for the running executable.
    static void addAppAsLoginItem();
    static void deleteAppFromLoginItem();
    static bool autoRun();

    // The open change-password sheet, if any.
    ChangePasswordWindowController *changePasswordSheet() const;

public Q_SLOTS:
    void goOK();
    void goSetProxySettings();
    void setDefaultHost();
    void goLogout();
    void goChangeUserPassword();
    // The sheet's buttons: confirm (1) and cancel (0).
    void endSheet();
    void endCancelSheet();
    void doLogOut();

protected:
    void windowDidLoad() override;
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void buildGeneralPage();
    void buildAccountPage();
    void buildProxyPage();
    void buildTransferPage();
    void buildHostPage();
    void loadShowingState();
    void loadControls(const NDConfigInfoModel &config);
    void applyAccountInfo(const QString &status, const QString &company);
    void applyUserInfo(const NDUserInfo &user);
    // False when nothing could be saved; the user has been told.
    bool saveSettings();
    void reportSaveFailure();
    void alertLogoutDidEnd(int returnCode);
    void alertChangePasswordDidEnd(ChangePasswordWindowController *sheet, int returnCode);
    void changePassword(ChangePasswordWindowController *sheet, const QString &oldPassword,
                        const QString &newPassword);
    QList<QWidget *> proxyDetailControls() const;

    qint64 m_tableItems = 0;
    qint64 m_defaultSelectItem = 0;
    bool m_isFromLogin = false;
    bool m_isFromDelegate = false;
    QTabWidget *m_tabView = nullptr;
    std::optional<NDConfigInfoModel> m_lastConfiger;
    QPointer<ChangePasswordWindowController> m_changePasswordSheet;

    // Pages, in the order of their bits.
    QWidget *mGeneralBt = nullptr;
    QWidget *mAccount = nullptr;
    QWidget *mProxy = nullptr;
    QWidget *mTransfer = nullptr;
    QWidget *setItem = nullptr;

    QCheckBox *mLaunchAtLogin = nullptr;
    QCheckBox *mUserAutoLogin = nullptr;
    QCheckBox *mStartTransferBt = nullptr;
    QCheckBox *mShowTaskNotification = nullptr;
    QLabel *mLanguageq = nullptr;
    QComboBox *mLanguage = nullptr;

    QLabel *mLogionEmailAndPhone = nullptr;
    QLabel *mStatus = nullptr;
    QLabel *mSpace = nullptr;
    QLabel *mCompany = nullptr;
    QLabel *mUserName = nullptr;
    QLabel *mUserType = nullptr;
    QLabel *mSpaceUsage = nullptr;
    QLabel *mRelatedCompany = nullptr;
    QPushButton *mModifyPassword = nullptr;
    QPushButton *mLogout = nullptr;

    QLabel *mProxySet = nullptr;
    QButtonGroup *mProxySettings = nullptr;
    QRadioButton *mProxyOneButton = nullptr;
    QRadioButton *mProxyTwoButton = nullptr;
    QRadioButton *mProxyThreeButton = nullptr;
    QLabel *mProxyType = nullptr;
    QLabel *mPAdress = nullptr;
    QLabel *mPPort = nullptr;
    QLabel *mPUserName = nullptr;
    QLabel *mPassword = nullptr;
    QComboBox *mProxySettingPopUpButton = nullptr;
    QLineEdit *mProxyServerAddress = nullptr;
    QLineEdit *mProxyPort = nullptr;
    QLineEdit *mProxyUsername = nullptr;
    QLineEdit *mProxyPassword = nullptr;

    QLabel *mTransferNumberTextField = nullptr;
    QLabel *mThreadNumberTextField = nullptr;
    QLabel *mTransferSizeTextField = nullptr;
    QComboBox *mTransferNumberPopup = nullptr;
    QComboBox *mThreadNumberPopup = nullptr;
    QComboBox *mTransferSize = nullptr;

    QLabel *titleTextField = nullptr;
    QLineEdit *hostTextField = nullptr;
    QPushButton *defaultBtn = nullptr;

    QPushButton *mOkBt = nullptr;
};
