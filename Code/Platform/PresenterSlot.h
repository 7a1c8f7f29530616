#pragma once

#include "NDGuarded.h"

#include <functional>

// What every presenter holds: the function that shows an alert, a chooser or
// a notification, which the application installs once and tests replace. A
// worker may ask while a test swaps it, and the caller runs its copy outside
// the lock, so a presenter may itself ask again. Empty when none is installed.
template <typename Signature>
using PresenterSlot = NDGuarded<std::function<Signature>>;
