#pragma once

#include "NDUserInfo.h"

#include <optional>

class QWidget;

// What a window may ask of the application shell (the tray and the windows
// that outlive any one of them), so that windows need not know the delegate.
// shared() is null while there is no shell, as in most tests: a window then
// opens nothing of the shell's.
class AppShell
{
public:
    static AppShell *shared();

    virtual void showLoginWindow() = 0;
    // Fronts the main window, or opens it, and refreshes it.
    virtual void showMainWindow() = 0;
    virtual void showSyncDiskWindow() = 0;
    virtual void showTransferList() = 0;
    // Makes a fresh transfer-list controller, which picks up the stored
    // transfers of the user signed in.
    virtual void startUnfinishedTasks() = 0;
    // The tray menu's user line.
    virtual void refreshTheAppTitleBar(const std::optional<NDUserInfo> &user) = 0;
    // The shell's own settings and transfer windows; null when there is none.
    virtual QWidget *settingsWindow() const = 0;
    virtual QWidget *transferListWindow() const = 0;
    // The settings window is done with the shell's opening (its first-start save).
    virtual void forgetSettingsWindow() = 0;
    // Asks the server for a newer version on the next turn of the event loop;
    // with showTip the user also hears that there is none.
    virtual void versionUpdata(bool showTip) = 0;

protected:
    AppShell();
    virtual ~AppShell();
    AppShell(const AppShell &) = delete;
    AppShell &operator=(const AppShell &) = delete;
};
