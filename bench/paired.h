// Runs a subject and the baseline it is measured against alternately in
// one benchmark, so both see the same machine load, and reports the median
// time of each and their ratio (subject / baseline) as counters.
#ifndef QV_BENCH_PAIRED_H
#define QV_BENCH_PAIRED_H

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace qvbench {

inline double median(std::vector<double> v)
{
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// Each benchmark iteration times `batch` calls of the subject and `batch`
// calls of the baseline, in alternating order. Before each batch its
// untimed setup runs: for a subject and a baseline that share one state and
// differ in a setting switched between them.
template <class SubjectSetup, class Subject, class BaselineSetup, class Baseline>
void runPairedWithSetup(benchmark::State& state, SubjectSetup&& subjectSetup, Subject&& subject,
                        BaselineSetup&& baselineSetup, Baseline&& baseline, int batch = 8)
{
    using Clock = std::chrono::steady_clock;
    std::vector<double> subjectNs, baselineNs;
    bool subjectFirst = true;
    auto timeBatch = [batch](auto& setup, auto& f) {
        setup();
        auto t0 = Clock::now();
        for (int i = 0; i < batch; ++i) {
            f();
            benchmark::ClobberMemory();
        }
        return std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / batch;
    };
    for (auto _ : state) {
        if (subjectFirst) {
            subjectNs.push_back(timeBatch(subjectSetup, subject));
            baselineNs.push_back(timeBatch(baselineSetup, baseline));
        } else {
            baselineNs.push_back(timeBatch(baselineSetup, baseline));
            subjectNs.push_back(timeBatch(subjectSetup, subject));
        }
        subjectFirst = !subjectFirst;
    }
    double s = median(subjectNs), b = median(baselineNs);
    state.counters["subject_ns"] = s;
    state.counters["baseline_ns"] = b;
    state.counters["ratio"] = b > 0 ? s / b : 0.0;
}

template <class Subject, class Baseline>
void runPaired(benchmark::State& state, Subject&& subject, Baseline&& baseline, int batch = 8)
{
    auto none = [] {};
    runPairedWithSetup(state, none, subject, none, baseline, batch);
}

}  // namespace qvbench

#endif
