/*
 * Downloads a package over HTTP, shows the progress and puts the file in place only when it is
 * complete. downloadApp opens a ".part" file and the request, takeData writes and hashes what
 * arrives, replyFinished checks the transfer, and saveAppFile compares the digest and renames the
 * file. Errors go through fail, success goes through finish. m_finished marks the end, so that
 * closing the window from code is not taken for a cancel by the user, and a null m_reply means
 * that no transfer is running.
 */
#include "VersionUpdataWindow.h"

#include "AlertPresenter.h"
#include "NBLog.h"
#include "NDNewSeverApi.h"
#include "NDUtilJson.h"
#include "NDUtilSafeName.h"
#include "NDUtilText.h"
#include "NotificationCenter.h"
#include "OkCancelQuestion.h"
#include "Workspace.h"

#include <QCloseEvent>
#include <QDir>
#include <QLabel>
#include <QNetworkReply>
#include <QProgressBar>
#include <QStandardPaths>

#include <cstdio>
#include <unistd.h>

namespace {

// The bar counts in thousandths, so its range does not depend on the package size, which may not
// fit an int.
constexpr int ProgressSteps = 1000;
// One read takes at most 262,144 bytes; the reply buffer is set to four times that, 1,048,576
// bytes.
constexpr qint64 ReadChunk = 256 * 1024;
// Appended to the full name: "app.pkg" is written as "app.pkg.part" until it has been checked.
const QString PartSuffix = QStringLiteral(".part");

using NDUtil::localized;

// A static inside a function is created on first use, so callers do not depend on the order in
// which globals are initialised.
VersionUpdataWindow::QuitHook &quitHook()
{
    static VersionUpdataWindow::QuitHook hook;
    return hook;
}

QString &downloadsOverride()
{
    static QString folder;
    return folder;
}

} // namespace

VersionUpdataWindow::VersionUpdataWindow(const QString &title, const QUrl &url, const QString &sha256, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_textField(new QLabel(this))
    , m_progressIndicator(new QProgressBar(this))
    // The port stays: a service on its own port must still be reached. The
    // query and fragment name nothing of the package.
    , m_url(url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment))
    , m_sha256(sha256.trimmed().toLower())
    , m_progressFormat(localized("Downloaded %1 of %2"))
{
    setObjectName(QStringLiteral("VersionUpdataWindow"));
    setWindowTitle(title);
    setFixedSize(WindowWidth, WindowHeight);

    // Frames measured from the top: the design's are from the bottom.
    const int fieldWidth = WindowWidth - 100;
    m_textField->setObjectName(QStringLiteral("textField"));
    m_textField->setGeometry(50, WindowHeight - 50 - 30, fieldWidth, 30);
    m_textField->setAlignment(Qt::AlignCenter);
    QFont titleFont = font();
    titleFont.setPointSizeF(14);
    m_textField->setFont(titleFont);
    m_textField->setText(title);

    m_progressIndicator->setObjectName(QStringLiteral("progressIndicator"));
    m_progressIndicator->setGeometry(50, WindowHeight - 30 - 20, fieldWidth, 20);
    m_progressIndicator->setRange(0, ProgressSteps);
    m_progressIndicator->setValue(0);
    m_progressIndicator->setTextVisible(false);

    // Queued, so that the creator can connect to the signals and show the window before a download
    // starts or fails.
    QMetaObject::invokeMethod(this, &VersionUpdataWindow::downloadApp, Qt::QueuedConnection);
}

VersionUpdataWindow::~VersionUpdataWindow()
{
    stopDownload();
}

void VersionUpdataWindow::setQuitHook(QuitHook hook)
{
    quitHook() = std::move(hook);
}

void VersionUpdataWindow::setDownloadsFolder(const QString &folder)
{
    downloadsOverride() = folder;
}

QString VersionUpdataWindow::downloadsFolder()
{
    // An empty override falls back to the system's download folder.
    if (!downloadsOverride().isEmpty())
        return downloadsOverride();
    return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
}

