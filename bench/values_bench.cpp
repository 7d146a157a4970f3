// Lists of values and the operators beside std::vector<double> doing the same work. Each benchmark times
// both sides in the same iterations; "ratio" is the value layer's time over the vector's.
//
// A list holds at most 32767 elements, so the 100,000 elements are kept in four lists (three full ones
// and the rest); the vector holds them in one.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

#include "expr/eval.h"
#include "expr/evlist.h"
#include "expr/evop.h"
#include "expr/listref.h"
#include "expr/listutil.h"

namespace {

// Runs the same work on value lists and on a vector of doubles: building, sorting, searching and
// arithmetic. Numbers makes the input from fixed seeds, Lists spreads it over several list values,
// and RunRatio times the two sides in turn and reports the averages and their ratio. RunRatio also
// sets up the object tables, so list values are created only inside the work it calls, not before
// it.
constexpr int kElements = 100000;
constexpr int kSearches = 1000;
constexpr int kOperations = 1000000;

// A fixed seed gives the same numbers on each run, all from 0 to 999,999 and possibly repeated.
// With 100,000 drawn from a million values, roughly one sought number in ten is present.
std::vector<int32_t> Numbers(int n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<int32_t> v(static_cast<size_t>(n));
  for (auto& x : v) x = static_cast<int32_t>(rng() % 1000000);
  return v;
}

struct Lists {
  std::vector<Value> lists;
  Lists() = default;
  // The destructor frees the values, so copying is ruled out to keep two objects from freeing the
  // same ones.
  Lists(const Lists&) = delete;
  ~Lists() {
    for (Value& v : lists) FreeValue(&v);
  }
  void Build(const std::vector<int32_t>& numbers) {
    for (size_t i = 0; i < numbers.size(); ++i) {
      // Starts a new list at i = 0, 32767, 65534 and 98301, so 100,000 numbers leave 1,699 in the
      // fourth list.
      if (i % kMaxListElements == 0) {
        Value list;
        ClearValue(&list);
        NewObjectValue(kValueList, 0, &list);
        lists.push_back(list);
      }
      Value e;
      SetValueInteger(numbers[i], &e);
      ListAppend(&lists.back(), &e);
    }
  }
  // Sorts each list by itself; order does not run on from one list to the next, so a search still
  // has to try them all.
  void Sort() {
    for (Value& v : lists) GetValueObject(&v)->Sort(kAscending);
  }
  // Counts the sought numbers that occur at all, once each however often they repeat, as the
  // vector side does.
  int FindAll(const std::vector<int32_t>& sought) {
    int found = 0;
    for (int32_t x : sought) {
      Value s;
      SetValueInteger(x, &s);
      found += Find(s) != 0;
    }
    return found;
  }
  // Stops at the first list with a match and gives the position within that list, not within the
  // whole set, so callers can only test it for zero. A missing number costs a search of all four
  // lists.
  int Find(const Value& sought) {
    for (Value& v : lists) {
      if (int at = ListFindValue(&v, &sought, 0)) return at;
    }
    return 0;
  }
};

// One clock reading ends the first side and starts the second, so both are measured in each
// iteration. The ratio is taken from the summed times, and is 0 if the vector side took no
// measurable time.
template <typename ValuesWork, typename VectorWork>
void RunRatio(benchmark::State& state, ValuesWork values_work, VectorWork vector_work) {
  InitObjectTables();
  double a = 0, b = 0;
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    auto t0 = Clock::now();
    values_work();
    auto t1 = Clock::now();
    vector_work();
    auto t2 = Clock::now();
    a += std::chrono::duration<double, std::nano>(t1 - t0).count();
    b += std::chrono::duration<double, std::nano>(t2 - t1).count();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["a_values_ns"] = a / n;
  state.counters["b_vector_ns"] = b / n;
  state.counters["ratio"] = b > 0 ? a / b : 0;
  FreeObjectTables();
}

void BM_BuildList(benchmark::State& state) {
  const std::vector<int32_t> numbers = Numbers(kElements, 2103);
  RunRatio(
      state,
      [&] {
        Lists l;
        l.Build(numbers);
        benchmark::DoNotOptimize(l.lists.size());
      },
      [&] {
        std::vector<double> v;
        for (int32_t x : numbers) v.push_back(x);
        benchmark::DoNotOptimize(v.data());
      });
}

void BM_SortList(benchmark::State& state) {
  const std::vector<int32_t> numbers = Numbers(kElements, 2104);
  // Building is part of both sides: a sorted list sorts again in one pass.
  RunRatio(
      state,
      [&] {
        Lists l;
        l.Build(numbers);
        l.Sort();
      },
      [&] {
        std::vector<double> v;
        for (int32_t x : numbers) v.push_back(x);
        std::sort(v.begin(), v.end());
        benchmark::DoNotOptimize(v.data());
      });
}

void BM_SearchSortedList(benchmark::State& state) {
  const std::vector<int32_t> numbers = Numbers(kElements, 2105);
  const std::vector<int32_t> sought = Numbers(kSearches, 2106);
  Lists* l = nullptr;
  std::vector<double> v(numbers.begin(), numbers.end());
  std::sort(v.begin(), v.end());
  RunRatio(
      state,
      [&] {
        // Built on the first call because the object tables come up only inside RunRatio; later
        // iterations search the same sorted lists.
        if (!l) {
          l = new Lists;
          l->Build(numbers);
          l->Sort();
        }
        benchmark::DoNotOptimize(l->FindAll(sought));
      },
      [&] {
        int found = 0;
        for (int32_t x : sought) found += std::binary_search(v.begin(), v.end(), static_cast<double>(x));
        benchmark::DoNotOptimize(found);
      });
  delete l;
}

void BM_SearchUnsortedList(benchmark::State& state) {
  const std::vector<int32_t> numbers = Numbers(kElements, 2107);
  // Only 20 numbers, as each one that is missing is compared with all 100,000 elements on the
  // vector side.
  const std::vector<int32_t> sought = Numbers(20, 2108);
  Lists* l = nullptr;
  std::vector<double> v(numbers.begin(), numbers.end());
  RunRatio(
      state,
      [&] {
        if (!l) {
          l = new Lists;
          l->Build(numbers);
        }
        benchmark::DoNotOptimize(l->FindAll(sought));
      },
      [&] {
        int found = 0;
        for (int32_t x : sought) found += std::find(v.begin(), v.end(), static_cast<double>(x)) != v.end();
        benchmark::DoNotOptimize(found);
      });
  delete l;
}

// A million additions and multiplications, integers and reals mixed as expressions mix them.
void BM_Operators(benchmark::State& state) {
  RunRatio(
      state,
      [] {
        Value acc;
        SetValueInteger(1, &acc);
        Value three, half;
        SetValueInteger(3, &three);
        SetValueReal(0.5, &half);
        for (int i = 0; i < kOperations; ++i) {
          ApplyBinary((i & 1) ? kOpAdd : kOpMultiply, &acc, (i & 2) ? &three : &half);
          // Four steps turn x into 1.5x + 4.5: from 1, i = 1 to 3 give 1.5, 4.5 and 7.5. Setting
          // it back to 1 every 1,024 steps holds the growth near 10^46; a million steps without it
          // would overflow a double. The vector side must reset at the same steps.
          if ((i & 1023) == 0) SetValueInteger(1, &acc);
        }
        benchmark::DoNotOptimize(acc);
      },
      [] {
        double acc = 1;
        for (int i = 0; i < kOperations; ++i) {
          const double b = (i & 2) ? 3.0 : 0.5;
          acc = (i & 1) ? acc + b : acc * b;
          if ((i & 1023) == 0) acc = 1;
          // Makes each intermediate result count as used, so the compiler cannot fold the steps
          // together.
          benchmark::DoNotOptimize(acc);
        }
      });
}

}  // namespace

// The unit changes only the printed time columns; the counters stay in nanoseconds.
BENCHMARK(BM_BuildList)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortList)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchSortedList)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchUnsortedList)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Operators)->Unit(benchmark::kMillisecond);
