// The CPU side of an update check: reading a manifest, comparing versions, templating a URL.
// The network dominates a real check; these show the rest stays negligible beside it.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "support/semver.h"
#include "update/checker.h"
#include "update/manifest.h"

namespace {

using namespace halverd;

// Builds a manifest whose size grows with the platform count, under keys such as os0-arch0 and
// os1-arch1. The long notes and 400-character signatures give the parser sizeable strings to read.
std::string manifest_text(int platforms) {
  Json assets = Json::object();
  for (int i = 0; i < platforms; ++i)
    assets[fmt::format("os{}-arch{}", i, i)] = {
        {"url", fmt::format("https://dl.example/releases/0.2.0/os{}.tar.gz", i)},
        {"signature", std::string(400, 'S')}};
  return Json{{"version", "0.2.0"},
              {"notes", std::string(2000, 'n')},
              {"pub_date", "2025-03-04T09:05:07Z"},
              {"platforms", assets}}
      .dump();
}

void BM_ParseAndReadManifest(benchmark::State& state) {
  const std::string text = manifest_text(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto manifest = update::read_release_manifest(Json::parse(text));
    benchmark::DoNotOptimize(manifest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
// With 2 platforms the signatures add 800 characters, less than the 2000 of the notes; with 32
// they add 12800 and outweigh them.
BENCHMARK(BM_ParseAndReadManifest)->Arg(2)->Arg(32);

// The two texts are identical up to their last build identifier, 7 against 10, so no earlier part
// can settle the comparison. Both are parsed anew in each iteration, so parsing is timed along
// with it.
void BM_VersionParseAndCompare(benchmark::State& state) {
  for (auto _ : state) {
    auto a = support::Version::parse("1.0.0-beta.11+build.20250304.7");
    auto b = support::Version::parse("1.0.0-beta.11+build.20250304.10");
    benchmark::DoNotOptimize(support::compare(*a, *b));
  }
}
BENCHMARK(BM_VersionParseAndCompare);

// The template holds placeholders in both spellings, percent-encoded in the path
// (%7B%7Btarget%7D%7D is {{target}}) and literal in the query. The current version appears once in
// each.
void BM_RenderEndpointUrl(benchmark::State& state) {
  const std::string url =
      "https://app.halverd.io/update/%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D/"
      "%7B%7Bcurrent_version%7D%7D?v={{current_version}}&kind={{bundle_type}}";
  for (auto _ : state)
    benchmark::DoNotOptimize(
        update::render_endpoint_url(url, {"0.1.1+7", "darwin", "aarch64", "app"}));
}
BENCHMARK(BM_RenderEndpointUrl);

}  // namespace