void VersionUpdataWindow::downloadApp()
{
    // Neither a second transfer beside a running one nor a new one after the end.
    if (m_finished || m_reply)
        return;
    // Only http and https addresses with a host go on; a "file:" address, for example, ends in
    // fail.
    const QString scheme = m_url.scheme().toLower();
    if (!m_url.isValid() || m_url.host().isEmpty()
        || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        fail(QStringLiteral("refused package address %1").arg(m_url.toDisplayString()));
        return;
    }
    // The last segment as it was written: an encoded "/" inside it is refused,
    // not taken as a separator.
    const QString name =
        QUrl::fromPercentEncoding(m_url.path(QUrl::FullyEncoded).section(QLatin1Char('/'), -1).toUtf8());
    const QString folder = downloadsFolder();
    // The name comes from the address, so it is checked before it becomes part of a local path.
    // mkpath also succeeds when the folder already exists.
    if (!NDUtil::isSafeName(name) || folder.isEmpty() || !QDir().mkpath(folder)) {
        fail(QStringLiteral("no place to save %1").arg(m_url.toDisplayString()));
        return;
    }
    m_target = QDir(folder).absoluteFilePath(name);
    if (!NDUtil::isSafeLocalPath(m_target)) {
        fail(QStringLiteral("unsafe package path %1").arg(m_target));
        return;
    }
    // Truncate discards what an earlier, interrupted download left under the same name; otherwise
    // old bytes could remain behind the new ones.
    m_part.setFileName(m_target + PartSuffix);
    if (!m_part.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        fail(QStringLiteral("cannot write %1: %2").arg(m_part.fileName(), m_part.errorString()));
        return;
    }
    // Plain data: whatever the package is, it is not made executable here.
    m_part.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                          | QFileDevice::ReadOther);

    m_reply = NDNewSeverApi::openDownload(m_url);
    // Flow control keeps at most this much of the package in memory, and
    // every part that arrives moves the bar: the reply's own progress signal
    // is throttled and may come only once for a fast transfer.
    m_reply->setReadBufferSize(ReadChunk * 4);
    // The headers arrive before the data, so the total can be shown before the first bytes are
    // written.
    connect(m_reply, &QNetworkReply::metaDataChanged, this, &VersionUpdataWindow::reportProgress);
    connect(m_reply, &QNetworkReply::readyRead, this, &VersionUpdataWindow::takeData);
    connect(m_reply, &QNetworkReply::finished, this, &VersionUpdataWindow::replyFinished);
}

void VersionUpdataWindow::takeData()
{
    // The second condition matters during abort below: it leads to replyFinished, which calls this
    // method again, and nothing more may be written then.
    if (!m_reply || m_writeFailed)
        return;
    while (m_reply->bytesAvailable() > 0) {
        const QByteArray chunk = m_reply->read(ReadChunk);
        if (m_part.write(chunk) != chunk.size()) {
            // Set before abort, which can emit finished directly. replyFinished then runs inside
            // that call and clears m_reply, so this method has to return without touching the
            // reply again.
            m_writeFailed = true;
            m_reply->abort();
            return;
        }
        // Hashes the same bytes in the same order as they were written, so the file need not be
        // read again for the digest.
        m_hash.addData(chunk);
        m_received += chunk.size();
    }
    reportProgress();
}

void VersionUpdataWindow::reportProgress()
{
    if (!m_reply)
        return;
    const QVariant announced = m_reply->header(QNetworkRequest::ContentLengthHeader);
    m_transferredSize = m_received;
    // -1 stands for an unknown total and makes refreshWindow show a busy bar.
    m_totalSize = announced.isValid() ? announced.toLongLong() : -1;
    refreshWindow();
    Q_EMIT progressed(m_transferredSize, m_totalSize);
}

void VersionUpdataWindow::replyFinished()
{
    QNetworkReply *reply = m_reply;
    if (!reply)
        return;
    // Fetches the last buffered bytes. This has to happen before m_reply is cleared, as takeData
    // reads from it.
    takeData();
    // Cleared so that stopDownload, when called through fail, does not abort a reply that has
    // already ended. deleteLater keeps the object alive for the checks below, which still read
    // from it.
    m_reply = nullptr;
    reply->deleteLater();

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
    // Tested first, because the abort after a failed write also leaves an error in the reply and
    // would be reported as a network failure.
    if (m_writeFailed) {
        fail(QStringLiteral("cannot write %1: %2").arg(m_part.fileName(), m_part.errorString()));
        return;
    }
    // Only a plain 200 counts; another success status such as 206 would not stand for the whole
    // package.
    if (reply->error() != QNetworkReply::NoError || status != 200) {
        fail(QStringLiteral("package download failed (%1, HTTP %2)").arg(reply->errorString()).arg(status));
        return;
    }
    // With 1000 bytes announced and 900 received the download fails here. Without an announced
    // length the digest alone has to catch a short file.
    if (announced.isValid() && announced.toLongLong() != m_received) {
        fail(QStringLiteral("package cut short: %1 of %2 bytes").arg(m_received).arg(announced.toLongLong()));
        return;
    }
    saveAppFile();
}

