/*
 * Answers a request for files, folders or a save path, through an installed presenter or else with
 * a modal Qt dialog. choose() decides between the two. For one folder or a save path showDialog()
 * returns the dialog's own selection, while for files and folders together it replaces what the
 * Open button does and collects the paths itself. A cancelled dialog gives an empty list.
 */
#include "FileChooserPresenter.h"

#include <QAbstractItemView>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QPushButton>

FileChooserPresenter &FileChooserPresenter::shared()
{
    static FileChooserPresenter presenter;
    return presenter;
}

QStringList FileChooserPresenter::choose(const FileChooserRequest &request)
{
    Presenter presenter;
    {
        // Only the copy is made under the lock. The presenter runs without it, so it may call
        // setPresenter() or choose() itself, and an open dialog blocks nobody who wants the mutex.
        std::lock_guard lock(m_mutex);
        presenter = m_presenter;
    }
    return presenter ? presenter(request) : showDialog(request);
}

void FileChooserPresenter::setPresenter(Presenter presenter)
{
    std::lock_guard lock(m_mutex);
    m_presenter = std::move(presenter);
}

QStringList FileChooserPresenter::showDialog(const FileChooserRequest &request)
{
    QFileDialog dialog(request.window, request.title);
    // The desktop's own dialog cannot take files and folders in one choice.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    if (request.mode == FileChooserRequest::SaveFile) {
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.selectFile(request.suggestedName);
        // mid(0, 1) keeps at most one path and copes with an empty selection, where first() would
        // not.
        return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles().mid(0, 1) : QStringList();
    }
    if (request.mode == FileChooserRequest::OneFolder) {
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
        return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles().mid(0, 1) : QStringList();
    }

    // Files and folders: the views select several items of any kind, and the
    // accept button takes the selection as it is instead of entering a folder.
    dialog.setFileMode(QFileDialog::ExistingFiles);
    // The views can be found as children only because the native dialog is switched off. This
    // follows setFileMode(), which sets the views' selection mode itself and would undo it.
    for (QAbstractItemView *view : dialog.findChildren<QAbstractItemView *>())
        view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Filled by the lambda through a reference, so it has to live until exec() has returned.
    QStringList chosen;
    if (auto *box = dialog.findChild<QDialogButtonBox *>()) {
        if (QPushButton *open = box->button(QDialogButtonBox::Open)) {
            // Cuts the button off from the dialog's own accept handling, which would otherwise run
            // beside the lambda.
            open->disconnect();
            QObject::connect(open, &QPushButton::clicked, &dialog, [&dialog, &chosen] {
                const QString folder = dialog.directory().absolutePath();
                const auto views = dialog.findChildren<QAbstractItemView *>(QStringLiteral("listView"))
                                   + dialog.findChildren<QAbstractItemView *>(QStringLiteral("treeView"));
                for (QAbstractItemView *view : views) {
                    // The dialog has a list and a detail view; only the one on show is read.
                    if (!view->isVisible())
                        continue;
                    // selectedRows() gives one index per row, in the first column, which holds the
                    // name. Folder "/data" and row "a.txt" become "/data/a.txt".
                    for (const QModelIndex &index : view->selectionModel()->selectedRows())
                        chosen << folder + QLatin1Char('/') + index.data().toString();
                }
                // A typed name; without one the dialog names its own
                // folder, which the user never chose.
                if (chosen.isEmpty()) {
                    for (const QString &path : dialog.selectedFiles()) {
                        if (QDir(path) != QDir(folder))
                            chosen << path;
                    }
                }
                // With nothing chosen the dialog stays open. The cast is needed because
                // QFileDialog makes done() protected while it is public in QDialog; the call is
                // still virtual.
                if (!chosen.isEmpty())
                    static_cast<QDialog &>(dialog).done(QDialog::Accepted);
            });
        }
    }
    if (dialog.exec() != QDialog::Accepted)
        return {};
    chosen.removeDuplicates();
    return chosen;
}
