// Costs of the bridge services on hot paths: pool buffers per frame, Base64
// of SDP-sized texts, log lines and settings writes.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "TempDir.h"
#include "corelink.h"

namespace {

// One bridge per process, built on first use by TheBridge and torn down at static destruction; its
// settings live under a temporary XDG_CONFIG_HOME.
struct Bridge {
    Bridge() {
        if (!dir.Create("corelink-bench")) std::abort();  // never write to the real settings
        setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
        char name[] = "corelink_bench";
        char* argv[] = {name, nullptr};
        bg::InitBridge(1, argv);
    }
    ~Bridge() { bg::UninitBridge(); }
    qjtest::TempDir dir;
};

Bridge& TheBridge() {
    // A function-local static is built once on the first call, even when several benchmark threads
    // call it together.
    static Bridge bridge;
    return bridge;
}

// After the first round every Alloc is served from the free list.
void BM_PoolAllocFree(benchmark::State& state) {
    pp::PoolInterface* pool = pp::create_mempool(nullptr, nullptr);
    const size_t size = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        pp::FLMemNode* node = pool->Alloc(size);
        benchmark::DoNotOptimize(node->data);
        pool->Free(node, 0);
    }
    pp::destroy_mempool(&pool);
}
BENCHMARK(BM_PoolAllocFree)->Arg(1024)->Arg(1 << 20);

void BM_Base64RoundTrip(benchmark::State& state) {
    TheBridge();
    std::string sdp(static_cast<size_t>(state.range(0)), 'v');
    // Each byte is i*31 truncated to char, so the text spans many byte values instead of one
    // repeated letter.
    for (size_t i = 0; i < sdp.size(); ++i)
        sdp[i] = static_cast<char>(i * 31);
    for (auto _ : state) {
        std::string text = CD->codec->Base64Encode(sdp);
        benchmark::DoNotOptimize(CD->codec->Base64Decode(text));
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Base64RoundTrip)->Arg(4096)->Arg(65536);

void BM_EncryptDecrypt(benchmark::State& state) {
    TheBridge();
    const std::string key = "0123456789abcdef";
    const std::string text(256, 'p');
    for (auto _ : state)
        benchmark::DoNotOptimize(CD->codec->Decrypt(CD->codec->Encrypt(text, key), key));
}
BENCHMARK(BM_EncryptDecrypt);

void BM_LogLineDropped(benchmark::State& state) {
    TheBridge();
    // With the maximum at Error, every Debug line is rejected, and the loop times only that
    // rejection; the level is restored afterwards for later benchmarks.
    CD->logger->SetMaxLevel(bg::Logger::Error);
    for (auto _ : state)
        BridgeLog(bg::Logger::Debug, "frame %d", 1);
    CD->logger->SetMaxLevel(bg::Logger::Debug);
}
BENCHMARK(BM_LogLineDropped);

void BM_SettingsSetText(benchmark::State& state) {
    TheBridge();
    // Under ThreadRange each thread runs this whole function with its own counter, so threads
    // write the same key with overlapping values and each calls Save after its loop.
    int i = 0;
    for (auto _ : state)
        CD->settings->SetText("bench.key", std::to_string(i++));
    CD->settings->Save();
}
BENCHMARK(BM_SettingsSetText)->ThreadRange(1, 8);

}  // namespace

BENCHMARK_MAIN();
