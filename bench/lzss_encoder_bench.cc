// EncodeLzss: its speed, and the length of its streams against those of an
// independent encoder of the same format (the ten files of
// vectors/okumura/ in the shared folder, whose stream lengths its README
// lists), plus 65,535-byte contents of seven kinds: the four of the decoder's
// benchmark, and the padded records, long runs and fixed-width tables that
// give every position many earlier copies of one length.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "bench/bench_data.h"
#include "lzss/lzss.h"
#include "lzss/lzss_encoder.h"
#include "tests/support/files.h"
#include "tests/support/test_content.h"

namespace {

using zelvrin_bench::Bytes;

// The files and the independent encoder's stream lengths, as vectors/okumura/README.md lists them.
struct Vector {
  const char* name;
  const char* what;
  int theirs;
};

const Vector kVectors[] = {
    {"A000", "English text", 15501}, {"A001", "random bytes", 22497},
    {"A002", "zeros", 7739},         {"A003", "BMP picture", 13001},
    {"A004", "1 byte", 2},           {"A005", "17 bytes", 6},
    {"A006", "18 spaces", 3},        {"A007", "19 bytes", 9},
    {"A008", "spaces, text", 1687},  {"A009", "a phrase repeated", 494},
};

// Encodes `content` over and over; reports the stream's length, checked by
// expanding it back first.
void RunEncoder(benchmark::State& state, const Bytes& content) {
  static uint8_t stream[kLzssMaxStreamSize];
  static uint8_t expanded[kLzssMaxFileSize];
  const int size = (int)content.size();
  int length = EncodeLzss(content.data(), size, stream);
  memset(stream + length, 0, (size_t)(kLzssMaxStreamSize - length));
  ExpandLzss(stream, size, expanded, g_lzssWindow);
  if (length < 0 || memcmp(expanded, content.data(), (size_t)size) != 0) {
    state.SkipWithError("the stream does not expand back to the content");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(EncodeLzss(content.data(), size, stream));
  state.SetBytesProcessed(state.iterations() * size);
  state.counters["stream_bytes"] = length;
}

void BM_EncodeVector(benchmark::State& state, const Vector& vector) {
  const std::string path = zelvrin_test::SharedDir() + "/vectors/okumura/expected/" + vector.name;
  Bytes content;
  if (!zelvrin_test::ReadWholeFile(path, &content) || content.empty()) {
    state.SkipWithError(("cannot read " + path + " (set ZELVRIN_SHARED_DIR)").c_str());
    return;
  }
  RunEncoder(state, content);
  state.counters["independent_bytes"] = vector.theirs;
}

enum class Content { kText, kBinary, kZeros, kRandom, kPadded, kRuns, kTable };

void BM_EncodeLzss(benchmark::State& state, Content kind) {
  const size_t size = kLzssMaxFileSize;
  switch (kind) {
    case Content::kText:
      return RunEncoder(state, zelvrin_bench::EnglishText(size));
    case Content::kBinary:
      return RunEncoder(state, zelvrin_bench::ProgramBytes(size));
    case Content::kZeros:
      return RunEncoder(state, zelvrin_bench::Zeros(size));
    case Content::kRandom:
      return RunEncoder(state, zelvrin_test::PseudoRandom(size, 1));
    case Content::kPadded:
      return RunEncoder(state, zelvrin_bench::PaddedRecords(size));
    case Content::kRuns:
      return RunEncoder(state, zelvrin_bench::LongRuns(size, 1));
    case Content::kTable:
      return RunEncoder(state, zelvrin_bench::FixedWidthTable(size, 1));
  }
}

const bool kRegistered = [] {
  for (const Vector& v : kVectors)
    benchmark::RegisterBenchmark((std::string("BM_EncodeVector/") + v.name).c_str(),
                                 [&v](benchmark::State& state) { BM_EncodeVector(state, v); });
  return true;
}();

}  // namespace

BENCHMARK_CAPTURE(BM_EncodeLzss, text, Content::kText);
BENCHMARK_CAPTURE(BM_EncodeLzss, binary, Content::kBinary);
BENCHMARK_CAPTURE(BM_EncodeLzss, zeros, Content::kZeros);
BENCHMARK_CAPTURE(BM_EncodeLzss, random, Content::kRandom);
BENCHMARK_CAPTURE(BM_EncodeLzss, padded_records, Content::kPadded);
BENCHMARK_CAPTURE(BM_EncodeLzss, long_runs, Content::kRuns);
BENCHMARK_CAPTURE(BM_EncodeLzss, fixed_width_table, Content::kTable);
