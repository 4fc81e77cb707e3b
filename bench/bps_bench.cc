// The patch format: the writer and the reader on one file of each kind a
// translator edits (English text of a few KiB and of 65,535 bytes, with a few
// bytes changed, with a sentence in every line made longer, and another text
// altogether), and CRC-32 over the largest file. Each writer run reports the
// patch's size beside the file's as patch_percent.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/bench_data.h"
#include "bps/bps_reader.h"
#include "bps/crc32.h"
#include "tests/support/bps_patch.h"
#include "tests/support/test_content.h"

namespace {

using zelvrin_bench::Bytes;
using zelvrin_bench::EnglishText;

struct Edit {
  Bytes source;
  Bytes target;
};

// A few bytes changed: one every 4 KiB.
Edit FewBytes(size_t size) {
  Edit edit{EnglishText(size), EnglishText(size)};
  for (size_t at = 2000; at < size; at += 4096) edit.target[at] ^= 0x20;
  return edit;
}

// A translation's kind of change: every line a few bytes longer.
Edit EveryLine(size_t size) {
  Edit edit{EnglishText(size), {}};
  for (uint8_t byte : edit.source) {
    edit.target.push_back(byte);
    if (byte == '\n') edit.target.insert(edit.target.end(), {'[', 't', 'r', ']', ' '});
  }
  return edit;
}

// Another text altogether: words drawn at random, which share only short
// phrases with the original.
Edit Unrelated(size_t size) {
  return {EnglishText(size), zelvrin_test::WordText(size, 5)};
}

void Writer(benchmark::State& state, Edit (*make)(size_t)) {
  Edit edit = make((size_t)state.range(0));
  Bytes patch;
  for (auto _ : state) {
    patch = zelvrin_test::MakePatch({{0, 1, edit.source, edit.target}});
    benchmark::DoNotOptimize(patch.data());
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)edit.target.size());
  state.counters["patch_percent"] = 100.0 * (double)patch.size() / (double)edit.target.size();
}

void Reader(benchmark::State& state, Edit (*make)(size_t)) {
  Edit edit = make((size_t)state.range(0));
  Bytes patch = zelvrin_test::MakePatch({{0, 1, edit.source, edit.target}});
  Bytes made(edit.target.size());
  for (auto _ : state) {
    BpsReader reader;
    if (reader.Open(patch.data(), patch.size()) != kBpsOk ||
        reader.ApplyFile(0, edit.source.data(), made.data()) != kBpsOk) {
      state.SkipWithError("the patch does not apply");
      break;
    }
    benchmark::DoNotOptimize(made.data());
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)edit.target.size());
}

void BM_BpsCrc32(benchmark::State& state) {
  Bytes bytes = EnglishText(65535);
  for (auto _ : state) benchmark::DoNotOptimize(Crc32(bytes.data(), bytes.size()));
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)bytes.size());
}

}  // namespace

BENCHMARK_CAPTURE(Writer, few_bytes, FewBytes)->Arg(4096)->Arg(65535);
BENCHMARK_CAPTURE(Writer, every_line, EveryLine)->Arg(4096)->Arg(50000);
BENCHMARK_CAPTURE(Writer, unrelated, Unrelated)->Arg(4096)->Arg(65535);
BENCHMARK_CAPTURE(Reader, few_bytes, FewBytes)->Arg(4096)->Arg(65535);
BENCHMARK_CAPTURE(Reader, every_line, EveryLine)->Arg(4096)->Arg(50000);
BENCHMARK(BM_BpsCrc32);
