#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <typeindex>
#include <type_traits>
#include <unordered_map>
#include <vector>

class Clock;

// Owns the app-wide services. Each service is created at its first lookup,
// with the registry as its argument when it takes one; tests can put fakes in
// place beforehand. Services are destroyed in the reverse order of creation.
class ServiceRegistry {
public:
    ServiceRegistry();
    ~ServiceRegistry();
    ServiceRegistry(const ServiceRegistry &) = delete;
    ServiceRegistry &operator=(const ServiceRegistry &) = delete;

    template <class T>
    T &get()
    {
        const std::type_index key(typeid(T));
        if (auto it = m_entries.find(key); it != m_entries.end())
            return *static_cast<T *>(it->second.get());
        if (auto f = m_factories.find(key); f != m_factories.end()) {
            auto factory = f->second;
            return *static_cast<T *>(store(key, factory(*this), typeid(T).name()));
        }
        if constexpr (std::is_abstract_v<T>) {
            throw std::logic_error(std::string("no instance or factory for ") + typeid(T).name());
        } else if constexpr (std::is_constructible_v<T, ServiceRegistry &>) {
            return *static_cast<T *>(store(key, makeHolder(new T(*this)), typeid(T).name()));
        } else {
            return *static_cast<T *>(store(key, makeHolder(new T()), typeid(T).name()));
        }
    }

    template <class T>
    T *find() const
    {
        auto it = m_entries.find(std::type_index(typeid(T)));
        return it == m_entries.end() ? nullptr : static_cast<T *>(it->second.get());
    }

    // Puts an instance in place (a fake in tests, or one created before the registry).
    template <class T, class U>
    U &set(std::unique_ptr<U> &&instance)
    {
        static_assert(std::is_base_of_v<T, U>);
        U *raw = instance.release();
        T *asT = raw;
        store(std::type_index(typeid(T)), makeHolder(asT), typeid(T).name());
        return *raw;
    }

    // How to create T at its first lookup (for abstract interfaces or fakes).
    template <class T>
    void setFactory(std::function<std::unique_ptr<T>(ServiceRegistry &)> factory)
    {
        m_factories[std::type_index(typeid(T))] = [factory](ServiceRegistry &r) {
            return makeHolder(factory(r).release());
        };
    }

    // The clock every service of this registry uses (the Qt clock unless a test sets one).
    Clock &clock();
    void setClock(Clock *clock) { m_clock = clock; }

    // Type names in the order the services were created (for start-up checks).
    const std::vector<std::string> &creationOrder() const { return m_order; }

private:
    using Holder = std::shared_ptr<void>;
    template <class T>
    static Holder makeHolder(T *p)
    {
        return Holder(static_cast<void *>(p), [p](void *) { delete p; });
    }
    void *store(std::type_index key, Holder holder, const char *name);

    std::unordered_map<std::type_index, Holder> m_entries;
    std::unordered_map<std::type_index, std::function<Holder(ServiceRegistry &)>> m_factories;
    std::vector<Holder> m_destroyOrder;
    std::vector<std::string> m_order;
    Clock *m_clock = nullptr;
};
