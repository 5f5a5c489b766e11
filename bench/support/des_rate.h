// The rate of plain nettle DES-CBC on this machine, the yardstick of the leader service's
// downloads (every byte they carry is enciphered once).
#pragma once

#include <QtGlobal>

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdint>
#include <nettle/cbc.h>
#include <nettle/des.h>
#include <vector>

namespace zelmar::bench {

// Raw DES-CBC over `bytes` bytes in 64 KB calls; MB/s of wall time.
inline double rawDesMBps(qint64 bytes)
{
    des_ctx ctx;
    const std::uint8_t key[8] = { 1, 35, 69, 103, 137, 171, 205, 239 };
    des_set_key(&ctx, key);
    std::vector<std::uint8_t> buf(64 * 1024, 0x5A);
    std::uint8_t iv[DES_BLOCK_SIZE] = {};
    const auto start = std::chrono::steady_clock::now();
    for (qint64 done = 0; done < bytes; done += static_cast<qint64>(buf.size()))
        cbc_encrypt(&ctx, reinterpret_cast<nettle_cipher_func*>(des_encrypt), DES_BLOCK_SIZE, iv, buf.size(),
            buf.data(), buf.data());
    benchmark::DoNotOptimize(buf.data());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return static_cast<double>(bytes) / (1024.0 * 1024.0) / seconds;
}

} // namespace zelmar::bench
