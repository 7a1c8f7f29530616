#pragma once

#include "RefreshModel.h"

#include <QWidget>

class QLabel;
class QProgressBar;

// The sheet that shows a long job's progress over the window that started
// it. Making it starts the job: it posts the opener's notification at once,
// so the job may even finish before the sheet is shown.
//
// The run is asynchronous: beginSheet() shows the sheet window-modal over
// its parent and returns; runEnded() is emitted from the event loop once the
// job has reported its end (or closeSheet() was called), whichever comes
// first of that and beginSheet(). A nested modal loop would let one sheet's
// end abort another sheet's run, lose an end that came before the run began,
// and hang whoever waits on it; here each sheet ends only its own run.
class NDProgressModelWindow : public QWidget
{
    Q_OBJECT

public:
    // Types 2 to 4 (rename, copy, move) show a count beside the bar.
    NDProgressModelWindow(const QString &title, const QString &operString, qint32 deleteType,
                          QWidget *parent = nullptr);
    ~NDProgressModelWindow() override;

    // Shows the sheet over the parent's window; runEnded() follows once the
    // job has ended, at once (from the event loop) when it already has.
    void beginSheet(QWidget *parent);
    // Ends the run whatever the job reported; for an opener whose job failed.
    void closeSheet();
    bool isRunning() const { return m_running; }

    QLabel *textField() const { return m_textField; }
    QProgressBar *progressIndicator() const { return m_progressIndicator; }
    // Null for the types without a count.
    QLabel *progressTextField() const { return m_progressTextField; }

    // The observer of "refresh_modal_progress"; safe from any thread.
    void refreshWindow(const RefreshModel &report);

Q_SIGNALS:
    // The sheet is hidden by then; the opener releases it.
    void runEnded();

private:
    void applyReport(const RefreshModel &report);
    void endRunIfDone();

    QLabel *m_textField = nullptr;
    QProgressBar *m_progressIndicator = nullptr;
    QLabel *m_progressTextField = nullptr;
    bool m_jobEnded = false;
    bool m_running = false;
};
