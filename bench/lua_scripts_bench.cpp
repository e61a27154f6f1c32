// Whole-interpreter benchmarks: each script of bench/lua/ run as a separate
// process by qvlua and by the system's reference Lua 5.4 interpreter, the
// CPU time (user and system) of the whole run: on a shared machine the wall
// time also counts the spells the process waited for a processor. The two
// take turns, seven runs each, so that a busy spell of the machine (caches,
// clock) falls on both alike. After the runs a table gives the
// median times and qvlua's time as a multiple of the reference's.
//
// live_heap.lua runs apart from that table, once with a thousand live
// objects and once with a million, both making the same three million
// short-lived tables: a second table gives each interpreter's time for both
// sizes, how much the larger live heap multiplies it (the collector's cost
// should grow no faster for qvlua than for the reference), and the peak
// resident memory of each at a million live objects. A last row gives both
// interpreters' times for scattered_heap.lua: full collections of a million
// live tables, half of them instances of a class, referenced in shuffled
// order.
//
// The reference interpreter is the one found when the build was configured;
// QV_REFERENCE_LUA in the environment overrides it. Without one the reference
// runs are skipped and no ratio is printed.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace {

const char* const SCRIPTS[] = {"fib",           "binary_trees",    "nbody",         "spectral_norm",
                               "fannkuch",      "string_building", "table_sort",    "method_dispatch",
                               "closures",      "string_format",   "coroutines",    "interpreter",
                               "tree_walk",     "format_rep",      "constraint_solver", "graph_scc",
                               "sieve"};

// QV_QVLUA in the environment runs another build of qvlua (an older one, to
// compare before and after).
std::string qvluaPath()
{
    const char* env = getenv("QV_QVLUA");
    if (env != nullptr && env[0] != '\0') return env;
    return QV_QVLUA_PATH;
}

std::string referencePath()
{
    const char* env = getenv("QV_REFERENCE_LUA");
    if (env != nullptr && env[0] != '\0') return env;
    return QV_REFERENCE_LUA;
}

// The reference's stand-alone program switches its collector to generational
// mode at start; games and qvlua collect incrementally, so the reference is
// set back to incremental mode to compare like with like.
const char* const REFERENCE_PRELUDE[] = {"-e", "collectgarbage('incremental')"};

// The live object counts live_heap.lua runs with.
const char* const LIVE_SIZES[] = {"1000", "1000000"};

struct RunResult {
    double seconds;  // CPU time (user and system), negative on failure
    long maxrssKiB;  // peak resident set of the child
};

