#include "FileChooserDialog.h"

#include "AlertPresenter.h"
#include "NDUtilText.h"

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>

namespace {

// The folder of the last accepted choice; empty until one was made.
QString g_lastFolder;

using NDUtil::localized;

} // namespace

FileChooserDialog::FileChooserDialog(const FileChooserRequest &request)
    : QFileDialog(request.window, request.title), m_mode(request.mode)
{
    // The desktop's own dialog cannot take files and folders in one choice.
    setOption(QFileDialog::DontUseNativeDialog);
    setDirectory(startFolder());
    switch (request.mode) {
    case FileChooserRequest::SaveFile:
        setAcceptMode(QFileDialog::AcceptSave);
        setFileMode(QFileDialog::AnyFile);
        selectFile(request.suggestedName);
        break;
    case FileChooserRequest::OneFolder:
        setFileMode(QFileDialog::Directory);
        setOption(QFileDialog::ShowDirsOnly);
        break;
    case FileChooserRequest::FilesAndFolders:
        setFileMode(QFileDialog::ExistingFiles);
        break;
    }
}

QStringList FileChooserDialog::chosenPaths() const
{
    if (m_mode == FileChooserRequest::FilesAndFolders)
        return m_chosen;
    return selectedFiles().mid(0, 1);
}

QString FileChooserDialog::startFolder()
{
    if (!g_lastFolder.isEmpty() && QFileInfo(g_lastFolder).isDir())
        return g_lastFolder;
    return QDir::homePath();
}

void FileChooserDialog::forgetLastFolder()
{
    g_lastFolder.clear();
}

void FileChooserDialog::accept()
{
    // ".." and the other modes keep the dialog's own handling: going up,
    // confirming an overwrite, entering a typed folder.
    const QLineEdit *nameField = findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    if (m_mode != FileChooserRequest::FilesAndFolders
        || (nameField && nameField->text().trimmed() == QLatin1String(".."))) {
        QFileDialog::accept();
        return;
    }
    const QStringList paths = selectedFiles();
    if (paths.isEmpty())
        return;
    for (const QString &path : paths) {
        if (!QFileInfo::exists(path)) {
            // Staying open keeps what was typed, so it can be corrected.
            AlertRequest alert;
            alert.messageText = localized(QStringLiteral("Alert"));
            alert.informativeText = localized(QStringLiteral("%1 was not found.")).arg(path);
            alert.style = AlertRequest::Warning;
            AlertPresenter::shared().present(alert);
            return;
        }
    }
    m_chosen = paths;
    m_chosen.removeDuplicates();
    QDialog::accept();
}

void FileChooserDialog::done(int result)
{
    if (result == QDialog::Accepted)
        g_lastFolder = directory().absolutePath();
    QFileDialog::done(result);
}
