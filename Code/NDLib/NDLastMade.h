#pragma once

#include <optional>
#include <utility>

// The value a thread made last, kept while what it was made from stays the
// same: for values that nearly every request makes again from the same
// inputs. Hold one per thread (static thread_local); it takes no lock.
template<typename Key, typename Value>
class NDLastMade
{
public:
    template<typename Make>
    const Value &get(const Key &key, Make &&make)
    {
        if (!m_made || m_made->first != key)
            m_made.emplace(key, make());
        return m_made->second;
    }

private:
    std::optional<std::pair<Key, Value>> m_made;
};
