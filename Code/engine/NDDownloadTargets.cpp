/*
 * Keeps a process-wide map of held paths and the callbacks waiting for them, which take() fills
 * and a Hold's destructor clears.
 */
#include "NDDownloadTargets.h"

#include <QDir>
#include <QHash>
#include <QList>

#include <mutex>

namespace {

struct Target
{
    bool held = false;
    QList<std::function<void()>> waiters;
};

std::mutex registryMutex;

QHash<QString, Target> &registry()
{
    // Never destroyed: a hold may go with a record at exit.
    static auto *targets = new QHash<QString, Target>();
    return *targets;
}

QString keyOf(const QString &target)
{
    // Folds "/a/b/../c" into "/a/c", but neither resolves links nor makes a relative path
    // absolute.
    return QDir::cleanPath(target);
}

} // namespace

std::unique_ptr<NDDownloadTargets::Hold> NDDownloadTargets::take(const QString &target,
                                                                 std::function<void()> whenFree)
{
    const QString key = keyOf(target);
    std::lock_guard lock(registryMutex);
    Target &entry = registry()[key];
    if (entry.held) {
        if (whenFree)
            entry.waiters << std::move(whenFree);
        return nullptr;
    }
    entry.held = true;
    return std::unique_ptr<Hold>(new Hold(key));
}

NDDownloadTargets::Hold::~Hold()
{
    QList<std::function<void()>> waiters;
    {
        std::lock_guard lock(registryMutex);
        const auto it = registry().find(m_key);
        if (it == registry().end())
            return;
        waiters = std::move(it->waiters);
        // The entry goes before the waiters run, so a waiter may call take() again: the first to
        // do so gets the path, and the others must queue anew.
        registry().erase(it);
    }
    for (const std::function<void()> &waiter : std::as_const(waiters))
        waiter();
}
