/*
 * Registers the makers of five window classes with KRWindowControl and gives the rest of the
 * program one delegate through shared(). Requests for a window by class name go on to
 * KRWindowControl, so the constructor has to run before these five classes can be made through the
 * registrations here. The delegate also keeps what callers leave with it, such as the user info
 * and the settings controller, and packs dotted version text into one integer.
 */
#include "AppDelegate.h"

#include "KRWindowControl.h"
#include "KRSyncDiskWinodwController.h"
#include "KRTransferListWindowController.h"
#include "SettingsWindowController.h"
#include "WebLoginWindowController.h"
#include "WebMainWindowController.h"

#include <QMenu>
#include <QStringList>
#include <QSystemTrayIcon>

#include <algorithm>

namespace {

AppDelegate *g_delegate = nullptr;

} // namespace

AppDelegate::AppDelegate(QObject *parent) : QObject(parent)
{
    // The delegate constructed last is the one shared() answers; before the first one it answers
    // null.
    g_delegate = this;
    // Each maker is filed under the class name from the meta-object, so a caller's string has to
    // match the C++ spelling exactly, "KRSyncDiskWinodwController" included.
    KRWindowControl::registerWindowClass<SettingsWindowController>();
    KRWindowControl::registerWindowClass<WebLoginWindowController>();
    KRWindowControl::registerWindowClass<WebMainWindowController>();
    KRWindowControl::registerWindowClass<KRTransferListWindowController>();
    KRWindowControl::registerWindowClass<KRSyncDiskWinodwController>();
}

AppDelegate::~AppDelegate()
{
    // Destroying an older delegate must not take away a newer one that has replaced it.
    if (g_delegate == this)
        g_delegate = nullptr;
}

AppDelegate *AppDelegate::shared()
{
    return g_delegate;
}

void AppDelegate::applicationDidFinishLaunching() {}

bool AppDelegate::applicationShouldTerminate()
{
    return true;
}

void AppDelegate::applicationWillTerminate() {}

void AppDelegate::terminateWithoutAsking() {}

void AppDelegate::activate() {}

void AppDelegate::refreshTheAppTitleBar(const std::optional<NDUserInfo> &user)
{
    m_userInfo = user;
}

QString AppDelegate::addLanguage(const QString &address, bool) const
{
    return address;
}

QWidget *AppDelegate::newUniqueWindowWithControllerClass(const QString &className)
{
    // With false, windows of the class that are already open stay open beside the new one.
    return KRWindowControl::CreateWindowByClass(className, false);
}

bool AppDelegate::isControllerExisted(const QString &className) const
{
    return KRWindowControl::isExsitedWindowController(className);
}

void AppDelegate::startUnfinishedTasks() {}

SettingsWindowController *AppDelegate::settingsController() const
{
    return m_settingsController;
}

void AppDelegate::setSettingsController(SettingsWindowController *controller)
{
    m_settingsController = controller;
}

KRTransferListWindowController *AppDelegate::transferListWC() const
{
    return m_transferListWC;
}

KRSyncDiskWinodwController *AppDelegate::syncDiskWindowController()
{
    return m_syncDiskWindowController;
}

void AppDelegate::addWC(QWidget *) {}

void AppDelegate::versionUpdata(bool) {}

void AppDelegate::showLogin() {}

void AppDelegate::goOpenNimbraBoxWindow() {}

void AppDelegate::goOpenNimbraBoxWebSite() {}

void AppDelegate::goOpenNimbraBoxSettingsWindow() {}

void AppDelegate::goNimbraBoxCheckForUpdate() {}

void AppDelegate::goLogout() {}

void AppDelegate::goCloseNimbraBox() {}

void AppDelegate::goNimbraBoxHelp() {}

std::uint32_t AppDelegate::versionToInteger(const QString &version)
{
    const QStringList parts = version.split(u'.');
    std::uint32_t value = 0;
    for (int index = 0; index < 4; ++index) {
        bool ok = false;
        // A missing part leaves ok false, as does text that is no number or too long for 64 bits.
        const qlonglong part = index < parts.size() ? parts.at(index).trimmed().toLongLong(&ok) : 0;
        // Clamped before narrowing, so "1.300.2" gives the bytes 1, 255, 2, 0 and thus 0x01FF0200.
        const std::uint32_t byte = ok ? std::uint32_t(std::clamp<qlonglong>(part, 0, 255)) : 0;
        value = (value << 8) | byte;
    }
    return value;
}
