// The audio engine and the public game header in one translation unit. The
// engine names its callback pointer types as the header names the function
// types behind them; the engine's own names are changed while its headers
// are read, so both can be seen (a pointer to the header's function type is
// the engine's pointer type, and table slots still type-check against the
// engine's functions).
#ifndef QV_API_C_CAPI_AUDIO_H
#define QV_API_C_CAPI_AUDIO_H

#define sndCallbackProc qv_engine_sndCallbackProc
#define AudioSourceFunction qv_engine_AudioSourceFunction
#include "audio/audio.h"
#undef sndCallbackProc
#undef AudioSourceFunction

#include "capi_types.h"

#endif
