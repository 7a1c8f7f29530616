#pragma once

#include "Router.h"
#include "ServiceContext.h"

#include <memory>

// Each group registers its operations on the router; the service keeps the group alive.
std::shared_ptr<void> installAccountRoutes(Router &router, ServiceContext &context);
std::shared_ptr<void> installTransferRoutes(Router &router, ServiceContext &context);
std::shared_ptr<void> installFileRoutes(Router &router, ServiceContext &context);
std::shared_ptr<void> installItemRoutes(Router &router, ServiceContext &context);
std::shared_ptr<void> installMiscRoutes(Router &router, ServiceContext &context);
std::shared_ptr<void> installPageRoutes(Router &router, ServiceContext &context);
