// Feeds arbitrary bytes to the scoreboard answer decoders: the board list,
// a board's score list and the answer to posted scores.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "net/webservice/scores.h"

// Copies the input into a terminated string and hands it to three parsers in turn, freeing
// whatever each returns. A parser may refuse text with null, and optional strings in a result may
// be null too. Calling strlen on the others reads them up to their terminators, and sink carries
// the lengths into the return value. A parsed score list must leave ownIndex at -1.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    size_t sink = 0;
    if (QVVESKBoardList* boards = qv_vesk_parseBoardList(text.c_str())) {
        for (uint32_t i = 0; i < boards->count; ++i) {
            if (boards->boards[i].boardID != nullptr) sink += strlen(boards->boards[i].boardID);
            if (boards->boards[i].name != nullptr) sink += strlen(boards->boards[i].name);
        }
        qv_freeBoardList(boards);
    }
    if (QVVESKScoresList* scores = qv_vesk_parseScoresList(text.c_str())) {
        for (uint32_t i = 0; i < scores->count; ++i)
            if (scores->scores[i].player != nullptr) sink += strlen(scores->scores[i].player);
        if (scores->ownIndex != -1) abort();
        qv_freeQVVESKScoresList(scores);
    }
    if (QVVESKScore* score = qv_vesk_parsePostedScore(text.c_str())) {
        if (score->player != nullptr) sink += strlen(score->player);
        qv_freeQVVESKScore(score);
    }
    return sink == SIZE_MAX ? 1 : 0;
}
