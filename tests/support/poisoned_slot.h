#pragma once

#include <cstring>
#include <new>
#include <utility>

// Room for one object that a test destroys in place and then fills with a
// pattern. Freed memory usually still looks valid, so a read through a
// destroyed object goes unnoticed; here its members read as garbage pointers
// and the first use crashes at once. Destroy the object before its parent
// would delete it: the storage is not on the heap.
template <class T>
class PoisonedSlot {
public:
    PoisonedSlot() = default;
    PoisonedSlot(const PoisonedSlot &) = delete;
    PoisonedSlot &operator=(const PoisonedSlot &) = delete;
    ~PoisonedSlot()
    {
        if (m_live)
            get()->~T();
    }

    template <class... Args>
    T *emplace(Args &&...args)
    {
        T *object = new (m_storage) T(std::forward<Args>(args)...);
        m_live = true;
        return object;
    }
    T *get() { return std::launder(reinterpret_cast<T *>(m_storage)); }
    bool isLive() const { return m_live; }
    void destroyAndPoison()
    {
        get()->~T();
        m_live = false;
        std::memset(m_storage, 0xA5, sizeof(T));
    }

private:
    alignas(T) unsigned char m_storage[sizeof(T)];
    bool m_live = false;
};
