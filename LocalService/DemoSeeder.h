#pragma once

class ServiceContext;

// The demonstration account "demo" (password "demo") with a few folders and
// files in every space. Does nothing when the account exists already.
bool seedDemo(ServiceContext &context);
