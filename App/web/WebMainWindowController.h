#pragma once

#include "KRWindowController.h"
#include "NDUserInfo.h"

#include <optional>

class QLabel;
class QPushButton;

// The signed-in user's main window: who is signed in, the storage used of
// the quota, the transfer list and the logout. It carries out the logout that
// the status menu and the settings window ask for ("webLogoutNotification"),
// and closes once the session has logged out.
class WebMainWindowController : public KRWindowController
{
    Q_OBJECT

public:
    explicit WebMainWindowController(QWidget *parent = nullptr);
    ~WebMainWindowController() override;

    // Restyles the header when the registry fronts the window again.
    void refreshMainHeadView();
    // Loads the signed-in user's data afresh.
    void Refresh();

    std::optional<NDUserInfo> userInfo() const { return m_userInfo; }
    // "<Using> <used> <Total><quota>", the status menu's line.
    static QString quotaLine(const NDUserInfo &user);

public Q_SLOTS:
    void goTransfers();
    // Asks for the logout as the status menu does; the window then carries it out.
    void goLogout();

protected:
    void windowDidLoad() override;

private:
    void logoutFromSetting();

    std::optional<NDUserInfo> m_userInfo;
    QLabel *m_userName = nullptr;
    QLabel *m_email = nullptr;
    QLabel *m_quota = nullptr;
    QPushButton *m_transfers = nullptr;
    QPushButton *m_logout = nullptr;
};
