// Writes the MP3 fixtures of the file player's tests from generated tones,
// encoded with libmp3lame (constant bit rate, no info frame):
//   tone-<mono|stereo>-<rate>.mp3  for 44100, 22050 and 11025 Hz
//   tagged.mp3      an ID3v2 tag, then a mono 44.1 kHz tone
//   ratechange.mp3  a stereo tone at 44.1 kHz, then one at 22.05 kHz
//   tiny.mp3        a few frames at 8 kHz (fuzz seed)
//   info-<mono|stereo>-<rate>.mp3  with the encoder's Info frame (frame
//                   count, delay and padding) for 44100, 22050 and 11025 Hz
//   free-<mono|stereo>-44100.mp3   free-format bit rate
// Usage: mp3fixtures <folder>
#include <lame/lame.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

Bytes encode(int rate, int channels, int kbps, double seconds, double hz, bool infoFrame = false,
             bool freeFormat = false)
{
    lame_global_flags* gf = lame_init();
    lame_set_in_samplerate(gf, rate);
    lame_set_out_samplerate(gf, rate);
    lame_set_num_channels(gf, channels);
    lame_set_mode(gf, channels == 1 ? MONO : JOINT_STEREO);
    lame_set_VBR(gf, vbr_off);
    lame_set_brate(gf, kbps);
    lame_set_bWriteVbrTag(gf, infoFrame ? 1 : 0);
    if (freeFormat) lame_set_free_format(gf, 1);
    lame_set_quality(gf, 5);
    if (lame_init_params(gf) < 0) {
        lame_close(gf);
        return {};
    }
    const int frames = static_cast<int>(seconds * rate);
    std::vector<short> left(static_cast<size_t>(frames)), right(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i) {
        double t = static_cast<double>(i) / rate;
        left[static_cast<size_t>(i)] = static_cast<short>(9000.0 * std::sin(2.0 * M_PI * hz * t));
        right[static_cast<size_t>(i)] = static_cast<short>(7000.0 * std::sin(2.0 * M_PI * hz * 1.5 * t));
    }
    Bytes out(static_cast<size_t>(1.25 * frames + 7200) * 2);
    int n = lame_encode_buffer(gf, left.data(), channels == 2 ? right.data() : left.data(), frames, out.data(),
                               static_cast<int>(out.size()));
    if (n < 0) n = 0;
    int m = lame_encode_flush(gf, out.data() + n, static_cast<int>(out.size()) - n);
    if (m > 0) n += m;
    out.resize(static_cast<size_t>(n));
    if (infoFrame) {
        // The first frame was kept for the tag; it is known after the flush.
        unsigned char tag[2880];
        size_t t = lame_get_lametag_frame(gf, tag, sizeof tag);
        if (t == 0 || t > out.size()) out.clear();
        else std::copy(tag, tag + t, out.begin());
    }
    lame_close(gf);
    return out;
}

bool write(const std::string& path, const Bytes& bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

// An ID3v2.3 tag with one text frame and padding, of the given body size.
Bytes id3Tag(int body)
{
    Bytes t = {'I', 'D', '3', 3, 0, 0};
    t.push_back(static_cast<unsigned char>((body >> 21) & 0x7F));
    t.push_back(static_cast<unsigned char>((body >> 14) & 0x7F));
    t.push_back(static_cast<unsigned char>((body >> 7) & 0x7F));
    t.push_back(static_cast<unsigned char>(body & 0x7F));
    const std::string title = "Test tone";
    Bytes frame = {'T', 'I', 'T', '2', 0, 0, 0, static_cast<unsigned char>(title.size() + 1), 0, 0, 0};
    frame.insert(frame.end(), title.begin(), title.end());
    t.insert(t.end(), frame.begin(), frame.end());
    // Padding that holds what looks like a frame header, so a search that
    // does not skip the tag finds it.
    while (static_cast<int>(t.size()) < 10 + body) t.push_back(0);
    t[40] = 0xFF;
    t[41] = 0xFB;
    t[42] = 0x90;
    return t;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: mp3fixtures <folder>\n");
        return 2;
    }
    const std::string dir = argv[1];
    struct Tone {
        int rate, kbps;
    };
    const Tone tones[] = {{44100, 128}, {22050, 64}, {11025, 32}};
    for (const Tone& t : tones) {
        for (int channels = 1; channels <= 2; ++channels) {
            Bytes b = encode(t.rate, channels, t.kbps, 0.6, 440.0);
            std::string name = dir + "/tone-" + (channels == 1 ? "mono" : "stereo") + "-" + std::to_string(t.rate) + ".mp3";
            if (b.empty() || !write(name, b)) return 1;
        }
    }
    Bytes tagged = id3Tag(300);
    Bytes tone = encode(44100, 1, 128, 0.3, 440.0);
    tagged.insert(tagged.end(), tone.begin(), tone.end());
    if (tone.empty() || !write(dir + "/tagged.mp3", tagged)) return 1;

    Bytes change = encode(44100, 2, 128, 0.3, 440.0);
    Bytes second = encode(22050, 2, 64, 0.3, 330.0);
    change.insert(change.end(), second.begin(), second.end());
    if (second.empty() || !write(dir + "/ratechange.mp3", change)) return 1;

    for (const Tone& t : tones) {
        for (int channels = 1; channels <= 2; ++channels) {
            Bytes b = encode(t.rate, channels, t.kbps, 0.77, 440.0, true);
            std::string name =
                dir + "/info-" + (channels == 1 ? "mono" : "stereo") + "-" + std::to_string(t.rate) + ".mp3";
            if (b.empty() || !write(name, b)) return 1;
        }
    }
    for (int channels = 1; channels <= 2; ++channels) {
        Bytes b = encode(44100, channels, 200, 0.6, 440.0, false, true);
        std::string name = dir + std::string("/free-") + (channels == 1 ? "mono" : "stereo") + "-44100.mp3";
        if (b.empty() || !write(name, b)) return 1;
    }

    Bytes tiny = encode(8000, 1, 8, 0.4, 300.0);
    if (tiny.empty() || !write(dir + "/tiny.mp3", tiny)) return 1;
    return 0;
}
