/*
 * Sends a chooser request to the installed presenter or, without one, to a modal
 * FileChooserDialog.
 */
#include "FileChooserPresenter.h"

#include "FileChooserDialog.h"

FileChooserPresenter &FileChooserPresenter::shared()
{
    static FileChooserPresenter presenter;
    return presenter;
}

QStringList FileChooserPresenter::choose(const FileChooserRequest &request)
{
    const Presenter presenter = m_presenter.get();
    return presenter ? presenter(request) : showDialog(request);
}

QStringList FileChooserPresenter::chooseOnce(bool &choosing, const FileChooserRequest &request)
{
    // exec() runs a nested event loop, so the owner can be asked again before choose() returns.
    // The flag must outlive that loop, since it is cleared afterwards.
    if (choosing)
        return {};
    choosing = true;
    const QStringList chosen = choose(request);
    choosing = false;
    return chosen;
}

void FileChooserPresenter::setPresenter(Presenter presenter)
{
    m_presenter.set(std::move(presenter));
}

QStringList FileChooserPresenter::showDialog(const FileChooserRequest &request)
{
    FileChooserDialog dialog(request);
    return dialog.exec() == QDialog::Accepted ? dialog.chosenPaths() : QStringList();
}
