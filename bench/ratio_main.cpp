// Runs the benchmarks, then prints for every "name" that has a "name_baseline" the ratio of their
// times, and of each counter both report: the figures to watch, since both were measured on this
// machine in this run.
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
                const std::string key = name.substr(0, name.find('/'));
                times_[key] = run.GetAdjustedRealTime();
                for (const auto& [counter, value] : run.counters) {
                    counters_[key][counter] = value.value;
                }
            }
        }
    }
    void print_ratios() const {
        for (const auto& [name, time] : times_) {
            const auto baseline = times_.find(name + "_baseline");
            if (baseline != times_.end() && baseline->second > 0) {
                std::printf("ratio %s: %.2f x baseline\n", name.c_str(), time / baseline->second);
            }
            const auto own = counters_.find(name);
            const auto base = counters_.find(name + "_baseline");
            if (own == counters_.end() || base == counters_.end()) {
                continue;
            }
            for (const auto& [counter, value] : own->second) {
                const auto other = base->second.find(counter);
                if (other != base->second.end() && other->second > 0) {
                    std::printf("ratio %s %s: %.2f x baseline\n", name.c_str(), counter.c_str(),
                                value / other->second);
                }
            }
        }
    }

private:
    std::map<std::string, double> times_;
    std::map<std::string, std::map<std::string, double>> counters_;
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
