/* What the probe's sound callbacks share with the tests: each record is the
 * userdata of one game generator, signal, effect or callback source, and
 * counts what the runtime asked of it. */
#ifndef QV_TESTS_API_C_PROBE_SOUND_H
#define QV_TESTS_API_C_PROBE_SOUND_H

#include <stdint.h>

#include "quorvane/quorvane.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ProbeGenerator {
    int32_t value;  /* every sample the render writes */
    int result;     /* what the render answers; PROBE_ALL answers its count */
    int renders;
    int lastCount;  /* the count of the last render */
    int hadRight;   /* the last render got a right buffer */
    int deallocs;
    int copies;
    struct ProbeGenerator* copyTarget; /* the copy-userdata answer */
} ProbeGenerator;

#define PROBE_ALL (-1000)
#define PROBE_NO_CHANGE (-1000)

typedef struct ProbeSignal {
    float value;
    int changeFrame; /* written to the frame count unless PROBE_NO_CHANGE */
    float before;
    int steps;
    int offMain;     /* steps that ran off the thread of the init event */
    int deallocs;
    int noteOns;
    float lastNote;
    int noteOffs;
} ProbeSignal;

typedef struct ProbeEffect {
    int32_t add;     /* added to every left sample */
    int calls;
    int offMain;
} ProbeEffect;

/* Builds on the runtime's table with the probe's callbacks. */
typedef void ProbeSetGenerator(const QVApi* api, QVSynth* synth, ProbeGenerator* gen, int deprecated, int stereo);
typedef SynthSignal* ProbeNewSignal(const QVApi* api, ProbeSignal* signal);
typedef SoundEffect* ProbeNewEffect(const QVApi* api, ProbeEffect* effect);
typedef SoundSource* ProbeAddCallbackSource(const QVApi* api, ProbeEffect* counts, int16_t value);
/* Finish callbacks: the last userdata seen and how many ran. */
typedef void ProbeSetFinish(const QVApi* api, FilePlayer* fileplayer, SamplePlayer* sampleplayer, void* userdata);
typedef void* ProbeFinishSeen(int* calls);
typedef int ProbeSetMic(const QVApi* api, int source);

#ifdef __cplusplus
}
#endif

#endif
