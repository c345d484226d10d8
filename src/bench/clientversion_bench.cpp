/*
 * Times building the user agent string from the client name and two short strings.
 */
#include "clientversion.h"

#include <benchmark/benchmark.h>

static void BM_BuildUserAgent(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(BuildUserAgent(ClientName, CLIENT_RELEASE_VERSION, {"a", "b"}));
}
BENCHMARK(BM_BuildUserAgent);
