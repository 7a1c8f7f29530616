#pragma once

#include "FileChooserRequest.h"
#include "PresenterSlot.h"

#include <QStringList>

#include <functional>

// File and folder choosers go through here, as alerts go through
// AlertPresenter: the application shows real dialogs, tests install a
// presenter that records the request and answers, so no test ever runs a
// dialog's loop. The answer is the chosen local paths; empty when the user
// cancelled.
class FileChooserPresenter
{
public:
    using Presenter = std::function<QStringList(const FileChooserRequest &)>;

    static FileChooserPresenter &shared();

    // Main thread only: the real dialog is a widget.
    QStringList choose(const FileChooserRequest &request);
    // As choose(), for an owner that asks one question at a time: while its
    // chooser is open (`choosing` set), another request answers nothing.
    QStringList chooseOnce(bool &choosing, const FileChooserRequest &request);
    // Empty: the real dialog.
    void setPresenter(Presenter presenter);

private:
    FileChooserPresenter() = default;
    static QStringList showDialog(const FileChooserRequest &request);

    PresenterSlot<QStringList(const FileChooserRequest &)> m_presenter;
};
