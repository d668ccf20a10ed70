// Shared by the fuzz targets: a reader that takes typed values off the front
// of the fuzzer's input, and a check that stops the run with a message when
// a property of the code under test does not hold.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

/// Stops the run (a crash to libFuzzer, a failure to the replay test) when
/// `cond` is false; `what` names the broken property.
#define FUZZ_CHECK(cond, what)                                                                     \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            std::fprintf(stderr, "%s:%d: property broken: %s\n", __FILE__, __LINE__,               \
                         qPrintable(QString(what)));                                               \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

namespace fuzz
{

/// Takes values off the front of the input; once it is used up every value
/// reads as zero and every byte string as empty.
class Input
{
public:
    Input(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    bool empty() const { return m_pos >= m_size; }
    size_t remaining() const { return m_size - m_pos; }

    uint8_t byte() { return empty() ? 0 : m_data[m_pos++]; }
    bool flag() { return byte() & 1; }
    uint16_t u16()
    {
        const uint16_t hi = byte();
        return uint16_t(hi << 8 | byte());
    }
    uint32_t u32()
    {
        const uint32_t hi = u16();
        return hi << 16 | u16();
    }
    /// A value in lo..hi (inclusive).
    int range(int lo, int hi)
    {
        const uint32_t span = uint32_t(hi - lo) + 1;
        return lo + int((span > 256 ? u16() : byte()) % span);
    }
    /// Up to `max` bytes, the count read first.
    QByteArray bytes(int max)
    {
        const int n = qMin(range(0, max), int(remaining()));
        QByteArray out(reinterpret_cast<const char*>(m_data + m_pos), n);
        m_pos += size_t(n);
        return out;
    }
    /// Everything that is left.
    QByteArray rest()
    {
        QByteArray out(reinterpret_cast<const char*>(m_data + m_pos), int(remaining()));
        m_pos = m_size;
        return out;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

/// A byte string as text read as UTF-8; a byte that does not decode becomes
/// U+FFFD, a character a text box can hold too.
inline QString text(const QByteArray& bytes)
{
    return QString::fromUtf8(bytes);
}

inline QString hex(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

} // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
