#include <benchmark/benchmark.h>

#include "core/UEditParams.h"
#include "core/UEditState.h"
#include "core/UJson.h"

namespace {

using namespace orvid;

// A state as a well-edited photo has it: every slider parameter set.
IEditState FullState() {
  std::vector<TEditChange> changes;
  double v = 1;
  for (const auto& array : kEditParamArrays)
    for (const TEditParamDef& p : array) changes.push_back(TEditChange::Number(ParamKey("g", p.Name), v++));
  changes.push_back(TEditChange::Json("masks", "[{\"id\":1,\"c\":[]}]"));
  return EmptyEditState()->Apply(changes);
}

// A slider move that lands on the value already held: one lookup, no allocation.
void BM_ApplyNoChange(benchmark::State& st) {
  const IEditState s = FullState();
  const std::vector<TEditChange> change = {TEditChange::Number("g.exposure", s->Num("g.exposure", 0))};
  for (auto _ : st) benchmark::DoNotOptimize(s->Apply(change));
}
BENCHMARK(BM_ApplyNoChange);

// A slider move that changes the value: one copy of the map.
void BM_ApplyOneChange(benchmark::State& st) {
  const IEditState s = FullState();
  double v = 0;
  for (auto _ : st) {
    v += 0.01;
    benchmark::DoNotOptimize(s->Apply({TEditChange::Number("g.exposure", v)}));
  }
}
BENCHMARK(BM_ApplyOneChange);

// What the develop look does for every render: read the base parameters with their defaults.
void BM_ReadBaseParams(benchmark::State& st) {
  const IEditState s = FullState();
  std::vector<std::string> keys;
  for (const TEditParamDef& p : kBaseParams) keys.push_back(ParamKey("g", p.Name));
  for (auto _ : st) {
    double sum = 0;
    for (std::size_t i = 0; i < keys.size(); ++i) sum += s->Num(keys[i], kBaseParams[i].Default);
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_ReadBaseParams);

void BM_ToJsonText(benchmark::State& st) {
  const IEditState s = FullState();
  const TJsonWriteOptions o = EditJsonWriteOptions();
  for (auto _ : st) benchmark::DoNotOptimize(WriteJson(s->ToJson(), o));
}
BENCHMARK(BM_ToJsonText);

}  // namespace
