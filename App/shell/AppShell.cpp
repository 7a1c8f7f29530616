/*
 * Keeps one process-wide pointer to the latest shell constructed; its destructor clears it.
 */
#include "AppShell.h"

namespace {

AppShell *g_shell = nullptr;

} // namespace

AppShell *AppShell::shared()
{
    return g_shell;
}

AppShell::AppShell()
{
    g_shell = this;
}

AppShell::~AppShell()
{
    if (g_shell == this)
        g_shell = nullptr;
}
