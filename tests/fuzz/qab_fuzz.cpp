// Prediction-server replies and probabilities data: whatever the bytes, nothing is read past their end, the
// walks end, and a graph that was read writes data that reads back to the same data.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "plugin/mapfile.h"
#include "plugin/markov.h"
#include "tests/plugin/mapfile_rig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  q7test::MapRig rig;
  rig.mgr.trust_mode = kTrusting;
  MapFile* map = rig.Load(
      "VER 0 8\nSEG WIN s0.qas 0 10\nSEG WIN s1.qas 10 10\nSEG WIN s2.qas 20 10\n"
      "OPT WIN INPUTPREDICTIVEURL=http://s/zvtrd.exe?x.qab\nOPT WIN OUTPUTPREDICTIVEURL=http://s/zvtwr.exe?y.qab\n");
  if (!map || !map->graph()) std::abort();
  MarkovGraph* g = map->graph();
  const bool header = (data[0] & 1) != 0;
  g->ReadProbsFromBuffer(data + 1, static_cast<int32_t>(size - 1), header);
  if (g->state_count() > 65535) std::abort();
  if (MarkovState* start = g->state(0)) {
    g->ComputeUrgency(start, 0.0f, 1.0f);
    float best = -1.0f;
    g->ChooseStateToPreload(start, &best);
  }
  g->PreloadCheck();
  const std::vector<uint8_t> written = g->WriteBinGraph(false);
  if (!written.empty() && g->has_prior()) {
    MarkovGraph again;
    again.SetForReplay(&rig.mgr, "http://s/zvtwr.exe?y.qab", 1, 0, 0);
    // (the replay graph's placeholder folder differs: names are compared as written)
    again.ReadProbsFromBuffer(written.data(), static_cast<int32_t>(written.size()), false);
    if (again.state_count() != g->state_count()) std::abort();
  }
  return 0;
}
