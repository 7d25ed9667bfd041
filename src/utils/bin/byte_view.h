#pragma once

#include <QtGlobal>

#include <cstdint>
#include <optional>

// Read-only little-endian view over bytes that checks every read.
// A caller first takes a fixed-size Chunk at a 64-bit position (checked at run
// time against the view's end); field reads inside a chunk are checked at
// compile time, so the hot loops pay one comparison per chunk.
class ByteView {
public:
    template <qint64 N>
    class Chunk {
    public:
        template <qint64 Off>
        quint8 u8() const
        {
            static_assert(Off >= 0 && Off + 1 <= N, "read outside the chunk");
            return m_data[Off];
        }
        template <qint64 Off>
        qint8 i8() const
        {
            return static_cast<qint8>(u8<Off>());
        }
        template <qint64 Off>
        quint16 u16() const
        {
            static_assert(Off >= 0 && Off + 2 <= N, "read outside the chunk");
            return static_cast<quint16>(m_data[Off] | (quint16(m_data[Off + 1]) << 8));
        }
        template <qint64 Off>
        qint16 i16() const
        {
            return static_cast<qint16>(u16<Off>());
        }
        template <qint64 Off>
        quint32 u32() const
        {
            static_assert(Off >= 0 && Off + 4 <= N, "read outside the chunk");
            return quint32(m_data[Off]) | (quint32(m_data[Off + 1]) << 8)
                | (quint32(m_data[Off + 2]) << 16) | (quint32(m_data[Off + 3]) << 24);
        }
        template <qint64 Off>
        qint32 i32() const
        {
            return static_cast<qint32>(u32<Off>());
        }
        // Byte i of the chunk, i checked at run time.
        std::optional<quint8> at(qint64 i) const
        {
            if (i < 0 || i >= N)
                return std::nullopt;
            return m_data[i];
        }

    private:
        friend class ByteView;
        explicit Chunk(const quint8 *data) : m_data(data) {}
        const quint8 *m_data;
    };

    ByteView() = default;
    ByteView(const char *data, qint64 size)
        : m_data(reinterpret_cast<const quint8 *>(data)), m_size(size < 0 || !data ? 0 : size)
    {
    }

    qint64 size() const { return m_size; }

    // True when [pos, pos + len) lies inside the view. Positions are 64-bit and
    // compared without forming pos + len, so no position can wrap around.
    bool contains(qint64 pos, qint64 len) const
    {
        return pos >= 0 && len >= 0 && pos <= m_size && len <= m_size - pos;
    }

    template <qint64 N>
    std::optional<Chunk<N>> chunk(qint64 pos) const
    {
        static_assert(N > 0);
        if (!contains(pos, N))
            return std::nullopt;
        return Chunk<N>(m_data + pos);
    }

private:
    const quint8 *m_data = nullptr;
    qint64 m_size = 0;
};
