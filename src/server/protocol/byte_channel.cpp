/*
 * BufferChannel serves reads from an in-memory input and collects writes in a possibly capped
 * output. SocketChannel blocks on a QTcpSocket, with a per-wait timeout and an optional per-frame
 * deadline, and bounds both the socket's read buffer and its queued output.
 */
#include "server/protocol/byte_channel.h"

#include <QTcpSocket>

#include <algorithm>
#include <cstring>

namespace zelmar::kvap {

QByteArray BufferChannel::takeOutput()
{
    QByteArray out;
    // The swap hands over everything written so far and leaves the buffer empty, so the next call
    // returns only new bytes.
    out.swap(m_output);
    return out;
}

bool BufferChannel::readExactly(std::uint8_t* data, std::int64_t size)
{
    // Reads are all or nothing: asking for 16 bytes when 10 remain fails and leaves the read
    // position where it was.
    if (m_closed || size < 0 || size > m_input.size() - m_readPos)
        return false;
    std::memcpy(data, m_input.constData() + m_readPos, static_cast<std::size_t>(size));
    m_readPos += static_cast<qsizetype>(size);
    return true;
}

bool BufferChannel::write(const std::uint8_t* data, std::int64_t size)
{
    if (m_closed || size < 0)
        return false;
    std::int64_t keep = size;
    // With a limit, the excess is dropped while the write still reports success: with a limit of
    // 100, 90 bytes held and 20 written, 10 are kept.
    if (m_outputLimit >= 0)
        keep = std::max<std::int64_t>(0, std::min<std::int64_t>(size, m_outputLimit - m_output.size()));
    m_output.append(reinterpret_cast<const char*>(data), static_cast<qsizetype>(keep));
    return true;
}

SocketChannel::SocketChannel(QTcpSocket& socket, int readTimeoutMs)
    : m_socket(socket)
    , m_timeoutMs(readTimeoutMs)
{
    // A peer that sends faster than its requests are served must not grow the socket's buffer
    // without limit: the rest waits in the kernel.
    m_socket.setReadBufferSize(kReadBound);
}

bool SocketChannel::readExactly(std::uint8_t* data, std::int64_t size)
{
    std::int64_t done = 0;
    while (done < size) {
        if (m_socket.bytesAvailable() == 0) {
            int wait = m_timeoutMs;
            // Once a frame has begun, each wait is the smaller of the read timeout and the frame's
            // remaining time: with 30000 ms and 2000 left, it waits 2000. A passed deadline gives
            // 0 and fails.
            if (m_frameStarted && m_frameTimeoutMs > 0)
                wait = static_cast<int>(std::min<qint64>(wait, m_frameDeadline.remainingTime()));
            if (wait <= 0 || !m_socket.waitForReadyRead(wait))
                return false;
        }
        // The frame deadline starts when data is first available, so idle time before a frame
        // counts only against the per-wait timeout.
        if (!m_frameStarted && m_frameTimeoutMs > 0) {
            m_frameStarted = true;
            m_frameDeadline.setRemainingTime(m_frameTimeoutMs);
        }
        const qint64 got = m_socket.read(reinterpret_cast<char*>(data + done), size - done);
        // On a read error, bytes already copied into data stay there, but the call fails.
        if (got < 0)
            return false;
        done += got;
    }
    return true;
}

bool SocketChannel::write(const std::uint8_t* data, std::int64_t size)
{
    if (m_socket.state() != QAbstractSocket::ConnectedState)
        return false;
    if (m_socket.write(reinterpret_cast<const char*>(data), size) != size)
        return false;
    // Blocks until the queued output shrinks to kWriteBound, so a slow reader cannot grow memory;
    // each wait may take up to the timeout.
    while (m_socket.bytesToWrite() > kWriteBound) {
        if (!m_socket.waitForBytesWritten(m_timeoutMs))
            return false;
    }
    return true;
}

bool SocketChannel::flush()
{
    while (m_socket.bytesToWrite() > 0) {
        if (!m_socket.waitForBytesWritten(m_timeoutMs))
            return false;
    }
    // Even after every byte has left, the result depends on whether the socket is still connected.
    return m_socket.state() == QAbstractSocket::ConnectedState;
}

void SocketChannel::close()
{
    // abort() drops unwritten data at once instead of waiting for it to be sent.
    m_socket.abort();
}

} // namespace zelmar::kvap