void VersionUpdataWindow::saveAppFile()
{
    // Some file systems report a failed write only when the data reaches the disk.
    if (!m_part.flush() || ::fsync(m_part.handle()) != 0) {
        fail(QStringLiteral("cannot write %1: %2").arg(m_part.fileName(), m_part.errorString()));
        return;
    }
    m_part.close();
    const QString digest = QString::fromLatin1(m_hash.result().toHex());
    // toHex gives lower case, which is why the constructor trims and lowers the announced value.
    // An empty announced digest never matches.
    if (digest != m_sha256) {
        fail(QStringLiteral("package digest %1 is not the announced %2").arg(digest, m_sha256));
        return;
    }
    // Replaces an older download of the same name in one step.
    if (std::rename(QFile::encodeName(m_part.fileName()).constData(), QFile::encodeName(m_target).constData()) != 0) {
        fail(QStringLiteral("cannot rename %1 into place").arg(m_part.fileName()));
        return;
    }
    finish(m_target);
}

void VersionUpdataWindow::stopDownload()
{
    if (m_reply) {
        // The member is cleared and the signals are cut before abort, whose finished signal would
        // otherwise bring replyFinished in during the clean-up.
        QNetworkReply *reply = m_reply;
        m_reply = nullptr;
        disconnect(reply, nullptr, this, nullptr);
        reply->abort();
        reply->deleteLater();
    }
    if (m_part.isOpen())
        m_part.close();
    // After a successful rename the part file no longer exists, so the destructor's call leaves
    // the saved package alone. The name is empty if downloadApp gave up before choosing one.
    if (!m_part.fileName().isEmpty() && QFile::exists(m_part.fileName()))
        QFile::remove(m_part.fileName());
}

void VersionUpdataWindow::fail(const QString &why)
{
    // The first failure wins; later ones show no further alert and send no signal.
    if (m_finished)
        return;
    NBLogError(QStringLiteral("version update: %1").arg(why));
    stopDownload();
    AlertRequest alert;
    alert.messageText = localized("Alert");
    alert.informativeText = localized("The new version could not be downloaded.");
    alert.buttons = {localized("OK")};
    alert.style = AlertRequest::Warning;
    // Closes the window before the alert appears. With an empty path finish returns early and
    // emits nothing, so the signal at the end of this method is the one that reports the failure.
    finish(QString());
    AlertPresenter::shared().present(alert);
    Q_EMIT downloadFinished(QString());
}

void VersionUpdataWindow::finish(const QString &savedPath)
{
    // Set before the window closes, or closeEvent would treat this as a cancel and report an empty
    // path.
    m_finished = true;
    closeWindow();
    if (savedPath.isEmpty())
        return;
    Workspace::shared().revealInFileManager(savedPath);
    const bool quit = askOkCancel(localized("The new version is in the Downloads folder. Quit now to install it?"),
                                  AlertRequest::Informational);
    // Emitted before the quit hook, so that listeners learn the saved path while the program is
    // still running.
    Q_EMIT downloadFinished(savedPath);
    if (quit && quitHook())
        quitHook()();
}

void VersionUpdataWindow::refreshWindow()
{
    if (m_totalSize > 0) {
        m_progressIndicator->setRange(0, ProgressSteps);
        // 3,000,000 of 12,000,000 bytes gives step 250 of 1000. The bounds hold the bar at 1000 if
        // more arrives than was announced.
        m_progressIndicator->setValue(int(qBound(qint64(0), m_transferredSize * ProgressSteps / m_totalSize, qint64(ProgressSteps))));
        m_textField->setText(m_progressFormat.arg(NDUtil::resultSizeForBytes(m_transferredSize),
                                                  NDUtil::resultSizeForBytes(m_totalSize)));
        return;
    }
    // Without an announced size the bar can only show that bytes arrive.
    m_progressIndicator->setRange(0, 0);
    m_textField->setText(NDUtil::resultSizeForBytes(m_transferredSize));
}

void VersionUpdataWindow::closeWindow()
{
    close();
}

void VersionUpdataWindow::closeEvent(QCloseEvent *event)
{
    if (!m_finished) {
        // Closed by the user: the download stops and leaves nothing behind.
        m_finished = true;
        stopDownload();
        Q_EMIT downloadFinished(QString());
    }
    // Posted on every close event, whether the user or the code closes the window.
    NotificationCenter::defaultCenter().post(QStringLiteral("clickWindow"));
    QWidget::closeEvent(event);
}
