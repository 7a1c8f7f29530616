#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <vector>

// Every test class of a folder registers itself here; the folder's one
// executable runs them all in registration order (see TestMain.cpp).
class TestRegistry
{
public:
    using Factory = std::function<std::unique_ptr<QObject>()>;

    static TestRegistry &instance();
    int add(const char *name, Factory factory);
    int runAll(int argc, char **argv);

private:
    struct Item { const char *name; Factory factory; };
    std::vector<Item> m_items;
};

#define NIMBRA_TEST(Class)                                                        \
    static const int nimbraTestRegistered_##Class = TestRegistry::instance().add( \
        #Class, [] { return std::unique_ptr<QObject>(new Class); });
