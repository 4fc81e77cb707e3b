// Runs the benchmarks and then sets each against its baseline: ExpandLzss
// against the plain getc/putc decoder on the same stream, ReadSectors against
// one fread of the disk, EncodeLzss's streams against the independent
// encoder's.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#ifdef _WIN32
#include <io.h>
// The Windows C runtime names these with a leading underscore; the macros let main's terminal
// check use the POSIX names on both platforms.
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

namespace {

// Keeps each benchmark's rate and counters, the median when there are
// repetitions.
class RateReporter : public benchmark::ConsoleReporter {
 public:
  explicit RateReporter(OutputOptions options) : ConsoleReporter(options) {}

  // Records counters by "run name:counter" key, such as "BM_ExpandLzss/text:bytes_per_second",
  // then hands the runs to ConsoleReporter so the usual table still prints. Of the aggregate runs,
  // only the median is kept; mean and deviation rows are ignored.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // A skipped benchmark leaves no entry, so Get returns 0 for it and the summary leaves out
      // its line.
      if (run.error_occurred) continue;
      for (const char* counter :
           {"bytes_per_second", "times_faster", "stream_bytes", "independent_bytes"}) {
        auto it = run.counters.find(counter);
        if (it == run.counters.end()) continue;
        std::string name = run.run_name.str() + ":" + counter;
        if (run.run_type == Run::RT_Aggregate) {
          if (run.aggregate_name == "median") medians_[name] = it->second.value;
        } else {
          singles_[name] = it->second.value;
        }
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // The counter of benchmark `name`, or 0 when it did not run.
  double Get(const std::string& name, const char* counter) const {
    std::string key = name + ":" + counter;
    // A median wins over the single-run value whenever repetitions produced one, whichever was
    // reported first.
    auto it = medians_.find(key);
    if (it != medians_.end()) return it->second;
    it = singles_.find(key);
    return it == singles_.end() ? 0 : it->second;
  }

 private:
  std::map<std::string, double> medians_;
  std::map<std::string, double> singles_;
};

// Prints name's rate divided by the baseline's, e.g. 2,000 MB/s over 500 MB/s gives 4.00x. Nothing
// is printed when either rate is 0, meaning it did not run or was filtered out.
void PrintRatio(const RateReporter& rates, const std::string& name, const std::string& baseline,
                const char* target) {
  double a = rates.Get(name, "bytes_per_second"), b = rates.Get(baseline, "bytes_per_second");
  if (a > 0 && b > 0)
    printf("%-26s %6.2fx %-24s (%s)\n", name.c_str(), a / b, baseline.c_str(), target);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Stops with status 1 on an unknown flag, before any benchmark runs.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Colours only on a terminal, so that saved output stays plain text.
  RateReporter reporter(isatty(fileno(stdout)) ? benchmark::ConsoleReporter::OO_ColorTabular
                                               : benchmark::ConsoleReporter::OO_Tabular);
  // The reporter has to be passed here to collect the counters; every Get below depends on this
  // run having finished.
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  fflush(stdout);
  printf("\nDecoders, output MB/s: into memory, into a stream, plain getc/putc\n");
  for (const char* kind : {"text", "binary", "zeros", "random"}) {
    double memory = reporter.Get(std::string("BM_ExpandLzss/") + kind, "bytes_per_second");
    double stream = reporter.Get(std::string("BM_ExpandLzssToStream/") + kind, "bytes_per_second");
    double plain = reporter.Get(std::string("BM_PlainGetcPutc/") + kind, "bytes_per_second");
    // Only the in-memory rate gates the row; a missing stream or plain rate prints as 0.
    if (memory > 0)
      printf("%-8s %8.0f %8.0f %8.0f%s\n", kind, memory / 1e6, stream / 1e6, plain / 1e6,
             std::string(kind) == "text" ? "   (target: 2500 into memory)" : "");
  }
  printf("\nOutput rate against the baseline, same run:\n");
  for (const char* kind : {"text", "binary", "zeros", "random"})
    PrintRatio(reporter, std::string("BM_ExpandLzss/") + kind,
               std::string("BM_PlainGetcPutc/") + kind, "");
  PrintRatio(reporter, "BM_ReadSectors", "BM_FreadDisk", "one fread is the floor");
  printf("\nExpandLzss against the plain decoder, back to back in each iteration:\n");
  for (const char* kind : {"text", "binary", "zeros", "random"}) {
    double paired = reporter.Get(std::string("BM_ExpandLzssOverPlain/") + kind, "times_faster");
    if (paired > 0) printf("%-26s %6.2fx\n", kind, paired);
  }
  printf(
      "\nEncodeLzss against the independent encoder (vectors/okumura): stream bytes, ours and\n"
      "theirs, and our speed (target: at least 10 MB/s)\n");
  for (int i = 0; i < 10; ++i) {
    std::string name = "BM_EncodeVector/A00" + std::to_string(i);
    double ours = reporter.Get(name, "stream_bytes"),
           theirs = reporter.Get(name, "independent_bytes");
    double rate = reporter.Get(name, "bytes_per_second");
    // Adding 16 to the name skips the 16 characters of "BM_EncodeVector/", leaving "A000" to
    // "A009". The percentage is relative to the independent encoder: 1,100 bytes against 1,000
    // gives +10.00%.
    if (ours > 0 && theirs > 0)
      printf("%-8s %7.0f %7.0f  %+6.2f%%  %8.1f MB/s\n", name.c_str() + 16, ours, theirs,
             100.0 * (ours - theirs) / theirs, rate / 1e6);
  }
  return 0;
}
