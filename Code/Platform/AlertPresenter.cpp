#include "AlertPresenter.h"
#include "NBLog.h"

AlertPresenter &AlertPresenter::shared()
{
    static AlertPresenter presenter;
    return presenter;
}

int AlertPresenter::present(const AlertRequest &request)
{
    Presenter presenter;
    {
        std::lock_guard lock(m_mutex);
        presenter = m_presenter;
    }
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
    std::lock_guard lock(m_mutex);
    m_presenter = std::move(presenter);
}
