// ExpandLzss against a decoder of the same format written the plain way, on
// 65,535-byte outputs of four kinds of content: into memory, and into a
// buffered stream on the null device, against the plain getc/putc decoder;
// and into memory over the many different files of a game disk.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "bench/bench_data.h"
#include "lzss/lzss.h"
#include "tests/support/lzss_encoder.h"
#include "tests/support/lzss_stream.h"
#include "tests/support/plain_lzss.h"
#include "tests/support/test_content.h"

namespace {

using zelvrin_bench::Bytes;

const int kOutputSize = 65535;  // the largest fileSize

enum class Content { kText, kBinary, kZeros, kRandom };

Bytes ContentOf(Content kind) {
  switch (kind) {
    case Content::kText:
      return zelvrin_bench::EnglishText(kOutputSize);
    case Content::kBinary:
      return zelvrin_bench::ProgramBytes(kOutputSize);
    case Content::kZeros:
      return zelvrin_bench::Zeros(kOutputSize);
    case Content::kRandom:
      break;
  }
  return zelvrin_test::PseudoRandom(kOutputSize, 1);
}

// The encoded stream, padded to the decoder's reading bound as the tool's
// file buffer is.
const Bytes& StreamOf(Content kind) {
  static std::map<Content, Bytes> streams;
  auto it = streams.find(kind);
  if (it != streams.end()) return it->second;
  Bytes stream = zelvrin_test::EncodeLzss(ContentOf(kind));
  stream.resize((size_t)LzssReadBound(kOutputSize), 0);
  return streams[kind] = stream;
}

// The files of a game disk, as the benchmark image holds them: 768 files of
// 1 to 8 KiB, mostly near the small end, every fourth a picture and the rest
// English text, each from its own place. Over their 1.7 MB of tokens no
// branch predictor learns the stream by heart, as it may one 64 KiB stream
// expanded over and over: this is the speed a whole image sees.
struct GameFiles {
  std::vector<Bytes> streams;  // each padded to its reading bound
  std::vector<Bytes> contents;
  size_t bytes = 0;
};

const GameFiles& GameFilesOnce() {
  static GameFiles files;
  if (!files.streams.empty()) return files;
  zelvrin_bench::Random rng(7);
  for (int i = 0; i < 768; ++i) {
    const size_t size = 1024 + (size_t)(7168 * rng.Unit() * rng.Unit() * rng.Unit());
    Bytes content = i % 4 == 0 ? zelvrin_bench::PictureBytes(size, rng.Next())
                               : zelvrin_bench::EnglishText(size, rng.Below(1 << 20));
    Bytes stream = zelvrin_test::EncodeLzss(content);
    stream.resize((size_t)LzssReadBound((int)size), 0);
    files.streams.push_back(stream);
    files.contents.push_back(content);
    files.bytes += size;
  }
  return files;
}

// The format decoded the straightforward way: one getc per stream byte, one
// putc per output byte, the test support's plain decoder with the window as
// its only state.
void PlainExpand(FILE* in, int fileSize, FILE* out) {
  static uint8_t window[kLzssWindowSize];
  zelvrin_test::PlainExpand(
      window, fileSize, [in]() { return (unsigned)getc(in); }, [out](uint8_t c) { putc(c, out); });
}

// What a decoder wrote to a temporary file, for checking it before timing it.
template <typename Decode>
bool DecodesTo(const Bytes& expected, Decode decode) {
  FILE* f = tmpfile();
  if (!f) return false;
  decode(f);
  Bytes got(expected.size() + 1);
  rewind(f);
  size_t n = fread(got.data(), 1, got.size(), f);
  fclose(f);
  return n == expected.size() && memcmp(got.data(), expected.data(), n) == 0;
}

// Into memory, as the tool expands a file before writing it with one call.
void BM_ExpandLzss(benchmark::State& state, Content kind) {
  const Bytes& stream = StreamOf(kind);
  static uint8_t out[kOutputSize];
  ExpandLzss(stream.data(), kOutputSize, out, g_lzssWindow);
  if (memcmp(out, ContentOf(kind).data(), kOutputSize) != 0) {
    state.SkipWithError("ExpandLzss does not give back the content");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(ExpandLzss(stream.data(), kOutputSize, out, g_lzssWindow));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kOutputSize);
}

// One game disk's files, one after the other, into memory.
void BM_ExpandLzssGameFiles(benchmark::State& state) {
  const GameFiles& files = GameFilesOnce();
  static uint8_t out[kOutputSize];
  for (size_t i = 0; i < files.streams.size(); ++i) {
    const int size = (int)files.contents[i].size();
    ExpandLzss(files.streams[i].data(), size, out, g_lzssWindow);
    if (memcmp(out, files.contents[i].data(), (size_t)size) != 0) {
      state.SkipWithError("ExpandLzss does not give back a file");
      return;
    }
  }
  for (auto _ : state) {
    for (size_t i = 0; i < files.streams.size(); ++i)
      benchmark::DoNotOptimize(
          ExpandLzss(files.streams[i].data(), (int)files.contents[i].size(), out, g_lzssWindow));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * (int64_t)files.bytes);
}

// Into a buffered stream on the null device.
void BM_ExpandLzssToStream(benchmark::State& state, Content kind) {
  const Bytes& stream = StreamOf(kind);
  if (!DecodesTo(ContentOf(kind),
                 [&](FILE* f) { ExpandLzss(stream.data(), kOutputSize, f, g_lzssWindow); })) {
    state.SkipWithError("ExpandLzss does not give back the content");
    return;
  }
  FILE* out = fopen(zelvrin_bench::kNullDevice, "wb");
  for (auto _ : state)
    benchmark::DoNotOptimize(ExpandLzss(stream.data(), kOutputSize, out, g_lzssWindow));
  fclose(out);
  state.SetBytesProcessed(state.iterations() * kOutputSize);
}

// The stream in a temporary file, for the plain decoder's getc; null after
// marking the benchmark skipped when it cannot be written.
FILE* StreamFile(const Bytes& stream, benchmark::State& state) {
  FILE* in = tmpfile();
  if (!in || fwrite(stream.data(), 1, stream.size(), in) != stream.size()) {
    state.SkipWithError("cannot write the stream to a temporary file");
    if (in) fclose(in);
    return nullptr;
  }
  return in;
}

void BM_PlainGetcPutc(benchmark::State& state, Content kind) {
  const Bytes& stream = StreamOf(kind);
  FILE* in = StreamFile(stream, state);
  if (!in) return;
  if (!DecodesTo(ContentOf(kind), [&](FILE* f) {
        rewind(in);
        PlainExpand(in, kOutputSize, f);
      })) {
    state.SkipWithError("the plain decoder does not give back the content");
    fclose(in);
    return;
  }
  FILE* out = fopen(zelvrin_bench::kNullDevice, "wb");
  for (auto _ : state) {
    rewind(in);
    PlainExpand(in, kOutputSize, out);
  }
  fclose(out);
  fclose(in);
  state.SetBytesProcessed(state.iterations() * kOutputSize);
}

// Both decoders on the same stream, back to back in every iteration, so that
// whatever else the machine is doing falls on both alike. Reports the median
// of the per-iteration ratios as times_faster; the time shown is the pair's.
void BM_ExpandLzssOverPlain(benchmark::State& state, Content kind) {
  using Clock = std::chrono::steady_clock;
  const Bytes& stream = StreamOf(kind);
  FILE* in = StreamFile(stream, state);
  if (!in) return;
  FILE* out = fopen(zelvrin_bench::kNullDevice, "wb");
  static uint8_t expanded[kOutputSize];
  std::vector<double> ratios;
  for (auto _ : state) {
    Clock::time_point t0 = Clock::now();
    rewind(in);
    PlainExpand(in, kOutputSize, out);
    Clock::time_point t1 = Clock::now();
    benchmark::DoNotOptimize(ExpandLzss(stream.data(), kOutputSize, expanded, g_lzssWindow));
    benchmark::ClobberMemory();
    Clock::time_point t2 = Clock::now();
    ratios.push_back(std::chrono::duration<double>(t1 - t0).count() /
                     std::chrono::duration<double>(t2 - t1).count());
  }
  fclose(out);
  fclose(in);
  if (ratios.empty()) return;
  std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
  state.counters["times_faster"] = ratios[ratios.size() / 2];
}

}  // namespace

