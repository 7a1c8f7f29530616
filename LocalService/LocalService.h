#pragma once

#include "FaultInjector.h"
#include "HttpServer.h"
#include "Outcome.h"
#include "RequestRecorder.h"
#include "Router.h"
#include "ServiceContext.h"
#include "ServiceOptions.h"
#include "TestPages.h"

#include <memory>
#include <semaphore>
#include <vector>

// The service: binds, then answers on its own pool of threads until stop().
class LocalService
{
public:
    explicit LocalService(const ServiceOptions &options);
    ~LocalService();
    LocalService(const LocalService &) = delete;
    LocalService &operator=(const LocalService &) = delete;

    // Takes effect at the next start().
    void setLimits(const HttpLimits &limits) { m_limits = limits; }
    bool start(QString *error = nullptr);
    void stop();
    bool isRunning() const { return bool(m_server); }
    quint16 port() const { return m_port; }
    QString baseUrl() const;

    ServiceContext &context() { return *m_context; }
    RequestRecorder &recorder() { return m_recorder; }
    FaultInjector &faults() { return m_faults; }
    TestPages &testPages() { return m_testPages; }

private:
    void answer(HttpTurn &turn);
    void dispatch(HttpExchange &exchange, const Route *route, const std::optional<Fault> &fault);
    void record(const HttpExchange &exchange);
    bool authorise(HttpExchange &exchange);
    // The refusal for a request without a valid session and token; on
    // success the exchange holds the session and its user.
    std::optional<Failure> admit(HttpExchange &exchange);

    std::unique_ptr<ServiceContext> m_context;
    Router m_router;
    std::vector<std::shared_ptr<void>> m_routeGroups;
    RequestRecorder m_recorder;
    FaultInjector m_faults;
    TestPages m_testPages;
    HttpLimits m_limits;
    std::counting_semaphore<> m_workers;
    std::unique_ptr<HttpServer> m_server;
    quint16 m_port = 0;
};
