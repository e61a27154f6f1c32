// Standard MIDI file loader. Every read goes through a small buffered
// reader that stops at the file's end and at the end of the chunk being
// read: a read past either is short, sets the error flag, yields 0 and ends
// the load with a failure (the tracks built so far stay).
#include "audio/midi.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "base/filesys.h"
#include "base/mem.h"
#include "platform/platform.h"

namespace {

// The registered-parameter selection (controllers 101 and 100) carries over
// from one file to the next, as the device does.
int rpnMSB = 0;
// One selection serves every channel and track. Both halves start at 0, which is the bend range,
// so controllers 6 and 38 change that range even in a file that never selects a parameter.
int rpnLSB = 0;

// Buffered view of the file. The file's own position is kept at bufferStart + bufferLength, and
// pos only moves forward; readByte and skip both rely on this to know where the next sd_read
// lands.
struct Reader {
    SDFileHandle* file;
    uint64_t pos;    // next byte of the file
    uint64_t size;   // the file's size
    uint64_t limit;  // reads stop here (the chunk's end, or the file's)
    uint64_t bufferStart;
    uint32_t bufferLength;
    // Sticky: once set, reads yield 0 and skips do nothing, so callers may chain several reads and
    // test it once.
    bool error;
    uint8_t buffer[512];
};

uint8_t readByte(Reader& r)
{
    if (r.error) return 0;
    if (r.pos >= r.limit || r.pos >= r.size) {
        r.error = true;
        return 0;
    }
    if (r.pos < r.bufferStart || r.pos >= r.bufferStart + r.bufferLength) {
        // The refill is bounded by the file, not by limit, so the buffer may already hold the
        // start of the next chunk. Only the test of pos above keeps a read inside the current
        // chunk.
        uint64_t left = r.size - r.pos;
        uint32_t want = left < sizeof r.buffer ? (uint32_t)left : (uint32_t)sizeof r.buffer;
        int got = sd_read(r.file, r.buffer, want);
        if (got <= 0) {
            r.error = true;
            return 0;
        }
        r.bufferStart = r.pos;
        r.bufferLength = (uint32_t)got;
    }
    return r.buffer[r.pos++ - r.bufferStart];
}

void skip(Reader& r, uint64_t count)
{
    if (r.error || count == 0) return;
    const uint64_t end = r.limit < r.size ? r.limit : r.size;
    // Compared by subtraction, so a huge count cannot wrap the sum. A skip that fails moves
    // nothing.
    if (count > end - r.pos) {
        r.error = true;
        return;
    }
    const uint64_t target = r.pos + count;
    const uint64_t buffered = r.bufferStart + r.bufferLength;
    if (r.pos >= r.bufferStart && target <= buffered) {
        r.pos = target;
        return;
    }
    // Past the buffer: move the file to the target and forget the buffer.
    uint64_t from = r.pos >= r.bufferStart && r.pos < buffered ? buffered : r.pos;
    // With pos inside the buffer the file already stands at the buffer's end, so only the bytes
    // beyond it are passed. For example, pos 100, a buffer ending at 512 and a count of 1000 leave
    // 1100 - 512 = 588.
    uint64_t gap = target - from;
    while (gap > 0) {
        // Pieces of at most 0x40000000 bytes keep the count within an int, which the comparison
        // with sd_read's result needs.
        uint32_t piece = gap > 0x40000000u ? 0x40000000u : (uint32_t)gap;
        if (sd_read(r.file, nullptr, piece) != (int)piece) {
            r.error = true;
            return;
        }
        gap -= piece;
    }
    r.pos = target;
    r.bufferStart = target;
    r.bufferLength = 0;
}

uint32_t readU16(Reader& r)
{
    uint32_t hi = readByte(r);
    uint32_t lo = readByte(r);
    return r.error ? 0 : (hi << 8) | lo;
}

uint32_t readU32(Reader& r)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | readByte(r);
    return r.error ? 0 : v;
}

// A variable-length quantity of up to four bytes; a fifth continuation
// byte is an error.
uint32_t readVLQFrom(Reader& r, uint8_t b)
{
    // Seven bits per byte, highest first: 0x81 0x48 gives (1 << 7) | 0x48 = 200. Four bytes reach
    // at most 0x0FFFFFFF. The first byte comes from the caller, as a system exclusive event has
    // already read it.
    uint32_t v = 0;
    for (int i = 0;; ++i) {
        v = (v << 7) | (b & 0x7F);
        // A failed read yields 0, which looks like a last byte, so the error flag decides whether
        // the value counts.
        if ((b & 0x80) == 0) return r.error ? 0 : v;
        if (i == 3) break;
        b = readByte(r);
    }
    r.error = true;
    return 0;
}

uint32_t readVLQ(Reader& r) { return readVLQFrom(r, readByte(r)); }

bool readTag(Reader& r, char tag[4])
{
    for (int i = 0; i < 4; ++i) tag[i] = (char)readByte(r);
    return !r.error;
}

