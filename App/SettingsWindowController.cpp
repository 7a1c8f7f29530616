/*
 * Shows the settings window and brings it to the front. Its tab widget is built once, on the first
 * call of mTabView(), which showWindow() also goes through.
 */
#include "SettingsWindowController.h"

#include <QTabWidget>
#include <QVBoxLayout>

SettingsWindowController::SettingsWindowController(QWidget *parent) : KRWindowController(parent) {}

SettingsWindowController::~SettingsWindowController() = default;

QTabWidget *SettingsWindowController::mTabView()
{
    loadWindow();
    if (!m_tabView) {
        m_tabView = new QTabWidget(this);
        (new QVBoxLayout(this))->addWidget(m_tabView);
    }
    return m_tabView;
}

void SettingsWindowController::showWindow()
{
    mTabView();
    show();
    raise();
    activateWindow();
}
