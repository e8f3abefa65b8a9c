/*
 * Times AES-GCM encryption of one buffer at two sizes, once in place and once through the form
 * that returns a new array, and reports each as bytes per second.
 */
#include "foundation/aes_gcm.h"
#include "foundation/secure_buffer.h"

#include <benchmark/benchmark.h>

#include <array>

namespace {

using np::AesGcm;

// One recording-sized buffer encrypted in place: the path recordings and exports take.
void encryptInPlace(benchmark::State &state)
{
    const auto key = AesGcm::newKey();
    const QByteArray nonce = AesGcm::newNonce();
    np::SecureBuffer buffer(state.range(0));
    std::array<unsigned char, AesGcm::TagSize> tag{};
    for (auto _ : state) {
        // Each pass encrypts what the previous one left in the buffer, so the input changes while
        // its size stays the same.
        AesGcm::encryptInPlace(key, nonce, {buffer.data(), size_t(buffer.size())}, tag);
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
// 100 << 20 is 104,857,600 bytes and 16 << 10 is 16,384. UseRealTime bases the rate on wall-clock
// time instead of CPU time.
BENCHMARK(encryptInPlace)->Arg(100 << 20)->Arg(16 << 10)->Unit(benchmark::kMillisecond)->UseRealTime();

// Copying form (ciphertext and tag into a new array), for comparison.
void encryptCopy(benchmark::State &state)
{
    const auto key = AesGcm::newKey();
    const QByteArray nonce = AesGcm::newNonce();
    const QByteArray plaintext(state.range(0), 'x');
    for (auto _ : state) {
        QByteArray sealed = AesGcm::encrypt(key, nonce, plaintext);
        benchmark::DoNotOptimize(sealed.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(encryptCopy)->Arg(100 << 20)->Arg(16 << 10)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
