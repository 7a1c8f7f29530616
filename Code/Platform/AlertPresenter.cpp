/*
 * Hands alerts to the installed presenter and returns its answer, or logs them and returns -1 when
 * none is installed.
 */
#include "AlertPresenter.h"
#include "NBLog.h"

AlertPresenter &AlertPresenter::shared()
{
    static AlertPresenter presenter;
    return presenter;
}

int AlertPresenter::present(const AlertRequest &request)
{
    // Held in a local, so replacing the presenter during an open dialog leaves the running call
    // intact.
    const Presenter presenter = m_presenter.get();
    if (!presenter) {
        NBLogInfo(QStringLiteral("alert without a presenter: %1 %2").arg(request.messageText, request.informativeText));
        return -1;
    }
    return presenter(request);
}

int AlertPresenter::present(const QString &messageText, const QString &informativeText)
{
    return present(AlertRequest{messageText, informativeText, {}, AlertRequest::Warning});
}

void AlertPresenter::setPresenter(Presenter presenter)
{
    m_presenter.set(std::move(presenter));
}
