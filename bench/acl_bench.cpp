// Cost of one access check against the compiled-in tables of halverd-loopback, for the caller
// that costs most (a remote page that only the fifth grant admits: four URL-pattern tests fail
// before the fifth matches), against the limit: a plain hash-map lookup of the command string.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <unordered_map>

#include "bridge/acl.h"
#include "shell/access_tables.h"

namespace {

using namespace halverd;

const bridge::AclCheck& check() {
  static const bridge::AclCheck instance = [] {
    auto tables = shell::build_access_tables(shell::resolved_access_policy());
    if (!tables) std::abort();
    return bridge::AclCheck(std::make_shared<const shell::AccessTables>(std::move(*tables)));
  }();
  return instance;
}

bridge::Caller remote(const char* url) {
  return bridge::Caller::remote(*support::Url::parse(url));
}

const std::string kCommand = "plugin:window|start_dragging";

// The sign-in origin: grants 1 to 4 are tested and fail, grant 5 matches and is copied.
void BM_RemoteFifthGrant(benchmark::State& state) {
  const bridge::Caller caller = remote("https://127.0.0.3:47443/sign-in?next=%2Fapp#form");
  for (auto _ : state) {
    auto grants = check().resolve_shared(kCommand, "main", "main", caller);
    benchmark::DoNotOptimize(grants);
  }
}
BENCHMARK(BM_RemoteFifthGrant);

// The dashboard: two grants match and are copied.
void BM_RemoteDashboard(benchmark::State& state) {
  const bridge::Caller caller = remote("https://127.0.0.1:47443/app/x?y#z");
  for (auto _ : state) {
    auto grants = check().resolve_shared(kCommand, "main", "main", caller);
    benchmark::DoNotOptimize(grants);
  }
}
BENCHMARK(BM_RemoteDashboard);

// A host outside the policy: all four patterns fail, nothing is copied.
void BM_RemoteRefused(benchmark::State& state) {
  const bridge::Caller caller = remote("https://127.0.0.4:47443/");
  for (auto _ : state) {
    auto grants = check().resolve_shared(kCommand, "main", "main", caller);
    benchmark::DoNotOptimize(grants);
  }
}
BENCHMARK(BM_RemoteRefused);

// The limit: one lookup of the same string in a hash map of the 99 commands.
void BM_HashMapLookup(benchmark::State& state) {
  std::unordered_map<std::string, int> map;
  for (const auto& [command, grants] : check().tables().allowed) {
    map.emplace(command, static_cast<int>(grants.size()));
  }
  for (auto _ : state) {
    auto found = map.find(kCommand);
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_HashMapLookup);

}  // namespace
