// A small standard MIDI file writer for test fixtures and fuzz seeds: a
// header chunk, and track chunks built event by event (raw bytes, so
// running status and broken events can be written too).
#ifndef QV_TESTS_AUDIO_SMF_WRITER_H
#define QV_TESTS_AUDIO_SMF_WRITER_H

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace smf {

using Bytes = std::vector<uint8_t>;

// Builds MIDI files in memory from the inside out: the number writers append to a byte vector,
// Track gathers delta times and events through them, and file wraps each track's bytes in a chunk
// behind the header. Nothing is validated, and a track gets its end event only if the caller adds
// it. A variable-length number is cut into 7-bit groups, low group first, then written in reverse
// with the top bit set on all but the last: 200 becomes 0x81 0x48, and 0 still yields one byte.
inline void vlq(Bytes& b, uint32_t v)
{
    // Five groups of 7 bits are enough for 32 bits.
    uint8_t groups[5];
    int n = 0;
    do {
        groups[n++] = static_cast<uint8_t>(v & 0x7F);
        v >>= 7;
    } while (v != 0);
    while (n > 1) b.push_back(static_cast<uint8_t>(groups[--n] | 0x80));
    b.push_back(groups[0]);
}

// High byte first, as MIDI files require; bits above the low 16 are dropped.
inline void u16(Bytes& b, uint32_t v)
{
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}

inline void u32(Bytes& b, uint32_t v)
{
    u16(b, v >> 16);
    u16(b, v & 0xFFFF);
}

// The methods append to data and return the track, so calls can be chained in playing order.
struct Track {
    Bytes data;
    // A delta time and the event's bytes as given (status byte or not).
    Track& event(uint32_t delta, std::initializer_list<uint8_t> bytes)
    {
        vlq(data, delta);
        data.insert(data.end(), bytes);
        return *this;
    }
    Track& noteOn(uint32_t delta, int channel, int note, int velocity)
    {
        return event(delta, {static_cast<uint8_t>(0x90 | channel), static_cast<uint8_t>(note),
                             static_cast<uint8_t>(velocity)});
    }
    // The channel is ORed in unmasked and must be 0 to 15: 16 would turn 0x80 into 0x90, a
    // note-on.
    Track& noteOff(uint32_t delta, int channel, int note)
    {
        return event(delta, {static_cast<uint8_t>(0x80 | channel), static_cast<uint8_t>(note), 64});
    }
    Track& controller(uint32_t delta, int channel, int number, int value)
    {
        return event(delta, {static_cast<uint8_t>(0xB0 | channel), static_cast<uint8_t>(number),
                             static_cast<uint8_t>(value)});
    }
    // The value is 0 to 16383 and goes out low 7 bits first, unlike the file's other numbers: the
    // centre 8192 becomes 0x00 0x40.
    Track& pitchBend(uint32_t delta, int channel, int value)
    {
        return event(delta, {static_cast<uint8_t>(0xE0 | channel), static_cast<uint8_t>(value & 0x7F),
                             static_cast<uint8_t>((value >> 7) & 0x7F)});
    }
    Track& meta(uint32_t delta, uint8_t type, const Bytes& payload)
    {
        vlq(data, delta);
        data.push_back(0xFF);
        data.push_back(type);
        vlq(data, static_cast<uint32_t>(payload.size()));
        data.insert(data.end(), payload.begin(), payload.end());
        return *this;
    }
    Track& text(uint32_t delta, const std::string& s) { return meta(delta, 0x01, Bytes(s.begin(), s.end())); }
    // The tempo takes exactly three bytes: 500000 becomes 0x07 0xA1 0x20.
    Track& tempo(uint32_t delta, uint32_t microsPerQuarter)
    {
        return meta(delta, 0x51,
                    {static_cast<uint8_t>(microsPerQuarter >> 16), static_cast<uint8_t>(microsPerQuarter >> 8),
                     static_cast<uint8_t>(microsPerQuarter)});
    }
    // The length counts the payload but not the 0xF0, and a closing 0xF7 must be part of the
    // payload.
    Track& sysex(uint32_t delta, const Bytes& payload)
    {
        vlq(data, delta);
        data.push_back(0xF0);
        vlq(data, static_cast<uint32_t>(payload.size()));
        data.insert(data.end(), payload.begin(), payload.end());
        return *this;
    }
    Track& end(uint32_t delta = 0) { return meta(delta, 0x2F, {}); }
};

// The tag needs at least four characters, and the length covers the body only, not these eight
// leading bytes.
inline Bytes chunk(const char* tag, const Bytes& body)
{
    Bytes b(tag, tag + 4);
    u32(b, static_cast<uint32_t>(body.size()));
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

inline Bytes header(int format, int tracks, int division)
{
    Bytes body;
    u16(body, static_cast<uint32_t>(format));
    u16(body, static_cast<uint32_t>(tracks));
    u16(body, static_cast<uint32_t>(division));
    return chunk("MThd", body);
}

// A whole file: the header announces one track per chunk.
inline Bytes file(int format, int division, const std::vector<Track>& tracks)
{
    Bytes b = header(format, static_cast<int>(tracks.size()), division);
    for (const Track& t : tracks) {
        Bytes c = chunk("MTrk", t.data);
        b.insert(b.end(), c.begin(), c.end());
    }
    return b;
}

}  // namespace smf

#endif
