// The peer side of the library benchmark: what `klingmark-cli show --json -r` learns about
// every .mp3 file below the given folders (tag fields, picture count, audio properties),
// read through TagLib. Prints a one-line summary so the work cannot be optimised away.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <taglib/attachedpictureframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tag.h>

#include "walk.h"

int main(int argc, char** argv) {
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) bench::CollectMp3Files(argv[i], files);
    unsigned long long textBytes = 0, seconds = 0, pictures = 0, bitrates = 0;
    for (const auto& path : files) {
        TagLib::MPEG::File f(path.c_str(), true, TagLib::AudioProperties::Average);
        if (!f.isValid()) continue;
        if (TagLib::Tag* t = f.tag()) {
            textBytes += t->title().size() + t->artist().size() + t->album().size() + t->genre().size() +
                         t->comment().size() + t->track() + t->year();
        }
        if (TagLib::ID3v2::Tag* v2 = f.ID3v2Tag()) {
            const auto& map = v2->frameListMap();
            auto it = map.find("APIC");
            if (it != map.end()) pictures += it->second.size();
        }
        if (auto* p = f.audioProperties()) {
            seconds += p->lengthInSeconds();
            bitrates += p->bitrate() + p->sampleRate() + p->channels();
        }
    }
    std::printf("taglib: %zu files, %llu s, %llu pictures, checksum %llu\n", files.size(), seconds, pictures,
                textBytes + bitrates);
    return 0;
}
