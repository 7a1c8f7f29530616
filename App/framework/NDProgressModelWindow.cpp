#include "NDProgressModelWindow.h"

#include "NotificationCenter.h"

#include <QCoreApplication>
#include <QFontDatabase>
#include <QLabel>
#include <QProgressBar>
#include <QThread>

#include <algorithm>

namespace {

constexpr int kContentWidth = 425;
constexpr int kContentHeight = 130;

// Frames are given with the origin at the bottom left of the content.
QRect flipped(int x, int y, int width, int height)
{
    return QRect(x, kContentHeight - y - height, width, height);
}

QLabel *makeTextField(QWidget *parent, const QRect &frame)
{
    auto *field = new QLabel(parent);
    field->setGeometry(frame);
    field->setAlignment(Qt::AlignCenter);
    field->setWordWrap(true);
    // Not editable, no border, no background of its own.
    field->setTextInteractionFlags(Qt::NoTextInteraction);
    QFont font = QFontDatabase::systemFont(QFontDatabase::TitleFont);
    font.setPointSize(14);
    field->setFont(font);
    return field;
}

bool showsCount(qint32 deleteType)
{
    return deleteType >= 2 && deleteType <= 4;
}

} // namespace

NDProgressModelWindow::NDProgressModelWindow(const QString &title, const QString &operString,
                                             qint32 deleteType, QWidget *parent)
    : QWidget(parent, Qt::Dialog)
{
    setFixedSize(kContentWidth, kContentHeight);

    m_textField = makeTextField(this, flipped(50, 40, 325, 50));
    m_textField->setText(title);

    m_progressIndicator = new QProgressBar(this);
    m_progressIndicator->setTextVisible(false);
    m_progressIndicator->setRange(0, 1);
    m_progressIndicator->setValue(0);
    m_progressIndicator->setGeometry(flipped(50, 30, showsCount(deleteType) ? 295 : 325, 20));

    if (showsCount(deleteType))
        m_progressTextField = makeTextField(this, flipped(355, 30, 50, 22));

    NotificationCenter &center = NotificationCenter::defaultCenter();
    center.removeObserver(this);
    center.addObserver(kRefreshModalProgress, this, [this](const Notification &note) {
        if (note.object.canConvert<RefreshModel>())
            refreshWindow(note.object.value<RefreshModel>());
    });

    // Last: the job may report, and even end, before this returns.
    center.post(operString, QVariant::fromValue(deleteType));
}

NDProgressModelWindow::~NDProgressModelWindow()
{
    // Waits for a report being delivered on a worker thread, so none reaches
    // a destroyed sheet; one it already queued dies with this object.
    NotificationCenter::defaultCenter().removeObserver(this);
}

void NDProgressModelWindow::refreshWindow(const RefreshModel &report)
{
    if (QThread::currentThread() == thread()) {
        applyReport(report);
        return;
    }
    QMetaObject::invokeMethod(this, [this, report] { applyReport(report); }, Qt::QueuedConnection);
}

void NDProgressModelWindow::applyReport(const RefreshModel &report)
{
    // A report queued by a worker before the end arrives after it.
    if (m_jobEnded)
        return;

    // A bar refuses values outside its range; more done than all shows full,
    // and an empty job (0 of 0) is a finished one.
    const int maximum = std::max(report.all(), 0);
    if (maximum == 0) {
        m_progressIndicator->setRange(0, 1);
        m_progressIndicator->setValue(report.current() >= report.all() ? 1 : 0);
    } else {
        m_progressIndicator->setRange(0, maximum);
        m_progressIndicator->setValue(std::clamp(report.current(), 0, maximum));
    }

    m_textField->setText(report.text());
    if (m_progressTextField && !report.progressText().isEmpty())
        m_progressTextField->setText(report.progressText());

    if (report.all() == report.current())
        closeSheet();
}

void NDProgressModelWindow::closeSheet()
{
    if (m_jobEnded)
        return;
    m_jobEnded = true;
    NotificationCenter::defaultCenter().removeObserver(this);
    // After the current work returns, as the opener expects of the end.
    QMetaObject::invokeMethod(this, &NDProgressModelWindow::endRunIfDone, Qt::QueuedConnection);
}

void NDProgressModelWindow::beginSheet(QWidget *parent)
{
    if (m_running)
        return;
    m_running = true;
    if (parent)
        setParent(parent->window(), windowFlags());
    setWindowModality(Qt::WindowModal);
    show();
    // A job that ended already, even before the event loop ran, ends the run.
    QMetaObject::invokeMethod(this, &NDProgressModelWindow::endRunIfDone, Qt::QueuedConnection);
}

void NDProgressModelWindow::endRunIfDone()
{
    if (!m_jobEnded || !m_running)
        return;
    m_running = false;
    hide();
    Q_EMIT runEnded();
}
