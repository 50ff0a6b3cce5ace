// The edit history on 24-megapixel nodes.
//   undo.delete.24mp    undoing the deletion of a 24-megapixel node that has a
//                       blended dependent (both nodes come back); compared with
//                       copy: the pixels move back, nothing is copied or recomputed
//   undo.filter.24mp    undoing the second of two filter steps on a 24-megapixel
//                       node (its chain re-run from the base image without the
//                       step); compared with chain.rerun.24mp
//   chain.rerun.24mp    re-running the same node's two-filter chain
#include <benchmark/benchmark.h>

#include "BenchSupport.h"
#include "History.h"
#include "HostServices.h"
#include "PluginManager.h"
#include "SchemeManager.h"

namespace {

using mv::bench::ColumnImage;
using mv::bench::kHeight24;
using mv::bench::kWidth24;

MvServices g_services{};

// A filter that inverts every channel in place: one read-and-write pass, the
// cost of a cheap real filter.
class InvertFilter final : public MvFilter {
 public:
  std::string GetAuthor() override { return {}; }
  std::string GetCompany() override { return {}; }
  std::string GetRights() override { return {}; }
  std::string GetWebAddress() override { return {}; }
  std::string GetEmail() override { return {}; }
  std::string GetIdentifier() override { return "B_Invert"; }
  bool Initialize() override { return true; }
  bool Finalize() override { return true; }
  bool SupportsChannels() override { return true; }
  bool UsesChannelMask() override { return true; }
  bool ApplyChannels(int image, std::uint8_t) override {
    const int w = g_services.GetImageWidth(image), h = g_services.GetImageHeight(image);
    PixelColumns p = g_services.GetImagePixels(image);
    for (int x = 0; x < w; ++x)
      for (int y = 0; y < h; ++y) p[x][y] ^= 0x00FFFFFFu;
    return true;
  }
  bool Apply(int, int) override { return true; }
  std::string GetName() override { return "invert"; }
};

// A registry holding filters made in this process instead of loaded libraries.
class BenchRegistry final : public mv::TPluginManager {
 public:
  void Add(MvFilter* filter) { Filters.push_back(mv::TPlugin{nullptr, filter}); }
  ~BenchRegistry() override { Filters.clear(); }
};

void AddNoise(mv::TSchemeManager& scheme, std::uint32_t seed) {
  ColumnImage a(kWidth24, kHeight24);
  a.FillNoise(seed);
  scheme.AddImage(a.columns(), kWidth24, kHeight24);
}

void UndoDelete24(benchmark::State& state) {
  mv::TSchemeManager scheme;
  mv::THistory history(scheme);
  AddNoise(scheme, 1);
  AddNoise(scheme, 2);
  scheme.AddBlendedImage(0, 1, 50, false);  // node 2 depends on node 0
  for (auto _ : state) {
    state.PauseTiming();
    history.Push(mv::edits::RemoveNodes(scheme.TakeNodes({0}), false));
    state.ResumeTiming();
    history.Undo();
    benchmark::DoNotOptimize(scheme.GetPixels(2)[0][0]);
    benchmark::ClobberMemory();
  }
  if (scheme.GetImageCount() != 3 || !scheme.IsGenerated(2)) state.SkipWithError("the nodes did not come back");
  state.SetLabel("vs:copy");
}
BENCHMARK(UndoDelete24)->Name("undo.delete.24mp")->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();

// One 24-megapixel node with the invert filter applied twice, in a scheme
// whose filters reach it through the services table.
struct FilteredNode {
  InvertFilter filter;
  BenchRegistry registry;
  mv::TSchemeManager scheme;
  mv::THistory history{scheme};
  FilteredNode() {
    registry.Add(&filter);
    mv::InitServices(&g_services);
    registry.Services = &g_services;
    scheme.PluginManager = &registry;
    mv::Host().Registry = &registry;
    mv::Host().Scheme = &scheme;
    AddNoise(scheme, 3);
    scheme.ApplyFilter(0, 0);
    auto before = scheme.GetChain(0);
    scheme.ApplyFilter(0, 0);
    history.Push(mv::edits::Chain(0, before, scheme.GetChain(0), mv::kEditApplyFilter));
  }
  ~FilteredNode() { mv::Host() = mv::HostContext{}; }
};

void UndoFilter24(benchmark::State& state) {
  FilteredNode node;
  for (auto _ : state) {
    node.history.Undo();
    benchmark::ClobberMemory();
    state.PauseTiming();
    node.history.Redo();
    state.ResumeTiming();
  }
  if (node.scheme.GetChainLength(0) != 2) state.SkipWithError("the chain was not redone");
  state.SetLabel("vs:chain.rerun.24mp");
}
BENCHMARK(UndoFilter24)->Name("undo.filter.24mp")->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

void ChainRerun24(benchmark::State& state) {
  FilteredNode node;
  for (auto _ : state) {
    node.scheme.RunFilterChain(0);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(ChainRerun24)->Name("chain.rerun.24mp")->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace
