#pragma once

#include <QWidget>

// The base of the system's window controllers. A controller is its own
// window here: what the window delegate would do lives in the widget's event
// handlers. Subclasses build their controls in windowDidLoad(), which runs
// once, before the window is first shown.
class KRWindowController : public QWidget
{
    Q_OBJECT

public:
    explicit KRWindowController(QWidget *parent = nullptr);

    // Builds the window once; showing it does so by itself.
    void loadWindow();
    void setVisible(bool visible) override;
    bool isWindowLoaded() const { return m_loaded; }

public Q_SLOTS:
    void goCloseWindow();

protected:
    // Subclasses call the base first; it centres the window on its screen.
    virtual void windowDidLoad();
    // For windows that stay while the application runs: a close by the
    // user (from the desktop) only hides the window, which keeps what it
    // shows; a close by the program goes on. True when it hid the window.
    bool hideOnUserClose(QCloseEvent *event);

private:
    bool m_loaded = false;
};
