// The game-list sync's merge of 10,000 records (250 pages of 40, decoded
// from memory) into a library on a temporary disk, with its file writes and
// the missed-games pass, once into an empty library and once into one that
// lists them all; each against the runtime's JSON reader parsing the same
// 250 texts in the same run (the "ratio" counter). Targets: under 2 s each,
// at most 100 times the parse.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/json/json.h"
#include "base/mem.h"
#include "base/runloop.h"
#include "net/gamelibrary/gamelibrary.h"
#include "net/gamelibrary/gamelist_sync.h"
#include "net/random.h"
#include "paired.h"
#include "platform_double.h"
#include "temp_dir.h"

namespace {

const std::vector<std::string>& pages()
{
    static const std::vector<std::string> texts = [] {
        std::vector<std::string> out;
        for (int p = 0; p < 250; p++) {
            std::string t = "{\"count\":10000,\"results\":[";
            for (int i = 0; i < 40; i++) {
                int n = p * 40 + i;
                t += std::string(i > 0 ? "," : "") + "{\"name\":\"Game " + std::to_string(n) +
                     "\",\"bundle_id\":\"com.bench.g" + std::to_string(n) +
                     "\",\"description\":\"A game.\",\"studio\":\"Bench Studio\",\"url\":\"https://dl.example/g" +
                     std::to_string(n) +
                     ".zip\",\"build_number_string\":\"12\",\"version\":\"1.2\",\"filesize\":123456,"
                     "\"unzipped_filesize\":234567,\"is_beta\":false,\"has_newer_build\":false}";
            }
            out.push_back(t + "]}");
        }
        return out;
    }();
    return texts;
}

void runFrames(bool* done)
{
    while (!*done) callRunloopCallbacks();
}

void loadLibrary()
{
    static bool done;
    done = false;
    qv_loadGameList(nullptr, [](int) { done = true; });
    runFrames(&done);
}

// Every page decoded and merged, then the missed-games pass.
void syncPages()
{
    for (const std::string& text : pages()) {
        QVVESKGameList* list = qv_parseVESKGameListJSON(text.c_str());
        qv_gamelist_mergePage(list, kGameFolderPurchased, kQVGameGroupTypePurchased, 1);
        qv_freeGameListData(list);
        qv_free(list);
    }
    static bool done;
    done = false;
    qv_gamelist_startMissedGamesPass([](int) { done = true; });
    runFrames(&done);
}

void parsePages()
{
    long values = 0;
    for (const std::string& text : pages()) {
        json_decoder d{};
        d.userdata = &values;
        d.didDecodeTableValue = [](json_decoder* dd, const char*, json_value) { (*static_cast<long*>(dd->userdata))++; };
        json_decodeString(&d, text.c_str(), nullptr);
    }
    benchmark::DoNotOptimize(values);
}

struct Disk {
    qvtest::TempDir folder;
    Disk() { qvtest::useDiskFolder(folder.path()); }
    void empty()
    {
        qv_resetGameList();
        qv_clearRunloopCallbacks();
        std::filesystem::remove_all(folder.path() + "/System");
        qv_random_seed(7);
        loadLibrary();
    }
};

void BM_SyncAllNew(benchmark::State& state)
{
    Disk disk;
    qvbench::runPairedWithSetup(state, [&] { disk.empty(); }, syncPages, [] {}, parsePages, 1);
    qv_resetGameList();
}
BENCHMARK(BM_SyncAllNew)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SyncAllListed(benchmark::State& state)
{
    Disk disk;
    disk.empty();
    syncPages();
    qvbench::runPairedWithSetup(state, [] {}, syncPages, [] {}, parsePages, 1);
    qv_resetGameList();
}
BENCHMARK(BM_SyncAllListed)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
