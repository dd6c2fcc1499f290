// The app scheme decompresses on every request instead of caching: these show what one request
// costs (lookup with and without the fallbacks, and the whole answer).
#include <benchmark/benchmark.h>

#include "shell/app_scheme.h"
#include "shell/assets.h"

namespace {

using halverd::shell::answer_app_scheme_request;
using halverd::shell::embedded_assets;

void BM_LookupIndex(benchmark::State& state) {
  const auto table = embedded_assets();
  for (auto _ : state) benchmark::DoNotOptimize(table->lookup("/index.html"));
}
BENCHMARK(BM_LookupIndex);

void BM_LookupAfterThreeFallbacks(benchmark::State& state) {
  const auto table = embedded_assets();
  for (auto _ : state) benchmark::DoNotOptimize(table->lookup("/settings"));
}
BENCHMARK(BM_LookupAfterThreeFallbacks);

void BM_AnswerRequest(benchmark::State& state) {
  const auto table = embedded_assets();
  for (auto _ : state) {
    benchmark::DoNotOptimize(answer_app_scheme_request(*table, "cairn://localhost/index.html?x=1",
                                                       "https://127.0.0.1:47443"));
  }
}
BENCHMARK(BM_AnswerRequest);

}  // namespace
