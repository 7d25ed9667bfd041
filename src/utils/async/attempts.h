#pragma once

#include <QtGlobal>

// "Is this still the current attempt?" An owner starts an attempt (a session,
// a scan, an upload, a discovery list, a link attempt) and the steps of that
// attempt keep its token; after every wait a step checks its token before it
// touches what the attempt works on. Starting a new attempt, or ending the
// current one, makes every earlier token stale.
class Attempts {
public:
    class Token {
    public:
        Token() = default;
        bool operator==(const Token &) const = default;
        // The attempt's number, for a peer that names it in its answer.
        quint64 serial() const { return m_id; }

    private:
        friend class Attempts;
        explicit Token(quint64 id) : m_id(id) {}
        quint64 m_id = 0;
    };

    Token current() const { return Token(m_id); }
    bool isCurrent(Token token) const { return token.m_id == m_id; }
    // Earlier attempts stop at their next check.
    Token start()
    {
        ++m_id;
        return current();
    }
    // The current attempt stops at its next check; no new one starts.
    void end() { ++m_id; }

private:
    quint64 m_id = 0;
};
