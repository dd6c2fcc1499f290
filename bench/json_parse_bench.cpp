// The reader of page JSON (nesting and memory bounded, in place where the body is ours) next to
// the JSON library's plain parse, on a small call body and on a 1 MiB one.
#include <benchmark/benchmark.h>

#include <string>

#include "support/json_parse.h"

namespace {

using namespace halverd;

std::string small_body() {
  return R"({"value":{"text":"héllo","list":[1,2,3],"map":{"a":1}}})";
}

// About 1 MiB: an array of records with strings, numbers and a nested list each.
std::string large_body() {
  std::string out = R"({"value":[)";
  for (int i = 0; out.size() < (1u << 20); ++i) {
    if (i) out += ',';
    out += R"({"id":)" + std::to_string(i) +
           R"(,"name":"item \"quoted\" [not a bracket]","tags":["a","b",{"k":[1,2,3]}]})";
  }
  return out + "]}";
}

// The loop variable only drives Google Benchmark's iterations, hence the NOLINTs below.
void run_bounded(benchmark::State& state, const std::string& text) {
  for (auto _ : state)  // NOLINT(clang-analyzer-deadcode.DeadStores)
    benchmark::DoNotOptimize(support::json::parse_bounded(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void run_in_place(benchmark::State& state, const std::string& text) {
  std::string copy;
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    state.PauseTiming();
    copy = text;
    state.ResumeTiming();
    benchmark::DoNotOptimize(support::json::parse_bounded_in_place(copy.data(), copy.size()));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void run_plain(benchmark::State& state, const std::string& text) {
  for (auto _ : state)  // NOLINT(clang-analyzer-deadcode.DeadStores)
    benchmark::DoNotOptimize(Json::parse(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_BoundedParseSmall(benchmark::State& state) {
  run_bounded(state, small_body());
}
void BM_PlainParseSmall(benchmark::State& state) {
  run_plain(state, small_body());
}
void BM_InPlaceParseLarge(benchmark::State& state) {
  run_in_place(state, large_body());
}
void BM_BoundedParseLarge(benchmark::State& state) {
  run_bounded(state, large_body());
}
void BM_PlainParseLarge(benchmark::State& state) {
  run_plain(state, large_body());
}

BENCHMARK(BM_BoundedParseSmall);
BENCHMARK(BM_PlainParseSmall);
BENCHMARK(BM_InPlaceParseLarge);
BENCHMARK(BM_BoundedParseLarge);
BENCHMARK(BM_PlainParseLarge);

}  // namespace
