// Whole-interpreter benchmarks: each script of bench/lua/ run as a separate
// process by qvlua and by the system's reference Lua 5.4 interpreter, the
// CPU time (user and system) of the whole run: on a shared machine the wall
// time also counts the spells the process waited for a processor. The two
// take turns, seven runs each, so that a busy spell of the machine (caches,
// clock) falls on both alike. After the runs a table gives the
// median times and qvlua's time as a multiple of the reference's.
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

// Runs the program on the script with its output thrown away; its CPU time
// in seconds, or a negative value when it did not exit with status 0.
double runOnce(const std::string& program, const std::string& script)
{
    const bool reference = program == referencePath();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    if (reference)
        for (const char* arg : REFERENCE_PRELUDE) argv.push_back(const_cast<char*>(arg));
    argv.push_back(const_cast<char*>(script.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid) return -1;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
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

const int ROUNDS = 7;

// The console output, plus every run's time kept for the closing ratio
// table of medians.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                times_[run.run_name.str()].push_back(run.GetAdjustedRealTime());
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

private:
    double lookup(const char* prefix, const char* name) const
    {
        // Run names carry the repetition and manual-time suffixes.
        std::string start = std::string(prefix) + name + "/";
        for (const auto& [key, list] : times_)
            if (key.compare(0, start.size(), start) == 0) {
                std::vector<double> sorted = list;
                std::sort(sorted.begin(), sorted.end());
                return sorted[sorted.size() / 2];
            }
        return -1;
    }

    std::map<std::string, std::vector<double>> times_;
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
    benchmark::Shutdown();
    return 0;
}
