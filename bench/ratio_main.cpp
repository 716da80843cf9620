// Runs the benchmarks, then prints for every "name" that has a "name_baseline" the ratio of their
// times: the figure to watch, since both were measured on this machine in this run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

namespace {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration) {
                // "name/iterations:5" and the like pair by the name alone.
                const std::string name = run.benchmark_name();
                times_[name.substr(0, name.find('/'))] = run.GetAdjustedRealTime();
            }
        }
    }
    void print_ratios() const {
        for (const auto& [name, time] : times_) {
            const auto baseline = times_.find(name + "_baseline");
            if (baseline != times_.end() && baseline->second > 0) {
                std::printf("ratio %s: %.2f x baseline\n", name.c_str(), time / baseline->second);
            }
        }
    }

private:
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratios();
    benchmark::Shutdown();
    return 0;
}
