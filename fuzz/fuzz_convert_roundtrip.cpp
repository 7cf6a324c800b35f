// Read a tag, convert it to ID3v2.3 and to 2.4, with and without drop, write it into a memory
// stream and read it again. Besides not crashing:
// - a refused conversion names frames and leaves the tag as it was;
// - every frame is accounted for: it became frames of the result (each frame of the result
//   comes from exactly one), was merged into a TDRC or TDOR, or was left out and named;
// - no two text frames of different origin share a place in the result (one text frame of
//   an identifier, one TXXX of a description): nothing was merged silently;
// - the written tag reads back in the target version with the same frames.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ID3v2Tag.h"
#include "TagConvert.h"

using namespace klingmark;

namespace {

[[noreturn]] void Fail(const char* what, const std::string& detail = "") {
    fprintf(stderr, "convert round trip: %s %s\n", what, detail.c_str());
    abort();
}

// The description of a TXXX frame's content as text (the standard's layout: encoding byte,
// description, terminator), or "" without a terminator.
std::string Description(const TBuffer& d) {
    if (d.empty()) return "";
    const int e = EncodingFromByte(d[0]);
    std::u16string s;
    if (e == 1 || e == 2) {
        size_t i = 1;
        while (i + 1 < d.size() && (d[i] != 0 || d[i + 1] != 0)) i += 2;
        if (i + 1 >= d.size()) return "";
        bool bigEndian = e == 2;
        size_t k = 1;
        if (e == 1 && i >= 3) {
            bigEndian = d[1] == 0xFE && d[2] == 0xFF;
            k = 3;
        } else if (e == 1) {
            k = i;  // too short for a byte order mark: empty
        }
        for (; k + 1 <= i; k += 2) s.push_back(bigEndian ? char16_t(d[k] << 8 | d[k + 1]) : char16_t(d[k + 1] << 8 | d[k]));
        return "=" + Utf16ToUtf8(s);
    }
    size_t i = 1;
    while (i < d.size() && d[i] != 0) ++i;
    if (i >= d.size()) return "";
    s = e == 3 ? Utf8ToUtf16(d.data() + 1, i - 1) : Decode8Bit(d.data() + 1, i - 1);
    return "=" + Utf16ToUtf8(s);
}

bool IsUserText(const TID3v2Frame& f) { return f.IDString == "TXXX" || f.IDString == "TXX"; }

// Where a frame stands: its identifier, for a TXXX frame with its description.
std::string Place(const TID3v2Frame& f) { return IsUserText(f) ? "TXXX" + Description(f.Data) : f.IDString; }

struct TSnapshot {
    uint8_t Version;
    std::vector<std::pair<std::string, TBuffer>> Frames;
};

TSnapshot Snapshot(const TID3v2Tag& tag) {
    TSnapshot s{tag.Version, {}};
    for (const auto& f : tag.Frames) s.Frames.emplace_back(f->IDString, f->Data);
    return s;
}

bool Same(const TSnapshot& a, const TSnapshot& b) { return a.Version == b.Version && a.Frames == b.Frames; }

// How many top-level frames a report lists (frames inside chapter frames are named after
// them), and their identifiers.
size_t ListedFrames(const TConvertReport& report, std::set<std::string>& ids) {
    size_t n = 0;
    for (const auto* list : {&report.Unconvertible, &report.Clashing}) {
        for (const auto& entry : *list) {
            if (entry.rfind("CHAP/", 0) == 0 || entry.rfind("CTOC/", 0) == 0) continue;
            size_t count = 1;
            if (entry.empty()) Fail("empty entry");
            if (entry.back() != ')') {
                const size_t at = entry.rfind(" ×");
                if (at == std::string::npos) Fail("entry without reason", entry);
                count = std::strtoul(entry.c_str() + at + 3, nullptr, 10);
            }
            n += count;
            ids.insert(entry.substr(0, entry.find_first_of(" :")));
        }
    }
    return n;
}

void CheckConversion(const std::vector<uint8_t>& file, uint8_t target, bool drop) {
    TMemoryStream stream(file);
    TID3v2Tag tag;
    tag.ReadFromStream(stream);
    const TSnapshot before = Snapshot(tag);
    std::vector<TFrameFate> fates;
    const TConvertReport report = ConvertTag(tag, target, drop, &fates);
    if (before.Version == target) {
        if (!report.Ok || !Same(before, Snapshot(tag))) Fail("a tag of the target version was changed");
        return;
    }
    if (!report.Ok) {
        if (drop) Fail("refused although drop was given");
        if (report.Unconvertible.empty() && report.Clashing.empty()) Fail("refused without naming a frame");
        if (!Same(before, Snapshot(tag))) Fail("a refused conversion changed the tag");
        return;
    }
    if (tag.Version != target) Fail("not in the target version");
    if (!drop && (!report.Unconvertible.empty() || !report.Clashing.empty())) Fail("frames listed without drop");

    // Every frame accounted for.
    if (fates.size() != before.Frames.size()) Fail("fates for another number of frames");
    std::vector<int> madeFrom(tag.Frames.size(), -1);
    std::set<std::string> listed;
    const size_t listedCount = ListedFrames(report, listed);
    size_t leftOut = 0;
    for (size_t i = 0; i < fates.size(); ++i) {
        const TFrameFate& fate = fates[i];
        const std::string& id = before.Frames[i].first;
        if (fate.LeftOut) {
            ++leftOut;
            if (!drop) Fail("left out without drop", id);
            if (!listed.count(id)) Fail("left out without being named", id);
            continue;
        }
        if (fate.MergedInto >= 0) {
            if (fate.Count != 0 || static_cast<size_t>(fate.MergedInto) >= tag.Frames.size()) Fail("bad merge", id);
            const std::string& into = tag.Frames[static_cast<size_t>(fate.MergedInto)]->IDString;
            if (target != 4 || (into != "TDRC" && into != "TDOR")) Fail("merged into", id + " into " + into);
            continue;
        }
        if (fate.Count == 0 || fate.First + fate.Count > tag.Frames.size()) Fail("frame lost", id);
        for (size_t k = fate.First; k < fate.First + fate.Count; ++k) {
            if (madeFrom[k] != -1) Fail("a frame made from two frames");
            madeFrom[k] = static_cast<int>(i);
        }
    }
    if (leftOut != listedCount) Fail("left out frames and named frames differ in number");
    for (int from : madeFrom)
        if (from < 0) Fail("a frame made from nothing");

    // No text frame merged into another's place.
    TMemoryStream original(file);
    TID3v2Tag source;
    source.ReadFromStream(original);
    std::map<std::string, std::set<std::string>> origins;
    for (size_t k = 0; k < tag.Frames.size(); ++k) {
        const TID3v2Frame& made = *tag.Frames[k];
        if (made.IDString.empty() || made.IDString[0] != 'T') continue;
        origins[Place(made)].insert(Place(*source.Frames[static_cast<size_t>(madeFrom[k])]));
    }
    for (const auto& [place, from] : origins)
        if (from.size() > 1) Fail("frames of several origins in one place", place);

    // Written and read back.
    if (tag.Frames.empty()) return;  // a tag is written with at least a title
    const TSnapshot converted = Snapshot(tag);
    TMemoryStream written(file);
    if (tag.WriteToStream(written) != TAGERR_NONE) return;  // too large for the size field
    TID3v2Tag again;
    if (again.ReadFromStream(written) != TAGERR_NONE) Fail("the converted tag does not read back");
    if (!Same(converted, Snapshot(again))) Fail("the converted tag reads back as other frames");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> file(data, data + size);
    TMemoryStream stream(file);
    TID3v2Tag tag;
    // Like the command line, only tags that were read completely are converted.
    if (tag.ReadFromStream(stream) != TAGERR_NONE || tag.UnreadData || tag.Frames.empty()) return 0;
    for (uint8_t target : {3, 4})
        for (bool drop : {false, true}) CheckConversion(file, target, drop);
    return 0;
}