// Closes the most recent entry of the note, or adds a release for it.
void noteOff(SequenceTrack* t, uint32_t tick, float note)
{
    // Searched from the newest entry back, so a repeated pitch pairs with its latest start.
    for (int i = t->noteCount - 1; i >= 0; --i) {
        SequenceNote& n = t->notes[i];
        if (n.note != note) continue;
        n.length = tick >= n.step ? tick - n.step : 0;
        // A track length marked stale keeps its mark; otherwise the length grows to take in the
        // note's end.
        if (t->length != QV_TRACK_LENGTH_STALE && tick > t->length) t->length = tick;
        --t->openNotes;
        return;
    }
    SequenceTrack_addNoteEvent(t, tick, 0, note, 0.0f);
    --t->openNotes;
}

void setBendRange(SequenceTrack* t, float range)
{
    // Kept on the track as well, because the next data entry replaces only the whole or the
    // fractional part of it, and a track may have no instrument yet.
    t->pitchBendRange = range;
    if (t->instrument != nullptr) SynthInstrument_setPitchBendRange(t->instrument, range);
}

struct Load {
    SoundSequence* seq;
    Reader r;
    uint32_t format;
    uint32_t division;
};

void readTrackChunk(Load& ld, SequenceTrack* chunkTrack)
{
    Reader& r = ld.r;
    uint32_t tick = 0;
    uint8_t status = 0;  // running status; 0 none
    SequenceTrack* track = chunkTrack;
    while (r.pos < r.limit && !r.error) {
        // Delta times add up to an absolute tick, which starts at 0 again for each chunk.
        tick += readVLQ(r);
        uint8_t first = readByte(r);
        if (r.error) break;
        // With the high bit clear the byte is already the first data byte under the running
        // status. Either way, first holds data from here on.
        if (first & 0x80) {
            status = first;
            // System statuses carry no channel: without the limit, 0xFF would select track 15. In
            // format 1 all channels of a chunk share its one track.
            if (ld.format == 0 && status < 0xF0) track = SoundSequence_getTrackAtIndex(ld.seq, status & 0x0F);
            first = readByte(r);
            if (r.error) break;
        }
        switch (status & 0xF0) {
        case 0x90:
        case 0x80: {
            const uint8_t velocity = readByte(r);
            if (r.error) break;
            const float note = (float)first;
            // A note-on with velocity 0 counts as a release.
            if ((status & 0xF0) == 0x90 && velocity > 0) {
                if (track == nullptr) {
                    qv_nullCheckFailed("noteOn", "track");
                    break;
                }
                SequenceTrack_addNoteEvent(track, tick, 1, note, (float)velocity / 127.0f);
                // Tracks the peak number of notes sounding together.
                if (++track->openNotes > track->mostOpenNotes) track->mostOpenNotes = track->openNotes;
            } else {
                if (track == nullptr) {
                    qv_nullCheckFailed("noteOff", "track");
                    break;
                }
                noteOff(track, tick, note);
            }
            break;
        }
        case 0xA0:
            // Key pressure is not used, but its second data byte must be consumed to stay aligned
            // with the next event.
            readByte(r);
            break;
        case 0xB0: {
            const uint8_t value = readByte(r);
            if (r.error) break;
            if (first == 101) {
                rpnMSB = value;
            } else if (first == 100) {
                rpnLSB = value;
            } else if (first == 6 || first == 38) {
                // Data entry counts only for parameter 0, and never becomes a control signal.
                if (rpnMSB != 0 || rpnLSB != 0 || track == nullptr) break;
                // Controller 6 sets whole semitones and 38 hundredths, each keeping the other
                // part: from 2.0, a 6 with value 12 gives 12.0, then a 38 with value 50 gives
                // 12.5.
                const float range = track->pitchBendRange;
                const float whole = truncf(range);
                if (first == 6)
                    setBendRange(track, (float)value + (range - whole));
                else
                    setBendRange(track, whole + (float)value / 100.0f);
            } else {
                ControlSignal* s = SequenceTrack_getSignalForController(track, first, 1);
                if (s != nullptr) ControlSignal_addEvent(s, (int)(tick & 0x7FFFFFFF), 0, (float)value);
            }
            break;
        }
        case 0xC0:
        // One data byte only, and it has already been read.
        case 0xD0:
            break;
        case 0xE0: {
            const uint8_t msb = readByte(r);
            if (r.error) break;
            // The first byte is the low seven bits. The centre, msb 64 and first 0, gives 8192 and
            // so a bend of 0; msb 0 and first 0 gives -1.
            const int bend = (((int)msb << 7) | first) & 0x7FFF;
            if (track == nullptr) {
                qv_nullCheckFailed("SequenceTrack_getPitchBendSignal", "track");
                break;
            }
            ControlSignal* s = SequenceTrack_getPitchBendSignal(track);
            if (s != nullptr) ControlSignal_addEvent(s, (int)(tick & 0x7FFFFFFF), 0, (float)(bend - 8192) / 8192.0f);
            break;
        }
        case 0xF0:
            if (status == 0xFF) {
                // Meta event: type (already read), length, data.
                const uint8_t type = first;
                const uint32_t length = readVLQ(r);
                if (type == 0x51 && length >= 3) {
                    // Three bytes, highest first. 500000 microseconds with a division of 480 give
                    // 120 quarters a minute, and 120 * 480 / 60 = 960 ticks a second. Tempo events
                    // after tick 0 are read and dropped.
                    uint32_t usPerQuarter = (uint32_t)readByte(r) << 16;
                    usPerQuarter |= (uint32_t)readByte(r) << 8;
                    usPerQuarter |= readByte(r);
                    skip(r, length - 3);
                    // Neither a tempo of 0 microseconds nor a division of 0
                    // gives a tempo to divide by.
                    if (!r.error && tick == 0 && usPerQuarter > 0 && ld.division > 0)
                        SoundSequence_setTempo(ld.seq,
                                               (60000000.0f / (float)usPerQuarter) * (float)ld.division / 60.0f);
                } else {
                    skip(r, length);
                }
            } else {
                // System exclusive and the other system messages: the
                // byte read as data starts the length.
                skip(r, readVLQFrom(r, first));
            }
            // These events end running status, so a data byte that follows without a new status is
            // ignored.
            status = 0;
            break;
        default:
            // A data byte with no running status: passed over.
            break;
        }
    }
}

}  // namespace

