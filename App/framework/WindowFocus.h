#pragma once

#include <functional>

class QObject;

// Runs `run` each time one of the application's windows gets the focus, for
// as long as `context` lives. Windows use it to follow what another window
// changed (the language, a signed-in user) once that window hands the focus
// back. Main thread only.
void whenAWindowGetsFocus(QObject *context, std::function<void()> run);
