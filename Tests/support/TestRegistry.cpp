#include "TestRegistry.h"

#include <QStringList>
#include <QTest>

#include <cstddef>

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
    // "-shard k/n": only every n-th class from the k-th on, so that CTest can
    // run a long executable's classes in n processes at once.
    std::size_t shard = 0;
    std::size_t shards = 1;
    QStringList passOn{QString::fromLocal8Bit(argv[0])};
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg == QLatin1String("-class") && i + 1 < argc) {
            wanted << QString::fromLocal8Bit(argv[++i]);
            continue;
        }
        if (arg == QLatin1String("-shard") && i + 1 < argc) {
            const QStringList parts = QString::fromLocal8Bit(argv[++i]).split(u'/');
            bool shardRead = false;
            bool shardsRead = false;
            if (parts.size() == 2) {
                shard = parts.at(0).toUInt(&shardRead);
                shards = parts.at(1).toUInt(&shardsRead);
            }
            if (!shardRead || !shardsRead || shards == 0 || shard >= shards) {
                qCritical("-shard takes k/n with 0 <= k < n, not %s", argv[i]);
                return 1;
            }
            continue;
        }
        passOn << arg;
    }

    int failures = 0;
    for (std::size_t index = 0; index < m_items.size(); ++index) {
        const Item &item = m_items[index];
        if (index % shards != shard)
            continue;
        if (!wanted.isEmpty() && !wanted.contains(QLatin1String(item.name)))
            continue;
        std::unique_ptr<QObject> test = item.factory();
        failures += QTest::qExec(test.get(), passOn);
    }
    return failures == 0 ? 0 : 1;
}
