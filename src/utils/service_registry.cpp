/*
 * Stores services by type and destroys them newest first. The lookup map and the destroy list
 * share ownership of each instance.
 */
#include "utils/service_registry.h"

#include "utils/async/clock.h"

ServiceRegistry::ServiceRegistry() = default;

ServiceRegistry::~ServiceRegistry()
{
    // The map must let go first, or popping the list would destroy nothing.
    m_entries.clear();
    while (!m_destroyOrder.empty())
        m_destroyOrder.pop_back();
}

void *ServiceRegistry::store(std::type_index key, Holder holder, const char *name)
{
    void *raw = holder.get();
    if (auto it = m_entries.find(key); it != m_entries.end()) {
        // Replacing an instance: drop the old one from the destroy list as well.
        for (auto d = m_destroyOrder.begin(); d != m_destroyOrder.end(); ++d) {
            if (d->get() == it->second.get()) {
                m_destroyOrder.erase(d);
                break;
            }
        }
    }
    // A replaced instance is already off the destroy list, so this assignment releases it.
    m_entries[key] = holder;
    m_destroyOrder.push_back(std::move(holder));
    m_order.emplace_back(name);
    return raw;
}

Clock &ServiceRegistry::clock()
{
    return m_clock ? *m_clock : Clock::system();
}
