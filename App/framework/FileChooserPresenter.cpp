#include "FileChooserPresenter.h"

#include "FileChooserDialog.h"

FileChooserPresenter &FileChooserPresenter::shared()
{
    static FileChooserPresenter presenter;
    return presenter;
}

QStringList FileChooserPresenter::choose(const FileChooserRequest &request)
{
    Presenter presenter;
    {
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
    FileChooserDialog dialog(request);
    return dialog.exec() == QDialog::Accepted ? dialog.chosenPaths() : QStringList();
}
