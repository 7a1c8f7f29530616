#include "TestRegistry.h"

#include <QStringList>
#include <QTest>

TestRegistry &TestRegistry::instance()
{
    static TestRegistry registry;
    return registry;
}

int TestRegistry::add(const char *name, Factory factory)
{
    m_items.push_back({name, std::move(factory)});
    return int(m_items.size());
}

// Runs every registered class. "-class Name" (repeatable) picks classes; any
// other arguments go to QTest as usual (test function names, -v2, ...).
int TestRegistry::runAll(int argc, char **argv)
{
    QStringList wanted;
    QStringList passOn{QString::fromLocal8Bit(argv[0])};
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg == QLatin1String("-class") && i + 1 < argc) {
            wanted << QString::fromLocal8Bit(argv[++i]);
            continue;
        }
        passOn << arg;
    }

    int failures = 0;
    for (const Item &item : m_items) {
        if (!wanted.isEmpty() && !wanted.contains(QLatin1String(item.name)))
            continue;
        std::unique_ptr<QObject> test = item.factory();
        failures += QTest::qExec(test.get(), passOn);
    }
    return failures == 0 ? 0 : 1;
}
