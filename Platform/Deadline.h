// A time limit counted from the moment it is made: none for 0 seconds or
// fewer, as an ADO command timeout of 0 means none.
#pragma once
#include <chrono>

namespace Platform {

class CDeadline {
public:
    explicit CDeadline(long seconds)
        : m_limited(seconds > 0),
          m_at(std::chrono::steady_clock::now() + std::chrono::seconds(m_limited ? seconds : 0)) {}

    bool Passed() const { return m_limited && std::chrono::steady_clock::now() >= m_at; }

    // What is left as a command timeout: whole seconds, rounded up, at
    // least 1 while the limit has not passed; 0 (none) without a limit.
    long SecondsLeft() const {
        if (!m_limited)
            return 0;
        auto left = m_at - std::chrono::steady_clock::now();
        auto seconds = std::chrono::ceil<std::chrono::seconds>(left).count();
        return seconds > 1 ? static_cast<long>(seconds) : 1;
    }

private:
    bool m_limited;
    std::chrono::steady_clock::time_point m_at;
};

}  // namespace Platform
