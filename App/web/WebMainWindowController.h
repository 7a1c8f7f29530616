#pragma once

#include "Entry.h"
#include "KRWindowController.h"
#include "NDTaskInfo.h"
#include "NDUserInfo.h"
#include "WebPageHost.h"

#include <QColor>
#include <QPointer>
#include <QSizeF>
#include <QVariant>

#include <optional>

class CreateSyncFolderWindowController;
class EditOnLineWindowController;
class PreviewWindowController;
class EllipseSearchView;
class MFSCustomProgressIndicator;
class NDHoverButton;
class PageBridge;
class PreviewWindowController;
class QLabel;
class QLineEdit;
class QPushButton;
class DropWebView;
class QWebEngineView;
class SettingsWindowController;
class WebPageCommands;
class WebTransfers;


// The signed-in user's main window: the server's file browser page in a web
// view under a header of our own (brand colour, logo, search field, capacity,
// user badge). The page reaches native code through page commands for what a
// page cannot do itself, and native code calls the page's functions back.
class WebMainWindowController : public KRWindowController, public WebPageHost
{
    Q_OBJECT

public:
    explicit WebMainWindowController(QWidget *parent = nullptr);
    ~WebMainWindowController() override;

    // ---- Header ---------------------------------------------------------
    // Restyles the header when the registry fronts the window again.
    void refreshMainHeadView();
    // The user record of the session, the header and the page afresh.
    void Refresh() override;
    // The window's background from the style model's colour text: the clear
    // colour unless it holds exactly six hexadecimal digits after "0X" or "#".
    static QColor brandColor(const QString &text);
    // Fits a logo into the header: height 50, or width 210 for wide ones.
    static QSizeF processLogoSize(const QSizeF &size);
    // The name as the header shows it: short names whole, longer ones cut
    // at the first prefix of display width 8 with "..." added.
    static QString headerUserName(const QString &name);
    // "<Using> <used> <Total><quota>", the line beside the capacity bar.
    static QString quotaLine(const NDUserInfo &user);
    QColor headerColor() const { return m_headerColor; }
    std::optional<NDUserInfo> userInfo() const override { return m_userInfo; }

    // ---- Page ------------------------------------------------------------
    // Calls the page's global function with the one JSON text of data.
    void callPage(const QString &function, const QVariantMap &data = {});
    void RefreshFolder(const QString &path, const QString &pathType) override;
    void jumpToRemotePath(const Entry &entry);
    void TransTaskAdded(bool isUpload);
    // The folder's page address for the configuration, "1" standing for the
    // default server.
    static QString serverAddress();
    DropWebView *mainWebView() const { return m_mainWebView; }
    WebTransfers *transfers() const { return m_transfers; }
    QWebEngineView *waitMainWebview() const { return m_waitWebView; }
    // Which page area is in front: the page itself or the wait/error view.
    bool isShowingPage() const;
    bool isShowingError() const { return m_showingError; }
    QLineEdit *searchTextField() const override { return m_searchTextField; }
    PreviewWindowController *previewWindowController() const;
    CreateSyncFolderWindowController *createSyncFolderWC() const;

    // ---- Background work -------------------------------------------------
    // One tick of the finished-uploads loop: every folder collected since the
    // last tick gets its refresh.
    void refreshFinishedFolders();
    // Signs out through SessionSignOut (server first, then locally, once),
    // then brings the sign-in back and closes this window.
    void LoginOut() override;
    // The latest user record from the server, into the header and the tray.
    void getUserInfo() override;

public Q_SLOTS:
    // The online-editing window locked or unlocked the file it edits.
    void RefreshMetaListDelegate();
    void goSetting();
    void searchEnter();
    void imageSearch();
    void imageShowSearch();
    void showUserInfo();

protected:
    void windowDidLoad() override;
    void closeEvent(QCloseEvent *event) override;

private:
    void buildHeader();
    void refreshWebView();
    void refreshCurrentPage();
    void translateLanguage();
    void storeLanguageCookie();
    void loadWaitWebview();
    void loadErrorWebView();
    void selectMainWebview();
    void onMainLoadFinished(bool succeeded, int errorCode, bool cancelled);
    void loadUserInfoUI();
    void getUserInfoTimely();
    void taskFinish(const QVariant &task);
    void logoutFromSetting();
    void goExitController();
    void loadLogo(const QString &address);


    PageBridge *m_bridge = nullptr;
    PageBridge *m_waitBridge = nullptr;
    DropWebView *m_mainWebView = nullptr;
    WebTransfers *m_transfers = nullptr;
    WebPageCommands *m_commands = nullptr;
    QWebEngineView *m_waitWebView = nullptr;
    QWidget *m_header = nullptr;
    QLabel *m_logoImage = nullptr;
    EllipseSearchView *m_ellipseView = nullptr;
    QLineEdit *m_searchTextField = nullptr;
    QPushButton *m_searchButton = nullptr;
    MFSCustomProgressIndicator *m_capacity = nullptr;
    QLabel *m_quota = nullptr;
    NDHoverButton *m_userHeaderColorBtn = nullptr;
    QLabel *m_firstUserNameTextField = nullptr;
    QLabel *m_userNameTextField = nullptr;
    QPushButton *m_settingsButton = nullptr;
    QLabel *m_versionText = nullptr;
    QWidget *m_userMessageView = nullptr;
    QLabel *m_userNameLabel = nullptr;
    QLabel *m_userEmailLabel = nullptr;

    QPointer<SettingsWindowController> m_settingWC;

    std::optional<NDUserInfo> m_userInfo;
    QColor m_headerColor;
    QString m_serverString;
    QList<NDTaskInfo> m_finishTaskArr;
    int m_loadGeneration = 0;
    bool m_showingError = false;
    bool m_closingForLogout = false;
};
