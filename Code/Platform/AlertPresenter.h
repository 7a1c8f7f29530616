#pragma once

#include "PresenterSlot.h"

#include <QString>
#include <QStringList>

#include <functional>

// Alerts and questions go through here. The application installs a presenter
// that shows real dialogs; tests install one that records and answers, so no
// test ever shows a modal window.
struct AlertRequest
{
    enum Style { Informational, Warning, Critical };
    QString messageText;
    QString informativeText;
    QStringList buttons;   // empty: one "OK" button
    Style style = Warning;
    // Not empty: a check box of this title under the text (as "Do not show
    // this message again"). The presenter leaves its state at the end in
    // suppressionChecked, which the asker reads once present() returns.
    QString suppressionTitle = {};
    mutable bool suppressionChecked = false;
};

class AlertPresenter
{
public:
    // Returns the index of the chosen button (0 is the first), or -1 when nothing was shown.
    using Presenter = std::function<int(const AlertRequest &)>;

    static AlertPresenter &shared();

    int present(const AlertRequest &request);
    int present(const QString &messageText, const QString &informativeText = {});
    void setPresenter(Presenter presenter);

private:
    AlertPresenter() = default;
    PresenterSlot<int(const AlertRequest &)> m_presenter;
};
