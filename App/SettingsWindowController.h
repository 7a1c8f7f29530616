#pragma once

#include "KRWindowController.h"

class QTabWidget;

// The one settings window: general, account, proxy, transfer and server-host
// pages, of which each opener keeps some (a bit mask) and selects one.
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

private:
    qint64 m_tableItems = 0;
    qint64 m_defaultSelectItem = 0;
    bool m_isFromLogin = false;
    bool m_isFromDelegate = false;
    QTabWidget *m_tabView = nullptr;
};
