#pragma once

#include <QCryptographicHash>
#include <QFile>
#include <QNetworkReply>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>

class QLabel;
class QProgressBar;

// Downloads a new installer package with a progress bar. The package is
// streamed to "<name>.part" in the Downloads folder and kept under its own
// name only when it arrived whole and has the manifest's SHA-256; it is never
// opened or made executable. The folder is then revealed and the user is
// asked whether to quit now; only "OK" quits, through the quit hook. Any
// failure shows an alert and leaves no file behind. Closing the window stops
// the download the same way, without the alert. Main thread only.
//
// The window closes itself when it is done (downloadFinished tells how);
// whoever makes it decides whether it is deleted then (WA_DeleteOnClose).
class VersionUpdataWindow : public QWidget
{
    Q_OBJECT

public:
    static constexpr int WindowWidth = 425;
    static constexpr int WindowHeight = 130;
    using QuitHook = std::function<void()>;

    // Starts the download once the event loop runs. sha256: 64 hexadecimal digits.
    VersionUpdataWindow(const QString &title, const QUrl &url, const QString &sha256, QWidget *parent = nullptr);
    ~VersionUpdataWindow() override;

    // The application's quit path; nothing quits without one.
    static void setQuitHook(QuitHook hook);
    // Where packages go; empty (the default) is the user's Downloads folder.
    static void setDownloadsFolder(const QString &folder);
    static QString downloadsFolder();

    QLabel *textField() const { return m_textField; }
    QProgressBar *progressIndicator() const { return m_progressIndicator; }
    QUrl url() const { return m_url; }
    qint64 transferredSize() const { return m_transferredSize; }
    qint64 totalSize() const { return m_totalSize; }
    bool isDownloading() const { return m_reply != nullptr; }

    void refreshWindow();
    void closeWindow();

Q_SIGNALS:
    // After every progress report.
    void progressed(qint64 transferred, qint64 total);
    // Once: the path the package was saved under, or an empty text when nothing was kept.
    void downloadFinished(const QString &savedPath);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void downloadApp();
    void takeData();
    void reportProgress();
    void replyFinished();
    void saveAppFile();
    void stopDownload();
    void fail(const QString &why);
    void finish(const QString &savedPath);

    QLabel *m_textField = nullptr;
    QProgressBar *m_progressIndicator = nullptr;
    QUrl m_url;
    QString m_sha256;
    QString m_progressFormat;
    qint64 m_transferredSize = 0;
    qint64 m_totalSize = 0;

    QPointer<QNetworkReply> m_reply;
    QString m_target;
    QFile m_part;
    QCryptographicHash m_hash{QCryptographicHash::Sha256};
    qint64 m_received = 0;
    bool m_writeFailed = false;
    bool m_finished = false;
};