extern "C" {

int SoundSequence_loadFromFile(SoundSequence* seq, const char* path)
{
    if (seq == nullptr) {
        qv_nullCheckFailed("SoundSequence_loadFromFile", "seq");
        return 0;
    }
    if (path == nullptr || seq->trackCount > 0) return 0;
    SDFileHandle* file = sd_open(path, kSDOpenRead);
    if (file == nullptr) return 0;

    Load ld = {};
    ld.seq = seq;
    Reader& r = ld.r;
    r.file = file;
    int size = -1;
    if (sd_seek(file, 0, SEEK_END) == 0) size = sd_tell(file);
    // The rewind matters: the zeroed reader has pos 0 and an empty buffer, which presumes the file
    // stands at its start.
    if (size < 0 || sd_seek(file, 0, SEEK_SET) != 0) {
        sd_close(file);
        return 0;
    }
    r.size = (uint64_t)size;
    r.limit = r.size;

    char tag[4];
    if (!readTag(r, tag) || memcmp(tag, "MThd", 4) != 0) {
        sd_close(file);
        return 0;
    }
    const uint32_t headerLength = readU32(r);
    if (r.error || headerLength < 6) {
        sd_close(file);
        return 0;
    }
    ld.format = readU16(r);
    const uint32_t announced = readU16(r);
    ld.division = readU16(r);
    if (ld.format == 0) {
        SoundSequence_setTrackAtIndex(seq, nullptr, 15);
        for (int i = 0; i < 16; ++i) {
            SequenceTrack* t = static_cast<SequenceTrack*>(qv_calloc(1, sizeof(SequenceTrack)));
            if (t == nullptr) {
                qv_nullCheckFailed("SequenceTrack_init", "track");
                // The other channels still get their tracks.
                continue;
            }
            SequenceTrack_init(t);
            SoundSequence_setTrackAtIndex(seq, t, i);
            SequenceTrack_release(t);  // the sequence keeps it
        }
    }
    // A header longer than the six bytes used is accepted and its rest passed over.
    skip(r, headerLength - 6);

    uint32_t trackChunks = 0;
    bool failed = false;
    while (!r.error && r.pos < r.size) {
        // The previous track chunk narrowed the limit to its own end; unless it is widened again,
        // the next tag could not be read.
        r.limit = r.size;
        // Stray bytes after the last chunk, too few for a tag and length, set the error flag and
        // so fail the load.
        if (!readTag(r, tag)) break;
        const uint32_t length = readU32(r);
        if (r.error) break;
        if (memcmp(tag, "MTrk", 4) != 0) {
            skip(r, length);
            continue;
        }
        SequenceTrack* chunkTrack = nullptr;
        if (ld.format == 1) {
            // More track chunks than announced fail the load; fewer are accepted. Only format 1
            // counts them.
            if (++trackChunks > announced) {
                failed = true;
                break;
            }
            chunkTrack = SoundSequence_addTrack(seq);
        }
        // Tested after the track is added, so an empty chunk still takes its place in the track
        // order.
        if (length == 0) continue;
        // A length running past the file's end is caught by the reader, which also stops at size.
        r.limit = r.pos + length;
        readTrackChunk(ld, chunkTrack);
        if (!r.error && r.pos < r.limit) skip(r, r.limit - r.pos);
    }
    sd_close(file);
    return r.error || failed ? 0 : 1;
}

}
