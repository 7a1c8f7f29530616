/*
 * Opens the settings window for the sign-in side with a chosen set of pages, replacing the one
 * opened before, and closes it when this object goes.
 */
#include "LoginSettings.h"

#include "KRWindowControl.h"
#include "SettingsWindowController.h"

const qint64 LoginSettings::Pages =
    SettingsWindowController::Proxy | SettingsWindowController::Transfer | SettingsWindowController::Host;

LoginSettings::~LoginSettings()
{
    drop();
}

SettingsWindowController *LoginSettings::window() const
{
    return m_window;
}

SettingsWindowController *LoginSettings::open(qint64 mask, qint64 selectItem)
{
    drop();
    SettingsWindowController *settings =
        KRWindowControl::open(m_window, {.instance = KRWindowControl::Instance::New, .front = false});
    settings->setIsFromLogin(true);
    // Zero or less leaves the window's own choice for the selection and, below, for the pages.
    if (selectItem > 0)
        settings->setDefaultSelectItem(selectItem);
    if (mask > 0)
        settings->setTableItems(mask);
    settings->showWindow();
    return settings;
}

void LoginSettings::drop()
{
    if (!m_window)
        return;
    SettingsWindowController *settings = m_window;
    // Cleared before closing, so anything that calls back meanwhile finds no window.
    m_window = nullptr;
    settings->close();
    // Also when it refused to close: the sign-in window owns it.
    settings->deleteLater();
}
