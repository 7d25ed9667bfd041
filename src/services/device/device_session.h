#pragma once

#include <QtGlobal>

// One logger over one link. A new session starts at every change of logger
// or link; a flow that waits keeps the token it started with and checks it
// after every wait before it touches the logger's state or its link.
class DeviceSession {
public:
    class Token {
    public:
        Token() = default;
        bool operator==(const Token &) const = default;

    private:
        friend class DeviceSession;
        explicit Token(quint64 id) : m_id(id) {}
        quint64 m_id = 0;
    };

    Token current() const { return Token(m_id); }
    bool isCurrent(Token token) const { return token.m_id == m_id; }
    // Earlier flows stop at their next check.
    Token start()
    {
        ++m_id;
        return current();
    }

private:
    quint64 m_id = 0;
};
