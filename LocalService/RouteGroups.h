#pragma once

#include "EntryWriter.h"
#include "HttpExchange.h"
#include "Router.h"
#include "ServiceContext.h"

#include <memory>

// Answers an outcome's failure; true when it has none.
template <typename T>
bool check(HttpExchange &e, const Outcome<T> &outcome)
{
    if (!outcome.ok())
        e.fail(outcome.failure());
    return outcome.ok();
}

// Answers the outcome's node as an entry, or its failure.
inline void answerEntry(ServiceContext &context, HttpExchange &e, const Outcome<Node> &outcome)
{
    if (check(e, outcome))
        e.jsonText(200, EntryWriter(context, *e.user).entryText(outcome.value()));
}

// Each group registers its operations on the router; the service keeps the group alive.
std::shared_ptr<void> installAccountRoutes(Router &router, ServiceContext &context);
std::shared_ptr<void> installTransferRoutes(Router &router, ServiceContext &context);
std::shared_ptr<void> installFileRoutes(Router &router, ServiceContext &context);
std::shared_ptr<void> installItemRoutes(Router &router, ServiceContext &context);
std::shared_ptr<void> installMiscRoutes(Router &router, ServiceContext &context);
std::shared_ptr<void> installPageRoutes(Router &router, ServiceContext &context);
