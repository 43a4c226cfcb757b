// The benchmark programs' entry point: Google Benchmark's own run, except that a benchmark that
// reports an error (SkipWithError: what it measures was not there) fails the program, so a run
// that measured nothing is never taken for a pass.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <unistd.h>
#include <memory>
#include <string>
#include <vector>

namespace {

// Passes every run to the reporter the flags ask for and keeps the names of those that errored.
template <class Reporter>
class ErrorKeepingReporter : public Reporter {
public:
    using Reporter::Reporter;
    using Run = benchmark::BenchmarkReporter::Run;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.error_occurred) failed.push_back(run.benchmark_name() + ": " + run.error_message);
        Reporter::ReportRuns(runs);
    }
    std::vector<std::string> failed;
};

template <class Reporter, class... Options>
int runAll(Options... options) {
    ErrorKeepingReporter<Reporter> reporter(options...);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    for (const std::string& failure : reporter.failed) std::fprintf(stderr, "benchmark failed: %s\n", failure.c_str());
    return reporter.failed.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // The display flags, read before Initialize takes them out of argv: the format, colour (on a
    // terminal unless turned off) and counters as a table.
    std::string format = "console";
    bool colour = ::isatty(STDOUT_FILENO) != 0;
    bool tabular = false;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (flag.starts_with("--benchmark_format=")) format = flag.substr(19);
        if (flag.starts_with("--benchmark_color="))
            colour = flag.substr(18) == "true" || flag.substr(18) == "yes" || (colour && flag.substr(18) == "auto");
        if (flag == "--benchmark_counters_tabular" || flag == "--benchmark_counters_tabular=true") tabular = true;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (format == "json") return runAll<benchmark::JSONReporter>();
    // still the library's own CSV output, deprecated there
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    if (format == "csv") return runAll<benchmark::CSVReporter>();
#pragma GCC diagnostic pop
    int options = benchmark::ConsoleReporter::OO_None;
    if (colour) options |= benchmark::ConsoleReporter::OO_Color;
    if (tabular) options |= benchmark::ConsoleReporter::OO_Tabular;
    return runAll<benchmark::ConsoleReporter>(static_cast<benchmark::ConsoleReporter::OutputOptions>(options));
}
