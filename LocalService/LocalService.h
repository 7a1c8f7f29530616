#pragma once

#include "FaultInjector.h"
#include "Outcome.h"
#include "RequestRecorder.h"
#include "Router.h"
#include "ServiceContext.h"
#include "ServiceOptions.h"
#include "TestPages.h"

#include <memory>
#include <thread>
#include <vector>

namespace httplib { class Server; }

// The service: binds, then answers on its own pool of threads until stop().
class LocalService
{
public:
    explicit LocalService(const ServiceOptions &options);
    ~LocalService();
    LocalService(const LocalService &) = delete;
    LocalService &operator=(const LocalService &) = delete;

    bool start(QString *error = nullptr);
    void stop();
    bool isRunning() const { return m_thread.joinable(); }
    quint16 port() const { return m_port; }
    QString baseUrl() const;

    ServiceContext &context() { return *m_context; }
    RequestRecorder &recorder() { return m_recorder; }
    FaultInjector &faults() { return m_faults; }
    TestPages &testPages() { return m_testPages; }

private:
    void dispatch(HttpExchange &exchange);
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
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    quint16 m_port = 0;
};