// Runs the program on the script (with its arguments) with its output thrown
// away; its CPU time in seconds, or a negative value when it did not exit
// with status 0 (the script checks its own result), and its peak memory.
RunResult runWith(const std::string& program, const std::string& script, const std::vector<std::string>& args)
{
    const bool reference = program == referencePath();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    if (reference)
        for (const char* arg : REFERENCE_PRELUDE) argv.push_back(const_cast<char*>(arg));
    argv.push_back(const_cast<char*>(script.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return {-1, 0};
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid) return {-1, 0};
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {-1, 0};
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
    return {seconds(usage.ru_utime) + seconds(usage.ru_stime), usage.ru_maxrss};
}

double runOnce(const std::string& program, const std::string& script)
{
    return runWith(program, script, {}).seconds;
}

void runScript(benchmark::State& state, std::string program, std::string script)
{
    if (program.empty()) {
        state.SkipWithError("no reference interpreter (set QV_REFERENCE_LUA)");
        return;
    }
    for (auto _ : state) {
        double seconds = runOnce(program, script);
        if (seconds < 0) {
            state.SkipWithError(("running " + program + " " + script + " failed").c_str());
            break;
        }
        state.SetIterationTime(seconds);
    }
}

// live_heap.lua with a live object count; the peak memory of each run goes
// to the "maxrss_KiB" counter.
void runLiveHeap(benchmark::State& state, std::string program, std::string script, std::string live)
{
    if (program.empty()) {
        state.SkipWithError("no reference interpreter (set QV_REFERENCE_LUA)");
        return;
    }
    for (auto _ : state) {
        RunResult result = runWith(program, script, {live});
        if (result.seconds < 0) {
            state.SkipWithError(("running " + program + " " + script + " " + live + " failed").c_str());
            break;
        }
        state.SetIterationTime(result.seconds);
        state.counters["maxrss_KiB"] = double(result.maxrssKiB);
    }
}

const int ROUNDS = 7;

// The console output, plus every run's time kept for the closing ratio
// table of medians.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                times_[run.run_name.str()].push_back(run.GetAdjustedRealTime());
                auto rss = run.counters.find("maxrss_KiB");
                if (rss != run.counters.end()) rss_[run.run_name.str()].push_back(rss->second.value);
            }
        ConsoleReporter::ReportRuns(runs);
    }

    void printRatios() const
    {
        printf("\n%-16s %12s %12s %8s\n", "script", "qvlua (ms)", "lua5.4 (ms)", "ratio");
        for (const char* name : SCRIPTS) {
            double ours = lookup("qvlua/", name);
            double theirs = lookup("reference/", name);
            if (ours < 0 || theirs <= 0) {
                printf("%-16s %12s %12s %8s\n", name, ours < 0 ? "-" : "ok", theirs <= 0 ? "-" : "ok", "-");
                continue;
            }
            printf("%-16s %12.1f %12.1f %7.3fx%s\n", name, ours, theirs, ours / theirs,
                   ours / theirs > 0.8 ? "  (above the 0.8x target)" : "");
        }
    }

    // Times for both live sizes, the growth from the smaller to the larger
    // for each interpreter, and the peak memory at the larger.
    void printLiveHeap() const
    {
        const std::string small = std::string("live_heap/") + LIVE_SIZES[0];
        const std::string large = std::string("live_heap/") + LIVE_SIZES[1];
        double ours[2] = {lookup("qvlua/", small.c_str()), lookup("qvlua/", large.c_str())};
        double theirs[2] = {lookup("reference/", small.c_str()), lookup("reference/", large.c_str())};
        double ourRss = lookup("qvlua/", large.c_str(), rss_);
        double theirRss = lookup("reference/", large.c_str(), rss_);
        printf("\nlive_heap.lua, 3 M short-lived tables beside N live ones (median CPU ms)\n");
        printf("%-8s %12s %12s %8s\n", "", "N = 1 k", "N = 1 M", "growth");
        auto row = [](const char* who, const double* t) {
            if (t[0] <= 0 || t[1] <= 0) {
                printf("%-8s %12s %12s %8s\n", who, "-", "-", "-");
                return;
            }
            printf("%-8s %12.1f %12.1f %7.2fx\n", who, t[0], t[1], t[1] / t[0]);
        };
        row("qvlua", ours);
        row("lua5.4", theirs);
        if (ours[0] > 0 && theirs[0] > 0 && ours[1] > 0 && theirs[1] > 0) {
            double growth = (ours[1] / ours[0]) / (theirs[1] / theirs[0]);
            printf("growth of qvlua over lua5.4's: %.2fx%s\n", growth, growth > 1.0 ? "  (above the 1.0x target)" : "");
        }
        if (ourRss > 0 && theirRss > 0)
            printf("peak memory at N = 1 M: qvlua %.0f KiB, lua5.4 %.0f KiB, %.3fx%s\n", ourRss, theirRss,
                   ourRss / theirRss, ourRss / theirRss > 1.05 ? "  (above the 1.05x target)" : "");
        const std::string scattered = std::string("scattered_heap/") + LIVE_SIZES[1];
        double ourScattered = lookup("qvlua/", scattered.c_str());
        double theirScattered = lookup("reference/", scattered.c_str());
        if (ourScattered > 0 && theirScattered > 0)
            printf("scattered_heap.lua, 1 M live, 5 full collections: qvlua %.1f ms, lua5.4 %.1f ms, %.3fx\n",
                   ourScattered, theirScattered, ourScattered / theirScattered);
    }

private:
    using RunLists = std::map<std::string, std::vector<double>>;

    double lookup(const char* prefix, const char* name) const { return lookup(prefix, name, times_); }

    static double lookup(const char* prefix, const char* name, const RunLists& table)
    {
        // Run names carry the repetition and manual-time suffixes.
        std::string start = std::string(prefix) + name + "/";
        for (const auto& [key, list] : table)
            if (key.compare(0, start.size(), start) == 0) {
                std::vector<double> sorted = list;
                std::sort(sorted.begin(), sorted.end());
                return sorted[sorted.size() / 2];
            }
        return -1;
    }

    RunLists times_;
    RunLists rss_;
};

void registerAll()
{
    std::string reference = referencePath();
    for (const char* name : SCRIPTS) {
        std::string script = std::string(QV_LUA_BENCH_DIR) + "/" + name + ".lua";
        for (int round = 0; round < ROUNDS; round++)
            for (int which = 0; which < 2; which++) {
                std::string program = which == 0 ? qvluaPath() : reference;
                std::string label = std::string(which == 0 ? "qvlua/" : "reference/") + name;
                benchmark::RegisterBenchmark(label.c_str(), runScript, program, script)
                    ->UseManualTime()
                    ->Iterations(1)
                    ->Unit(benchmark::kMillisecond);
            }
    }
    std::string liveHeap = std::string(QV_LUA_BENCH_DIR) + "/live_heap.lua";
    std::string scatteredHeap = std::string(QV_LUA_BENCH_DIR) + "/scattered_heap.lua";
    auto registerHeap = [&](const std::string& script, const char* name, const char* live) {
        for (int which = 0; which < 2; which++) {
            std::string program = which == 0 ? qvluaPath() : reference;
            std::string label = std::string(which == 0 ? "qvlua/" : "reference/") + name + "/" + live;
            benchmark::RegisterBenchmark(label.c_str(), runLiveHeap, program, script, std::string(live))
                ->UseManualTime()
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond);
        }
    };
    for (int round = 0; round < ROUNDS; round++) {
        for (const char* live : LIVE_SIZES) registerHeap(liveHeap, "live_heap", live);
        registerHeap(scatteredHeap, "scattered_heap", LIVE_SIZES[1]);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    registerAll();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    reporter.printLiveHeap();
    benchmark::Shutdown();
    return 0;
}
