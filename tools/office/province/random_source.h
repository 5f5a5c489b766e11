#pragma once

// A small deterministic random source for the generated province: the same seed gives the same
// numbers on every run and every machine of the same platform, unlike the standard library's
// distributions, whose algorithms are left to the implementation.

#include <QtGlobal>

#include <cmath>
#include <initializer_list>
#include <iterator>

namespace zelmar::office {

class RandomSource {
public:
    explicit RandomSource(quint64 seed)
        : m_state(seed)
    {
    }

    // A stream of its own for each (seed, parts...): examinee n of track t gets the same
    // numbers whatever was generated before it.
    static quint64 mix(quint64 seed, std::initializer_list<quint64> parts)
    {
        quint64 h = seed ^ 0x9E3779B97F4A7C15ull;
        for (const quint64 part : parts) {
            h ^= part + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
            h = finalize(h);
        }
        return h;
    }

    quint64 next()
    {
        m_state += 0x9E3779B97F4A7C15ull;
        return finalize(m_state);
    }
    // 0 <= value < bound (bound >= 1).
    int below(int bound) { return bound <= 1 ? 0 : int(next() % quint64(bound)); }
    // low <= value <= high.
    int between(int low, int high) { return low + below(high - low + 1); }
    double uniform() { return double(next() >> 11) * (1.0 / 9007199254740992.0); }
    bool chance(double probability) { return uniform() < probability; }
    // Standard normal deviate (Box-Muller).
    double normal()
    {
        double u = uniform();
        if (u < 1e-300)
            u = 1e-300;
        const double v = uniform();
        return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * v);
    }
    template<typename List> const auto& pick(const List& list) { return list[below(int(std::size(list)))]; }

private:
    static quint64 finalize(quint64 z)
    {
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    quint64 m_state;
};

} // namespace zelmar::office