BENCHMARK_CAPTURE(BM_ExpandLzss, text, Content::kText);
BENCHMARK_CAPTURE(BM_ExpandLzssToStream, text, Content::kText);
BENCHMARK_CAPTURE(BM_PlainGetcPutc, text, Content::kText);
BENCHMARK_CAPTURE(BM_ExpandLzss, binary, Content::kBinary);
BENCHMARK_CAPTURE(BM_ExpandLzssToStream, binary, Content::kBinary);
BENCHMARK_CAPTURE(BM_PlainGetcPutc, binary, Content::kBinary);
BENCHMARK_CAPTURE(BM_ExpandLzss, zeros, Content::kZeros);
BENCHMARK_CAPTURE(BM_ExpandLzssToStream, zeros, Content::kZeros);
BENCHMARK_CAPTURE(BM_PlainGetcPutc, zeros, Content::kZeros);
BENCHMARK_CAPTURE(BM_ExpandLzss, random, Content::kRandom);
BENCHMARK_CAPTURE(BM_ExpandLzssToStream, random, Content::kRandom);
BENCHMARK_CAPTURE(BM_PlainGetcPutc, random, Content::kRandom);
BENCHMARK(BM_ExpandLzssGameFiles);
BENCHMARK_CAPTURE(BM_ExpandLzssOverPlain, text, Content::kText);
BENCHMARK_CAPTURE(BM_ExpandLzssOverPlain, binary, Content::kBinary);
BENCHMARK_CAPTURE(BM_ExpandLzssOverPlain, zeros, Content::kZeros);
BENCHMARK_CAPTURE(BM_ExpandLzssOverPlain, random, Content::kRandom);
