#include "WindowPlacement.h"

#include "UserDefaults.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace {

// Far enough to show the window below, near enough to keep them together.
constexpr int CascadeStep = 28;

QRect freeAreaFor(const QWidget &window)
{
    const QScreen *screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

// Saves the window's geometry when it goes out of sight (the main window is
// hidden into the tray, or closed by a logout) and when the application
// quits, once the window is no longer where it was put: a window nobody
// moved leaves the remembered place as it is.
class GeometryKeeper : public QObject
{
public:
    GeometryKeeper(QWidget &window, QString key)
        : QObject(&window), m_window(window), m_key(std::move(key)), m_kept(window.geometry())
    {
        window.installEventFilter(this);
        connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { keep(); });
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == &m_window && event->type() == QEvent::Hide)
            keep();
        return false;
    }

private:
    void keep()
    {
        if (m_window.geometry() == m_kept)
            return;
        m_kept = m_window.geometry();
        UserDefaults::standard().setValue(m_key, m_window.saveGeometry());
    }

    QWidget &m_window;
    const QString m_key;
    QRect m_kept;
};

} // namespace

void WindowPlacement::cascade(const QWidget &opener, QWidget &window)
{
    const QRect area = freeAreaFor(opener);
    const QPoint from = opener.frameGeometry().topLeft();
    // A window not yet shown has no frame yet; it gets one like its opener's.
    const QSize chrome = window.isVisible() ? window.frameGeometry().size() - window.size()
                                            : opener.frameGeometry().size() - opener.size();
    QRect frame(from + QPoint(CascadeStep, CascadeStep), window.size() + chrome);
    if (area.isValid()) {
        // Kept on the screen: no larger than its free area, and inside it.
        frame.setSize(frame.size().boundedTo(area.size()));
        window.resize(frame.size() - chrome);
        frame.moveRight(std::min(frame.right(), area.right()));
        frame.moveBottom(std::min(frame.bottom(), area.bottom()));
        frame.moveLeft(std::max(frame.left(), area.left()));
        frame.moveTop(std::max(frame.top(), area.top()));
        // Pushed back exactly over the opener: the free area's corner instead.
        if (frame.topLeft() == from)
            frame.moveTopLeft(area.topLeft());
    }
    window.move(frame.topLeft());
}

void WindowPlacement::remember(QWidget &window, const QString &key)
{
    // Restoring also pulls a place on a screen that is gone back onto one.
    const QByteArray saved = UserDefaults::standard().value(key).toByteArray();
    if (!saved.isEmpty())
        window.restoreGeometry(saved);
    new GeometryKeeper(window, key);
}
