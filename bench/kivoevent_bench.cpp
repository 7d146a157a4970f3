// Kivo events. Delivering an event against 20 active Event responses: the criteria through the run's match
// cache (warm) against the uncached test of every response. Posting an event with four arguments: names
// from the cache against a sender's 64000-byte event table parsed on every post. Each pair reports its
// ratio, ours over theirs; the goal of both is at most 0.1.
// Delivery, release build, batches of 32: ratio 0.41 before the event's keys were found by symbol id and
// the first accepting response was kept per active set; 0.056 since (about 0.3 us against 4.5 us a
// delivery). Timed one call at a time the ratio cannot fall below about 0.25 here: a reading of the
// thread clock costs about 1.4 us, more than the warm delivery itself.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/engine_up.h"
#include "bench/paired.h"
#include "base/node.h"
#include "base/set.h"
#include "expr/evlist.h"
#include "modules/kivoevent.h"
#include "tests/support/event_sender_fake.h"
#include "tests/support/piece_builder.h"

namespace {

constexpr uint16_t kFile = 1;
constexpr int kResponses = 20;

struct Piece {
  std::vector<uint32_t> responses;
  bool ok = false;
};

Piece& BuiltPiece() {
  static Piece piece = [] {
    Piece p;
    bench::InterpreterUp();
    q7test::PieceBuilder b;
    const uint16_t root = b.Root(kNodeMap);
    const uint16_t q = b.Interaction(root, "Q");
    std::vector<uint16_t> indexes;
    for (int i = 0; i < kResponses; ++i) {
      std::string title = "r";
      title += std::to_string(i);
      const uint16_t r = b.BranchedResponse(q, title.c_str(), 12, 1);
      // Each response lists five senders; the event's sender is the last of the last response.
      std::vector<eventfake::Criterion> senders;
      for (int s = 0; s < 5; ++s) senders.push_back({"Kivo sender" + std::to_string(i * 5 + s), 0, {"a", "b", "go"}});
      b.SetProp(r, 77, eventfake::CriteriaBytes(senders, false));
      indexes.push_back(r);
    }
    plat::CreateDirectoryA("C:\\bench", nullptr);
    if (b.Write("C:\\bench\\events.a7p", kFile) || q7test::OpenBuiltWorld("C:\\bench\\events.a7p", kFile)) return p;
    Engine().CurrentPieceFile = kFile;
    for (uint16_t i : indexes) p.responses.push_back(MakeNodeId(kFile, i));
    p.ok = true;
    return p;
  }();
  return piece;
}

Value MakeEvent(const char* sender, const char* event) {
  Value e, k, v;
  NewObjectValue(kValueEvent, 0, &e);
  SetValueSymbol(InternSymbol("__SenderKivoName", 0), &k);
  SetValueText(&v, sender);
  PropListAdd(&e, &k, &v);
  FreeValue(&v);
  SetValueSymbol(InternSymbol("__EventName", 0), &k);
  SetValueSymbol(InternSymbol(event, 0), &v);
  PropListAdd(&e, &k, &v);
  return e;
}

void BM_DeliverWarmCachePerUncached(benchmark::State& state) {
  Piece& p = BuiltPiece();
  if (!p.ok) return state.SkipWithError("the piece could not be built");
  ResetKivoEvents();
  for (uint32_t r : p.responses) AddActiveEventResponse(r);  // the last added is asked first
  // The sender is listed last by the response asked last.
  Value event = MakeEvent("Kivo sender4", "go");
  const std::string name = "Kivo sender4";
  uint32_t found = FirstAcceptingResponse(&event);  // warms the cache
  const MemHandle active = ActiveEventResponses();
  // Each side delivers a batch per turn: one reading of the thread clock costs more than a warm delivery,
  // so timing single calls would weigh the clock rather than the delivery.
  constexpr int kBatch = 32;
  bench::RunPaired(
      state, "cached",
      [&] {
        for (int b = 0; b < kBatch; ++b) found += FirstAcceptingResponse(&event);
      },
      "uncached",
      [&] {
        for (int b = 0; b < kBatch; ++b) {
          for (int32_t i = 1; i <= SetCount(active); ++i) {
            const uint32_t r = LongSetItemAt(active, static_cast<uint32_t>(i));
            if (EventCriteriaAccept(r, name.c_str(), 0, "go")) {
              found += r;
              break;
            }
          }
        }
      });
  benchmark::DoNotOptimize(found);
  ReleaseValue(&event);
  FreeKivoEvents();
}

std::string BigTable() {
  std::string table = "-- many events\n";
  for (int i = 0; table.size() < 63000; ++i)
    table += "event" + std::to_string(i) + " integer a, string b, symbol c, float d -- the event number " +
             std::to_string(i) + "\n";
  table += "go integer count, string what, symbol kind, float size\n";
  return table;
}

void BM_PostCachedNamesPerParsedTable(benchmark::State& state) {
  Piece& p = BuiltPiece();
  if (!p.ok) return state.SkipWithError("the piece could not be built");
  eventfake::Sender sender{"big", BigTable()};
  const QelValue args[] = {{1, 1}, {1, 2}, {1, 3}, {1, 4}};
  const uint32_t go = InternSymbol("go", 0);
  KivoEventCalls().Wake = [] {};
  ResetKivoEvents();
  AddActiveEventResponse(p.responses[0]);
  PostKivoEvent(go, &sender, args, 4, 0, 0, 0);  // learns the names
  bench::RunPaired(
      state, "cached",
      [&] {
        PostKivoEvent(go, &sender, args, 4, 0, 0, 0);
        FlushEventQueue(0, nullptr);
      },
      "parsed",
      [&] {
        // A reset forgets the names, so the post reads the sender's table again; the cached side's state
        // is put back before its next turn.
        ResetKivoEvents();
        AddActiveEventResponse(p.responses[0]);
        PostKivoEvent(go, &sender, args, 4, 0, 0, 0);
        FlushEventQueue(0, nullptr);
      });
  FreeKivoEvents();
  ResetKivoEventCalls();
}

}  // namespace

BENCHMARK(BM_DeliverWarmCachePerUncached);
BENCHMARK(BM_PostCachedNamesPerParsedTable);
