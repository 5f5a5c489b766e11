#pragma once

// The byte stream under one leader service connection. The protocol code reads and writes
// through this seam only, so it runs over a socket in a connection thread, over memory in the
// tests and the fuzzer, and never needs an event loop.

#include <QByteArray>
#include <QDeadlineTimer>

#include <cstdint>

class QTcpSocket;

namespace zelmar::kvap {

class ByteChannel {
public:
    virtual ~ByteChannel() = default;
    // Reads exactly size bytes; false on end of stream, time-out or error.
    virtual bool readExactly(std::uint8_t* data, std::int64_t size) = 0;
    // Queues bytes for the peer (an implementation may hold some back until flush()).
    virtual bool write(const std::uint8_t* data, std::int64_t size) = 0;
    // Hands every queued byte to the peer.
    virtual bool flush() = 0;
    virtual void close() = 0;
    // The message being read is complete: the next byte read starts a new one.
    virtual void endFrame() { }
};

// A channel over memory: reads come from a given input, writes collect in an output. Used by
// the tests and the fuzzer, which drive the protocol without sockets.
class BufferChannel : public ByteChannel {
public:
    explicit BufferChannel(QByteArray input = {})
        : m_input(std::move(input))
    {
    }

    void appendInput(const QByteArray& bytes) { m_input.append(bytes); }
    QByteArray takeOutput();
    const QByteArray& output() const { return m_output; }
    bool isClosed() const { return m_closed; }
    // Output beyond this many bytes is dropped (the fuzzer keeps memory flat).
    void setOutputLimit(std::int64_t limit) { m_outputLimit = limit; }

    bool readExactly(std::uint8_t* data, std::int64_t size) override;
    bool write(const std::uint8_t* data, std::int64_t size) override;
    bool flush() override { return !m_closed; }
    void close() override { m_closed = true; }

private:
    QByteArray m_input;
    qsizetype m_readPos = 0;
    QByteArray m_output;
    std::int64_t m_outputLimit = -1;
    bool m_closed = false;
};

// A channel over a connected QTcpSocket used in blocking mode from the socket's own thread.
// Writes are gathered up to a bound and pushed out in one go, so a file streamed as 512-byte
// chunks does not cost one system call per chunk; memory per connection stays bounded.
class SocketChannel : public ByteChannel {
public:
    // readTimeoutMs: the longest wait for the next byte (and for the peer to take written bytes).
    SocketChannel(QTcpSocket& socket, int readTimeoutMs);

    bool readExactly(std::uint8_t* data, std::int64_t size) override;
    bool write(const std::uint8_t* data, std::int64_t size) override;
    bool flush() override;
    void close() override;
    void endFrame() override { m_frameStarted = false; }

    // Bounds a whole message, from its first byte to the end of its body (endFrame), so that a
    // peer sending a byte now and then cannot hold the connection. 0: messages are bounded only
    // by the read time-out of each wait.
    void setFrameTimeout(int ms) { m_frameTimeoutMs = ms; }

    static constexpr std::int64_t kWriteBound = 64 * 1024;
    static constexpr std::int64_t kReadBound = 64 * 1024;

private:
    QTcpSocket& m_socket;
    int m_timeoutMs;
    int m_frameTimeoutMs = 0;
    bool m_frameStarted = false;
    QDeadlineTimer m_frameDeadline;
};

} // namespace zelmar::kvap
