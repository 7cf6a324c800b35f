// Converting a tag between ID3v2 versions.
//
// The frame table gives most identifiers for every version; what it cannot say is done here:
// the version-2.3 date frames (TYER, TDAT, TIME) against the version-2.4 time stamp TDRC,
// TORY against TDOR, the version-2.4 text frames that version 2.3 lacks (kept in TXXX frames
// described by their identifier, and taken out of them again on the way back), the image
// format of a version-2.2 picture, the text encodings UTF-16BE and UTF-8 that version 2.3
// lacks, and the frame flags whose bits moved between 2.3 and 2.4.
//
// A conversion looks at the frames before it changes any: it plans what each frame becomes
// and where it lands in the target version, and refuses (unless told to drop) when a frame
// has no counterpart or when two frames of different origin would land in one place, where
// they would merge into one (a TMOO that becomes TXXX:TMOO beside the user's own TXXX:TMOO).
// Only then are the frames rewritten, in place: a tag of millions of frames is converted in
// little more memory than it was read in.
#include "TagConvert.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace klingmark {

namespace {

// ---- text inside frame contents ----

bool IsUtf16(int encoding) { return encoding == 1 || encoding == 2; }

// Index of the terminator of the string that starts at from, npos when it runs to the end.
size_t FindTerminator(const TBuffer& d, size_t from, int encoding) {
    if (IsUtf16(encoding)) {
        for (size_t i = from; i + 1 < d.size(); i += 2)
            if (d[i] == 0 && d[i + 1] == 0) return i;
        return std::string::npos;
    }
    for (size_t i = from; i < d.size(); ++i)
        if (d[i] == 0) return i;
    return std::string::npos;
}

size_t TerminatorLength(int encoding) { return IsUtf16(encoding) ? 2 : 1; }

// The code units of d[from, to) in the encoding, untrimmed.
std::u16string DecodeUnits(const TBuffer& d, size_t from, size_t to, int encoding) {
    to = std::min(to, d.size());
    if (from >= to) return {};
    std::u16string s;
    switch (encoding) {
    case 1: {
        const bool bigEndian = to - from >= 2 && d[from] == 0xFE && d[from + 1] == 0xFF;
        for (size_t i = from + 2; i + 1 < to; i += 2)
            s.push_back(bigEndian ? char16_t(d[i] << 8 | d[i + 1]) : char16_t(d[i + 1] << 8 | d[i]));
        return s;
    }
    case 2:
        for (size_t i = from; i + 1 < to; i += 2) s.push_back(char16_t(d[i] << 8 | d[i + 1]));
        return s;
    case 3:
        return Utf8ToUtf16(d.data() + from, to - from);
    default:
        return Decode8Bit(d.data() + from, to - from);
    }
}

void AppendUtf16WithBom(TBuffer& out, const std::u16string& s) {
    out.push_back(0xFF);
    out.push_back(0xFE);
    for (char16_t u : s) {
        out.push_back(static_cast<uint8_t>(u & 0xFF));
        out.push_back(static_cast<uint8_t>(u >> 8));
    }
}

bool IsAscii(const std::u16string& s) {
    return std::all_of(s.begin(), s.end(), [](char16_t u) { return u < 0x80; });
}

// A text frame's content holding text: 8-bit when it is ASCII and unicode is not asked for,
// else UTF-16 with byte order mark.
TBuffer TextContent(const std::u16string& text, bool unicode) {
    TBuffer d;
    if (!unicode && IsAscii(text)) {
        d.push_back(0);
        for (char16_t u : text) d.push_back(static_cast<uint8_t>(u));
    } else {
        d.push_back(1);
        AppendUtf16WithBom(d, text);
    }
    return d;
}

// ---- content layouts, for re-encoding the strings of a frame ----

enum TPart : uint8_t {
    P_Latin,        // 8-bit string with its 00 terminator (MIME type, price, URL)
    P_Text,         // one string in the frame's encoding with its terminator
    P_Texts,        // strings in the frame's encoding up to the end
    P_Fixed1,       // bytes carried as they are
    P_Fixed3,
    P_Fixed8,
    P_Rest,         // binary data up to the end
    P_SyncedTexts,  // SYLT: (string, terminator, 4-byte time stamp) up to the end
};

struct TLayout {
    const char* Id;
    std::vector<TPart> Parts;  // after the encoding byte
};

const std::vector<TLayout>& Layouts() {
    static const std::vector<TLayout> layouts = {
        {"TXXX", {P_Text, P_Texts}},
        {"WXXX", {P_Text, P_Rest}},
        {"COMM", {P_Fixed3, P_Text, P_Texts}},
        {"USLT", {P_Fixed3, P_Text, P_Texts}},
        {"APIC", {P_Latin, P_Fixed1, P_Text, P_Rest}},
        {"GEOB", {P_Latin, P_Text, P_Text, P_Rest}},
        {"USER", {P_Fixed3, P_Texts}},
        {"SYLT", {P_Fixed3, P_Fixed1, P_Fixed1, P_Text, P_SyncedTexts}},
        {"OWNE", {P_Latin, P_Fixed8, P_Texts}},
        {"COMR", {P_Latin, P_Fixed8, P_Latin, P_Fixed1, P_Text, P_Text, P_Latin, P_Rest}},
    };
    return layouts;
}

const TLayout* LayoutOf(const std::string& id) {
    for (const auto& l : Layouts())
        if (id == l.Id) return &l;
    // Every other frame whose identifier begins with T is a text frame (TIPL and IPLS too),
    // and so are the ones iTunes adds for grouping and movements.
    static const TLayout text{"T", {P_Texts}};
    if (!id.empty() && id[0] == 'T') return &text;
    if (id == "IPLS" || id == "GRP1" || id == "MVNM" || id == "MVIN") return &text;
    return nullptr;
}

// Rewrites content d, whose encoding byte is 2 (UTF-16BE) or 3 (UTF-8), with encoding 1.
TBuffer ReencodeAsUtf16(const TBuffer& d, const TLayout& layout) {
    const int e = EncodingFromByte(d[0]);
    TBuffer out{1};
    size_t i = 1;
    auto fixed = [&](size_t n) {
        const size_t end = std::min(d.size(), i + n);
        out.insert(out.end(), d.begin() + static_cast<std::ptrdiff_t>(std::min(i, end)),
                   d.begin() + static_cast<std::ptrdiff_t>(end));
        i = end;
    };
    auto text = [&] {
        const size_t t = FindTerminator(d, i, e);
        AppendUtf16WithBom(out, DecodeUnits(d, i, t == std::string::npos ? d.size() : t, e));
        if (t == std::string::npos) {
            i = d.size();
        } else {
            out.push_back(0);
            out.push_back(0);
            i = t + TerminatorLength(e);
        }
    };
    for (TPart part : layout.Parts) {
        switch (part) {
        case P_Latin: {
            const size_t t = FindTerminator(d, i, 0);
            fixed(t == std::string::npos ? d.size() - i : t + 1 - i);
            break;
        }
        case P_Text:
            if (i < d.size()) text();
            break;
        case P_Texts:
            while (i < d.size()) text();
            break;
        case P_Fixed1: fixed(1); break;
        case P_Fixed3: fixed(3); break;
        case P_Fixed8: fixed(8); break;
        case P_Rest: fixed(d.size() - std::min(i, d.size())); break;
        case P_SyncedTexts:
            while (i < d.size()) {
                text();
                fixed(4);
            }
            break;
        }
    }
    return out;
}

// ---- TXXX frames holding a frame of the other version ----

struct TUserText {
    std::u16string Description;
    size_t ValueStart;  // index of the value's first byte
};

std::optional<TUserText> ReadUserText(const TBuffer& d) {
    if (d.empty()) return std::nullopt;
    const int e = EncodingFromByte(d[0]);
    const size_t t = FindTerminator(d, 1, e);
    if (t == std::string::npos) return std::nullopt;
    return TUserText{DecodeUnits(d, 1, t, e), t + TerminatorLength(e)};
}

// The value of TXXX content d whose description ReadUserText gave as u, as its text.
std::u16string UserTextValue(const TBuffer& d, const TUserText& u) {
    return Trimmed(DecodeUnits(d, u.ValueStart, d.size(), EncodingFromByte(d[0])));
}

// TXXX content described by id, holding the text of content d (encoding byte, strings).
TBuffer WrapAsUserText(const std::string& id, const TBuffer& d) {
    TBuffer out;
    const uint8_t encodingByte = d.empty() ? 0 : d[0];
    const int e = EncodingFromByte(encodingByte);
    out.push_back(encodingByte);
    const std::u16string description(id.begin(), id.end());
    switch (e) {
    case 1: AppendUtf16WithBom(out, description); break;
    case 2:
        for (char16_t u : description) {
            out.push_back(0);
            out.push_back(static_cast<uint8_t>(u));
        }
        break;
    default: out.insert(out.end(), id.begin(), id.end()); break;
    }
    for (size_t k = 0; k < TerminatorLength(e); ++k) out.push_back(0);
    if (d.size() > 1) out.insert(out.end(), d.begin() + 1, d.end());
    return out;
}

// Version-2.4 text frames without a version-2.3 counterpart; the time stamps TDRC and TDOR
// travel in TXXX as well when their value does not fit the version-2.3 frames.
const char* const kOnlyIn24[] = {"TDEN", "TDRL", "TDTG", "TMCL", "TMOO", "TPRO",
                                 "TSOA", "TSOP", "TSOT", "TSST", "TDRC", "TDOR"};
// Version-2.3 text frames without a version-2.4 counterpart.
const char* const kOnlyIn23[] = {"TRDA", "TSIZ", "TDAT", "TIME"};

template <size_t N>
bool Contains(const char* const (&list)[N], const std::u16string& id) {
    return std::any_of(std::begin(list), std::end(list),
                       [&](const char* s) { return id == std::u16string(s, s + 4); });
}

// Text frames that iTunes writes into ID3v2.2 tags, and their four-letter names.
std::string ITunesFrame22(const std::string& id) {
    static const std::pair<const char*, const char*> frames[] = {
        {"TCP", "TCMP"}, {"TS2", "TSO2"}, {"TSC", "TSOC"}, {"TSA", "TSOA"}, {"TSP", "TSOP"}, {"TST", "TSOT"}};
    for (auto [v22, v23] : frames)
        if (id == v22) return v23;
    return "";
}

// ---- dates ----

bool DigitsAt(const std::u16string& s, size_t at, size_t n) {
    if (at + n > s.size()) return false;
    return std::all_of(s.begin() + static_cast<std::ptrdiff_t>(at), s.begin() + static_cast<std::ptrdiff_t>(at + n),
                       [](char16_t u) { return u >= u'0' && u <= u'9'; });
}

bool IsFourDigits(const std::u16string& s) { return s.size() == 4 && DigitsAt(s, 0, 4); }

// A version-2.4 time stamp yyyy[-MM-dd[THH:mm]] in the version-2.3 frames. Exact is false
// when something does not fit them (seconds, a month without day, other text).
struct TSplitDate {
    std::u16string Year, DayMonth, HourMinute;
    bool Exact = false;
};

TSplitDate SplitTimeStamp(const std::u16string& s) {
    TSplitDate r;
    if (!DigitsAt(s, 0, 4)) return r;
    r.Year = s.substr(0, 4);
    size_t used = 4;
    if (s.size() >= 10 && s[4] == u'-' && DigitsAt(s, 5, 2) && s[7] == u'-' && DigitsAt(s, 8, 2)) {
        r.DayMonth = s.substr(8, 2) + s.substr(5, 2);
        used = 10;
        if (s.size() >= 16 && s[10] == u'T' && DigitsAt(s, 11, 2) && s[13] == u':' && DigitsAt(s, 14, 2)) {
            r.HourMinute = s.substr(11, 2) + s.substr(14, 2);
            used = 16;
        }
    }
    r.Exact = used == s.size();
    return r;
}

std::string Narrow(const std::u16string& s) { return Utf16ToUtf8(s); }

// ---- frame headers ----

uint8_t MapBits(uint8_t value, const std::array<std::pair<uint8_t, uint8_t>, 3>& map) {
    uint8_t out = 0;
    for (auto [from, to] : map)
        if (value & from) out |= to;
    return out;
}

// Status and grouping flags between the 2.3 and 2.4 layouts. Compression, encryption,
// unsynchronisation and data length never reach here (such frames are not rewritten, and
// the others are held without them); bits the standards leave undefined are not carried.
void CopyFlags(const TID3v2Frame& from, TID3v2Frame& to) {
    if (from.Version == FV_2 || to.Version == FV_2) return;
    static const std::array<std::pair<uint8_t, uint8_t>, 3> status34 = {{{0x80, 0x40}, {0x40, 0x20}, {0x20, 0x10}}};
    static const std::array<std::pair<uint8_t, uint8_t>, 3> status43 = {{{0x40, 0x80}, {0x20, 0x40}, {0x10, 0x20}}};
    const uint8_t status = from.StatusFlags();
    if (from.Version == to.Version) {
        to.Header[8] = status;
    } else {
        to.Header[8] = MapBits(status, from.Version == FV_3 ? status34 : status43);
    }
    if (from.HasGroupID()) {
        to.Header[9] = to.Version == FV_3 ? 0x20 : 0x40;
        to.GroupID = from.GroupID;
    }
}

// A frame of the target version holding data, with the flags of the frame it was made from.
TID3v2Frame MadeFrame(const std::string& id, uint8_t target, const TID3v2Frame& source, TBuffer data,
                      bool forceUnicode) {
    TID3v2Frame frame(id, static_cast<TID3v2FrameVersions>(target));
    frame.Data = std::move(data);
    frame.ForceUnicode = forceUnicode;
    CopyFlags(source, frame);
    frame.SetDataSize(-1);
    return frame;
}

std::string VersionName(int v) { return "ID3v2." + std::to_string(v); }

bool IsChapterFrame(const TID3v2Frame& f) {
    return f.Version != FV_2 && (f.IDString == "CHAP" || f.IDString == "CTOC");
}

// Reads the frames inside chapter or table-of-contents frame f (in the tag's header layout)
// into inner; start is where they begin in f's content. False, with why, when they cannot be.
bool ReadChapterFrames(const TID3v2Frame& f, TID3v2Tag& inner, size_t& start, std::string& why) {
    const TBuffer& d = f.Data;
    // The element identifier, then the chapter's times and offsets, or the table's flags,
    // entry count and child identifiers.
    start = FindTerminator(d, 0, 0);
    if (start != std::string::npos) {
        ++start;
        if (f.IDString == "CHAP") {
            start += 16;
        } else if (start + 2 <= d.size()) {
            size_t children = d[start + 1];
            start += 2;
            for (; children > 0 && start <= d.size(); --children) {
                const size_t t = FindTerminator(d, start, 0);
                start = t == std::string::npos ? d.size() + 1 : t + 1;
            }
        } else {
            start = d.size() + 1;
        }
    }
    if (start == std::string::npos || start > d.size()) {
        why = "damaged";
        return false;
    }
    inner.Version = static_cast<uint8_t>(f.Version);
    // Read straight from the frame's content: no copy of it for each level of nesting.
    TByteViewStream frames(d.data() + start, static_cast<int64_t>(d.size() - start));
    if (inner.ReadFrames(0, frames) != TAGERR_NONE || inner.UnreadData) {
        why = "its frames cannot be read";
        return false;
    }
    return true;
}

// ---- the report ----

// What a conversion reports, gathered from the conversions of the frames inside chapter
// frames too: each entry once (with a count), each note once.
class TReportLists {
public:
    void Unconvertible(const std::string& entry) { Count(FUnconvertible, entry); }
    void Clashing(const std::string& entry) { Count(FClashing, entry); }
    void Note(const std::string& note) {
        if (FNoteSet.insert(note).second) FNotes.push_back(note);
    }
    bool HasEntries() const { return !FUnconvertible.Entries.empty() || !FClashing.Entries.empty(); }
    void Into(TConvertReport& report) const {
        report.Unconvertible = Listed(FUnconvertible);
        report.Clashing = Listed(FClashing);
        report.Notes = FNotes;
    }

private:
    struct TCounted {
        std::vector<std::pair<std::string, size_t>> Entries;
        std::unordered_map<std::string, size_t> Index;
    };
    static void Count(TCounted& list, const std::string& entry) {
        auto [at, added] = list.Index.emplace(entry, list.Entries.size());
        if (added) list.Entries.emplace_back(entry, 0);
        ++list.Entries[at->second].second;
    }
    static std::vector<std::string> Listed(const TCounted& list) {
        std::vector<std::string> out;
        for (const auto& [entry, n] : list.Entries) out.push_back(n == 1 ? entry : entry + " ×" + std::to_string(n));
        return out;
    }

    TCounted FUnconvertible, FClashing;
    std::vector<std::string> FNotes;
    std::unordered_set<std::string> FNoteSet;
};

// ---- the conversion ----

constexpr size_t kNone = static_cast<size_t>(-1);

// How firmly a frame holds its place in the target version when frames of another origin
// would land there too: the strongest keeps it, the others cannot be converted.
enum TClaim : uint8_t {
    C_Unwrapped,  // a TXXX frame that gives back the frame its description names
    C_Made,       // made by the conversion: a frame in a TXXX, the date frames from a time stamp and back
    C_WholeTime,  // TXXX:TDRC or TXXX:TDOR on the way to 2.4: the whole time stamp the date frames were made from
    C_Renamed,    // the same kind of frame under the target version's identifier
    C_Kept,       // the same identifier in both versions
};

// One frame of the converted tag, as planned from a frame of the source tag.
struct TMade {
    enum TContent : uint8_t {
        Built,    // Data
        Source,   // the source frame's content as it is
        Chapter,  // the source chapter frame with its own frames converted
    };
    std::string Id;
    // The place the frame takes in the target version: its identifier, or for a TXXX frame
    // "TXXX:" and its description (the standards allow one frame per place for text frames).
    std::string Place;
    TContent Content = Built;
    TBuffer Data;
};

// What becomes of one frame of the source tag.
struct TPlan {
    std::string Name;    // the frame as reports name it: its identifier, a TXXX with its description
    // The frame's own place in the source tag (Name); frames merged into one share the place
    // of the frame they are merged into.
    std::string Origin;
    TClaim Claim = C_Kept;
    std::string Refusal;        // why the frame cannot be converted; empty when it can
    size_t MergedInto = kNone;  // the source frame whose converted frame takes this one in
    std::vector<TMade> Made;
    std::vector<std::string> Notes;  // only when the contents are built
};

// The conversion of one list of frames (a tag's, or a chapter frame's) from one version to
// another. Check plans it and lists what cannot be converted; Apply converts the frames as
// planned. Each frame is planned afresh whenever it is looked at (the plan of one frame is
// cheap), so that nothing is held per frame of a tag that may hold millions.
class TConversion {
public:
    TConversion(uint8_t source, uint8_t target, bool drop, int depth, bool forceUnicode, std::string itemPrefix,
                std::string notePrefix)
        : FSource(source), FTarget(target), FDrop(drop), FDepth(depth), FForceUnicode(forceUnicode),
          FItemPrefix(std::move(itemPrefix)), FNotePrefix(std::move(notePrefix)) {}

    void Check(TFrameList& frames, TReportLists& lists);
    void Apply(TFrameList& frames, TReportLists& lists, std::vector<TFrameFate>* fates);

private:
    // ---- planning ----
    void Survey(TFrameList& frames);
    void MergeDates(TFrameList& frames);
    void Plan(size_t index, TID3v2Frame& f, bool build);
    void PlanUserText(TID3v2Frame& f);
    bool PlanFrom22(TID3v2Frame& f, TFrameIDs kind);
    bool PlanUp(size_t index, TID3v2Frame& f, TFrameIDs kind);
    bool PlanDown(TID3v2Frame& f, TFrameIDs kind);
    void PlanByTable(size_t index, TID3v2Frame& f, TFrameIDs kind);

    void Refuse(const std::string& why) { FPlan.Refusal = why; }
    void Note(const std::string& note) {
        if (FBuild) FPlan.Notes.push_back(note);
    }
    // A frame id at place, its content made by content() when contents are built.
    template <class TContentFn>
    void Make(const std::string& id, const std::string& place, TContentFn&& content) {
        TMade& m = FPlan.Made.emplace_back();
        m.Id = id;
        m.Place = place;
        if (FBuild) m.Data = content();
    }
    void MakeOfSource(const std::string& id, const std::string& place) {
        TMade& m = FPlan.Made.emplace_back();
        m.Id = id;
        m.Place = place;
        m.Content = TMade::Source;
    }
    // The frame's text in a TXXX frame described by id.
    void Wrap(const TID3v2Frame& f, const std::string& id) {
        FPlan.Claim = C_Made;
        Note(f.IDString + " → TXXX:" + id);
        Make("TXXX", "TXXX:" + id, [&] { return WrapAsUserText(id, f.Data); });
    }
    // The frame is merged into the frame made from source frame into, and shares its origin.
    void MergeInto(size_t into, const std::string& origin, TClaim claim) {
        FPlan.Origin = origin;
        FPlan.Claim = claim;
        FPlan.MergedInto = into;
    }

    // ---- frames of different origin in one place ----
    struct TOrigin {
        std::string Key;
        TClaim Claim = C_Kept;
        size_t First = 0;  // the first frame of this origin
        std::vector<std::string> Contested;
        bool Refused = false;
        std::string Place, Winner;  // where it lost, and to whom
    };
    void Register(const std::string& place, size_t index);
    void Resolve();
    const TOrigin* RefusedOrigin(const std::string& key) const;

    // ---- converting ----
    void MakeContents(TID3v2Frame& f, TReportLists& lists);

    // ---- chapter frames ----
    std::string CheckChapter(TID3v2Frame& f, TReportLists& lists);
    TBuffer ConvertChapter(TID3v2Frame& f, TReportLists& lists);
    TConversion Nested(const TID3v2Frame& f) const {
        return TConversion(FSource, FTarget, FDrop, FDepth + 1, true, FItemPrefix + f.IDString + "/",
                           FNotePrefix + f.IDString + ": ");
    }

    const uint8_t FSource, FTarget;
    const bool FDrop;
    const int FDepth;  // 0 for a tag's frames, 1 for the frames inside its chapter frames, ...
    const bool FForceUnicode;
    const std::string FItemPrefix, FNotePrefix;

    TPlan FPlan;
    bool FBuild = false;

    // What the way to 2.4 does with the date frames, decided before the frames are walked
    // (TDAT may stand before TYER).
    size_t FYear = kNone, FDate = kNone, FTime = kNone;
    std::string FYearOrigin;
    bool FMergeDate = false, FMergeTime = false;
    TBuffer FRecordingTime;  // the TDRC content of the merged year, date and time
    std::string FMergeNote;
    // A TXXX:TDRC (TXXX:TDOR) holding the whole time stamp, and whether the date frames
    // (TORY) say nothing else: then they are merged into the TDRC (TDOR) it gives back.
    size_t FWholeRecording = kNone, FWholeOriginal = kNone;
    std::string FWholeRecordingName, FWholeOriginalName;
    bool FFoldRecording = false, FFoldOriginal = false;

    std::vector<std::pair<size_t, std::string>> FRefusedChapters;
    // The identifiers of the frames whose text was re-encoded, in their order.
    std::vector<std::string> FReencoded;
    std::unordered_set<std::string> FReencodedSet;
    std::vector<TOrigin> FOrigins;
    std::unordered_map<std::string, size_t> FOriginIndex;
    std::map<std::string, std::vector<size_t>> FPlaces;  // place → origins that land there
    bool FAnyRefused = false;
};

void TConversion::Survey(TFrameList& frames) {
    if (FTarget != 4) return;
    size_t years = 0, dates = 0, times = 0, originals = 0;
    size_t original = kNone;
    std::u16string recordingValue, originalValue;
    for (size_t i = 0; i < frames.size(); ++i) {
        TID3v2Frame& f = *frames[i];
        if (!f.Decodable) continue;
        auto count = [i](size_t& n, size_t& first) {
            if (n++ == 0) first = i;
        };
        switch (f.GetFrameType()) {
        case IDv2_YEAR: count(years, FYear); break;
        case IDv2_DATE: count(dates, FDate); break;
        case IDv2_TIME: count(times, FTime); break;
        case IDv2_ORIGINALRELEASEYEAR: count(originals, original); break;
        case IDv2_USERDEFINEDTEXT:
            if (auto u = ReadUserText(f.Data)) {
                const std::string name = f.IDString + ":" + Narrow(u->Description);
                if (u->Description == u"TDRC" && FWholeRecording == kNone) {
                    FWholeRecording = i;
                    FWholeRecordingName = name;
                    recordingValue = UserTextValue(f.Data, *u);
                }
                if (u->Description == u"TDOR" && FWholeOriginal == kNone) {
                    FWholeOriginal = i;
                    FWholeOriginalName = name;
                    originalValue = UserTextValue(f.Data, *u);
                }
            }
            break;
        default: break;
        }
    }
    auto textOf = [&](size_t i) { return frames[i]->GetText(); };
    // Whether the frames of one kind say nothing but part of the time stamp: then they can
    // go without a loss.
    auto sayNothingElse = [&](size_t count, size_t first, const std::u16string& part) {
        return count == 0 || (count == 1 && !part.empty() && textOf(first) == part);
    };
    if (FWholeRecording != kNone) {
        const TSplitDate split = SplitTimeStamp(recordingValue);
        FFoldRecording = sayNothingElse(years, FYear, split.Year) && sayNothingElse(dates, FDate, split.DayMonth) &&
                         sayNothingElse(times, FTime, split.HourMinute);
    }
    if (FWholeOriginal != kNone)
        FFoldOriginal = sayNothingElse(originals, original, SplitTimeStamp(originalValue).Year);
    if (FYear != kNone && !FFoldRecording) MergeDates(frames);
}

// Year, date and time (when they are numbers of four digits) as one time stamp, TDRC.
void TConversion::MergeDates(TFrameList& frames) {
    auto textOf = [&](size_t i) { return frames[i]->GetText(); };
    const TID3v2Frame& year = *frames[FYear];
    FYearOrigin = year.IDString;
    std::u16string stamp = year.GetText();
    if (!IsFourDigits(stamp)) return;
    FMergeDate = FDate != kNone && IsFourDigits(textOf(FDate));
    FMergeTime = FMergeDate && FTime != kNone && IsFourDigits(textOf(FTime));
    if (!FMergeDate) return;
    const std::u16string dm = textOf(FDate);
    stamp += u"-" + dm.substr(2, 2) + u"-" + dm.substr(0, 2);
    FMergeNote = year.IDString + "+" + frames[FDate]->IDString;
    if (FMergeTime) {
        const std::u16string hm = textOf(FTime);
        stamp += u"T" + hm.substr(0, 2) + u":" + hm.substr(2, 2);
        FMergeNote += "+" + frames[FTime]->IDString;
    }
    FMergeNote += " → TDRC";
    FRecordingTime = TextContent(stamp, !year.Data.empty() && year.Data[0] != 0);
}

void TConversion::Plan(size_t index, TID3v2Frame& f, bool build) {
    FBuild = build;
    FPlan.Name = f.IDString;
    FPlan.Claim = C_Kept;
    FPlan.Refusal.clear();
    FPlan.MergedInto = kNone;
    FPlan.Made.clear();
    FPlan.Notes.clear();
    const TFrameIDs kind = f.GetFrameType();
    if (kind == IDv2_USERDEFINEDTEXT) {
        PlanUserText(f);  // sets Name
    }
    FPlan.Origin = FPlan.Name;
    if (!f.Decodable) {
        Refuse("compressed or encrypted: cannot be rewritten");
        return;
    }
    if (kind == IDv2_USERDEFINEDTEXT) return;
    if (FSource == 2 && PlanFrom22(f, kind)) return;
    if (FTarget == 4 ? PlanUp(index, f, kind) : PlanDown(f, kind)) return;
    PlanByTable(index, f, kind);
}

// TXXX frames: described by a frame of the target version that the other version lacks,
// they give it back; else they stay as they are.
void TConversion::PlanUserText(TID3v2Frame& f) {
    const auto u = f.Decodable ? ReadUserText(f.Data) : std::nullopt;
    const std::string description = u ? Narrow(u->Description) : "";
    FPlan.Name = u ? f.IDString + ":" + description : f.IDString;
    if (!f.Decodable) return;
    const bool back = u && (FTarget == 4 ? Contains(kOnlyIn24, u->Description) : Contains(kOnlyIn23, u->Description));
    if (!back) {
        FPlan.Claim = FSource == 2 ? C_Renamed : C_Kept;
        MakeOfSource("TXXX", u ? "TXXX:" + description : "TXXX");
        return;
    }
    FPlan.Claim = FTarget == 4 && (description == "TDRC" || description == "TDOR") ? C_WholeTime : C_Unwrapped;
    Note("TXXX:" + description + " → " + description);
    Make(description, description, [&] {
        TBuffer d{f.Data[0]};
        d.insert(d.end(), f.Data.begin() + static_cast<std::ptrdiff_t>(u->ValueStart), f.Data.end());
        return d;
    });
}

// What only a version-2.2 tag holds: pictures with an image format instead of a MIME type,
// and the text frames iTunes adds.
bool TConversion::PlanFrom22(TID3v2Frame& f, TFrameIDs kind) {
    if (kind == IDv2_PICTURE) {
        if (f.Data.size() < 5) {
            Refuse("too short to hold a picture");
            return true;
        }
        const std::string format(f.Data.begin() + 1, f.Data.begin() + 4);
        std::string upper = format;
        std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
        std::string mime;
        if (upper == "JPG") {
            mime = "image/jpeg";
        } else if (upper == "-->") {
            mime = "-->";
        } else {
            std::string lower = upper;
            std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
            while (!lower.empty() && (lower.back() == ' ' || lower.back() == 0)) lower.pop_back();
            mime = "image/" + lower;
        }
        FPlan.Claim = C_Renamed;
        Note("PIC " + format + " → APIC " + mime);
        Make("APIC", "APIC", [&] {
            TBuffer d{f.Data[0]};
            d.insert(d.end(), mime.begin(), mime.end());
            d.push_back(0);
            d.insert(d.end(), f.Data.begin() + 4, f.Data.end());
            return d;
        });
        return true;
    }
    if (kind != IDv2_UNKNOWN) return false;
    const std::string id = ITunesFrame22(f.IDString);
    if (id.empty()) {
        Refuse("not a frame of the ID3v2.2 standard");
    } else if (FTarget == 3 && Contains(kOnlyIn24, std::u16string(id.begin(), id.end()))) {
        Wrap(f, id);
    } else {
        FPlan.Claim = C_Renamed;
        MakeOfSource(id, id);
    }
    return true;
}

// Up to 2.4: the date frames of 2.2 and 2.3 become the time stamps TDRC and TDOR, and the
// text frames 2.4 lacks go into TXXX frames.
bool TConversion::PlanUp(size_t index, TID3v2Frame& f, TFrameIDs kind) {
    if (kind == IDv2_YEAR || kind == IDv2_DATE || kind == IDv2_TIME) {
        if (FFoldRecording) {
            MergeInto(FWholeRecording, FWholeRecordingName, C_WholeTime);
            Note(f.IDString + " left out: " + FWholeRecordingName + " holds the whole recording time");
            return true;
        }
        if (index == FYear) {
            FPlan.Origin = FYearOrigin;
            FPlan.Claim = C_Made;
            if (FMergeDate) {
                Note(FMergeNote);
                Make("TDRC", "TDRC", [&] { return FRecordingTime; });
            } else {
                MakeOfSource("TDRC", "TDRC");  // the year alone keeps its bytes
            }
            return true;
        }
        if ((index == FDate && FMergeDate) || (index == FTime && FMergeTime)) {
            MergeInto(FYear, FYearOrigin, C_Made);
            return true;
        }
        if (kind != IDv2_YEAR) {
            // A date or time that cannot join a year keeps its text in TXXX.
            Wrap(f, ID3v2KnownFrames[kind].Identifiers[3]);
            return true;
        }
        // A further year frame becomes a further TDRC, of the same origin as the first.
        FPlan.Origin = FYearOrigin;
        FPlan.Claim = C_Made;
        MakeOfSource("TDRC", "TDRC");
        return true;
    }
    if (kind == IDv2_ORIGINALRELEASEYEAR) {
        if (FFoldOriginal) {
            MergeInto(FWholeOriginal, FWholeOriginalName, C_WholeTime);
            Note(f.IDString + " left out: " + FWholeOriginalName + " holds the whole original release time");
            return true;
        }
        FPlan.Claim = C_Made;
        MakeOfSource("TDOR", "TDOR");
        return true;
    }
    if (kind == IDv2_RECORDINGDATES || kind == IDv2_SIZE) {
        Wrap(f, ID3v2KnownFrames[kind].Identifiers[3]);
        return true;
    }
    return false;
}

// Down to 2.3: the time stamps TDRC and TDOR become the date frames (and a TXXX for what they
// cannot hold), and the text frames 2.3 lacks go into TXXX frames.
bool TConversion::PlanDown(TID3v2Frame& f, TFrameIDs kind) {
    if (FSource == 4 && (f.IDString == "TDRC" || f.IDString == "TDOR")) {
        const std::u16string stamp = f.GetText();
        const TSplitDate split = SplitTimeStamp(stamp);
        const bool unicode = !f.Data.empty() && EncodingFromByte(f.Data[0]) != 0;
        const bool recording = f.IDString == "TDRC";
        FPlan.Claim = C_Made;
        std::string note = f.IDString + " → ";
        if (!split.Year.empty()) {
            const char* id = recording ? "TYER" : "TORY";
            Make(id, id, [&] { return TextContent(split.Year, unicode); });
            note += id;
        }
        if (recording && !split.DayMonth.empty()) {
            Make("TDAT", "TDAT", [&] { return TextContent(split.DayMonth, unicode); });
            note += "+TDAT";
        }
        if (recording && !split.HourMinute.empty()) {
            Make("TIME", "TIME", [&] { return TextContent(split.HourMinute, unicode); });
            note += "+TIME";
        }
        // TORY holds a year only.
        if (!(split.Exact && (recording || split.DayMonth.empty()))) {
            // The whole value as well, so that it comes back unchanged.
            Make("TXXX", "TXXX:" + f.IDString, [&] { return WrapAsUserText(f.IDString, TextContent(stamp, unicode)); });
            note += split.Year.empty() ? "TXXX:" + f.IDString : "+TXXX:" + f.IDString;
        }
        if (note != "TDOR → TORY") Note(note);
        return true;
    }
    if (kind >= IDv2_ENCODINGTIME && kind <= IDv2_SETSUBTITLE) {
        Wrap(f, f.IDString);
        return true;
    }
    return false;
}

// Every other frame: renamed as the frame table gives it, its content kept.
void TConversion::PlanByTable(size_t index, TID3v2Frame& f, TFrameIDs kind) {
    const std::string targetId = ID3v2KnownFrames[kind].Identifiers[FTarget];
    // Same kind, another content layout.
    if ((kind == IDv2_EQUALIZATION || kind == IDv2_VOLUMEADJUSTMENT) && (FSource == 4) != (FTarget == 4)) {
        Refuse(targetId + " of " + VersionName(FTarget) + " has another layout");
        return;
    }
    if (kind == IDv2_LINKEDINFORMATION) {
        Refuse("names frames by identifiers of " + VersionName(FSource));
        return;
    }
    if (kind == IDv2_UNKNOWN) {
        if (IsChapterFrame(f)) {
            const auto refused = std::lower_bound(FRefusedChapters.begin(), FRefusedChapters.end(),
                                                  std::make_pair(index, std::string()));
            if (refused != FRefusedChapters.end() && refused->first == index) {
                Refuse(refused->second);
                return;
            }
            TMade& m = FPlan.Made.emplace_back();
            m.Id = m.Place = f.IDString;
            m.Content = TMade::Chapter;
            return;
        }
        // Frames outside the standards' lists (TCMP, XSOP, ...) look the same in 2.3 and 2.4.
        MakeOfSource(f.IDString, f.IDString);
        return;
    }
    if (targetId.find('-') != std::string::npos) {
        Refuse("no " + VersionName(FTarget) + " counterpart");
        return;
    }
    FPlan.Claim = targetId == f.IDString ? C_Kept : C_Renamed;
    MakeOfSource(targetId, targetId);
}

// ---- frames of different origin in one place ----

void TConversion::Register(const std::string& place, size_t index) {
    auto [at, added] = FOriginIndex.emplace(FPlan.Origin, FOrigins.size());
    if (added) {
        TOrigin& origin = FOrigins.emplace_back();
        origin.Key = FPlan.Origin;
        origin.Claim = FPlan.Claim;
        origin.First = index;
    }
    std::vector<size_t>& origins = FPlaces[place];
    if (std::find(origins.begin(), origins.end(), at->second) == origins.end()) origins.push_back(at->second);
}

// Decides every place that frames of several origins would take: the strongest claim keeps
// it (of equal claims, the frame that comes first), the others are refused. An origin that
// keeps a place keeps all of its places, so no frame is half converted.
void TConversion::Resolve() {
    std::vector<size_t> contenders;
    for (const auto& [place, origins] : FPlaces) {
        if (origins.size() < 2) continue;
        for (size_t o : origins) {
            if (FOrigins[o].Contested.empty()) contenders.push_back(o);
            FOrigins[o].Contested.push_back(place);
        }
    }
    std::sort(contenders.begin(), contenders.end(), [&](size_t a, size_t b) {
        const TOrigin &x = FOrigins[a], &y = FOrigins[b];
        return x.Claim != y.Claim ? x.Claim > y.Claim : x.First < y.First;
    });
    std::map<std::string, size_t> holders;
    for (size_t o : contenders) {
        TOrigin& origin = FOrigins[o];
        for (const auto& place : origin.Contested) {
            const auto held = holders.find(place);
            if (held == holders.end()) continue;
            origin.Refused = FAnyRefused = true;
            origin.Place = place;
            origin.Winner = FOrigins[held->second].Key;
            break;
        }
        if (!origin.Refused)
            for (const auto& place : origin.Contested) holders.emplace(place, o);
    }
}

const TConversion::TOrigin* TConversion::RefusedOrigin(const std::string& key) const {
    if (!FAnyRefused) return nullptr;
    const auto found = FOriginIndex.find(key);
    if (found == FOriginIndex.end() || !FOrigins[found->second].Refused) return nullptr;
    return &FOrigins[found->second];
}

// Plans the conversion of frames and lists in lists the frames that cannot be converted.
void TConversion::Check(TFrameList& frames, TReportLists& lists) {
    Survey(frames);
    // Where frames land under another name than their own, and which frames they are.
    for (size_t i = 0; i < frames.size(); ++i) {
        TID3v2Frame& f = *frames[i];
        Plan(i, f, false);
        if (!FPlan.Made.empty() && FPlan.Made[0].Content == TMade::Chapter) {
            const std::string why = CheckChapter(f, lists);
            if (!why.empty()) {
                FRefusedChapters.emplace_back(i, why);
                Refuse(why);
            }
        }
        if (!FPlan.Refusal.empty()) {
            lists.Unconvertible(FItemPrefix + FPlan.Name + " (" + FPlan.Refusal + ")");
            continue;
        }
        for (const auto& m : FPlan.Made)
            if (m.Place != FPlan.Origin) Register(m.Place, i);
    }
    if (FPlaces.empty()) return;
    // The frames that are already in such a place.
    for (size_t i = 0; i < frames.size(); ++i) {
        Plan(i, *frames[i], false);
        if (!FPlan.Refusal.empty()) continue;
        for (const auto& m : FPlan.Made)
            if (m.Place == FPlan.Origin && FPlaces.count(m.Place)) Register(m.Place, i);
    }
    Resolve();
    if (!FAnyRefused) return;
    for (size_t i = 0; i < frames.size(); ++i) {
        Plan(i, *frames[i], false);
        if (!FPlan.Refusal.empty()) continue;
        if (const TOrigin* o = RefusedOrigin(FPlan.Origin))
            lists.Clashing(FItemPrefix + FPlan.Name + " (as " + o->Place + " it would merge with " + o->Winner + ")");
    }
}

// The contents of the frames planned from f that are not made yet: a chapter's converted
// frames, the source's own content (last: the others are made from it), and text in the
// encodings version 2.3 has.
void TConversion::MakeContents(TID3v2Frame& f, TReportLists& lists) {
    for (TMade& m : FPlan.Made)
        if (m.Content == TMade::Chapter) m.Data = ConvertChapter(f, lists);
    for (TMade& m : FPlan.Made) {
        if (m.Content == TMade::Source) m.Data = std::move(f.Data);
        // Version 2.3 knows only ISO-8859-1 and UTF-16 with byte order mark.
        if (FTarget != 3 || m.Data.empty() || (m.Data[0] != 2 && m.Data[0] != 3)) continue;
        const TLayout* layout = LayoutOf(m.Id);
        if (!layout) continue;
        m.Data = ReencodeAsUtf16(m.Data, *layout);
        if (FReencodedSet.insert(m.Id).second) FReencoded.push_back(m.Id);
    }
}

// Converts frames as Check planned, leaving out what it refused. Each frame is rewritten in
// place and the list is closed up in place; frames left out are freed as soon as they are
// passed. Only a frame that becomes several (a time stamp) adds frames, and only then is the
// list built anew.
void TConversion::Apply(TFrameList& frames, TReportLists& lists, std::vector<TFrameFate>* fates) {
    if (fates) fates->assign(frames.size(), TFrameFate{});
    std::vector<std::pair<size_t, size_t>> merged;  // (frame, frame it is merged into)
    FReencoded.clear();
    FReencodedSet.clear();
    size_t kept = 0;  // frames[0, kept) are converted
    // Frames beyond the first that a frame becomes, each with the number of converted frames
    // it follows.
    std::vector<std::pair<size_t, std::unique_ptr<TID3v2Frame>>> further;
    for (size_t i = 0; i < frames.size(); ++i) {
        TID3v2Frame& f = *frames[i];
        Plan(i, f, true);
        if (!FPlan.Refusal.empty() || RefusedOrigin(FPlan.Origin)) {
            if (fates) (*fates)[i].LeftOut = true;
            frames[i].reset();
            continue;
        }
        for (const auto& note : FPlan.Notes) lists.Note(FNotePrefix + note);
        if (FPlan.Made.empty()) {
            if (fates) merged.emplace_back(i, FPlan.MergedInto);
            frames[i].reset();
            continue;
        }
        MakeContents(f, lists);
        if (fates) (*fates)[i] = TFrameFate{kept + further.size(), FPlan.Made.size(), -1, false};
        // Further frames take the source's flags before the source frame itself becomes the first.
        for (size_t k = 1; k < FPlan.Made.size(); ++k) {
            TMade& m = FPlan.Made[k];
            further.emplace_back(kept + 1, std::make_unique<TID3v2Frame>(
                                               MadeFrame(m.Id, FTarget, f, std::move(m.Data), FForceUnicode)));
        }
        TMade& first = FPlan.Made[0];
        f = MadeFrame(first.Id, FTarget, f, std::move(first.Data), FForceUnicode);
        if (kept != i) frames[kept] = std::move(frames[i]);
        ++kept;
    }
    frames.resize(kept);
    if (!further.empty()) {
        TFrameList all;
        all.reserve(kept + further.size());
        size_t next = 0;
        for (size_t k = 0; k < kept; ++k) {
            all.push_back(std::move(frames[k]));
            for (; next < further.size() && further[next].first == k + 1; ++next) all.push_back(std::move(further[next].second));
        }
        frames = std::move(all);
    }
    if (!FReencoded.empty()) {
        std::string note;
        for (const auto& id : FReencoded) note += (note.empty() ? "" : ", ") + id;
        lists.Note(FNotePrefix + note + " → UTF-16");
    }
    if (fates)
        for (auto [frame, into] : merged) (*fates)[frame].MergedInto = static_cast<std::ptrdiff_t>((*fates)[into].First);
}

// ---- chapter frames ----

// Checks the frames inside chapter frame f as a conversion of their own, listing in lists
// what cannot be converted there. Returns why f itself cannot be converted, or "".
std::string TConversion::CheckChapter(TID3v2Frame& f, TReportLists& lists) {
    // Decided before its frames are read: a deeper nesting is not even looked at, however
    // deep it goes.
    if (FDepth + 1 > kMaxChapterDepth)
        return "chapter frames nested more than " + std::to_string(kMaxChapterDepth) + " deep";
    TID3v2Tag inner;
    size_t start = 0;
    std::string why;
    if (!ReadChapterFrames(f, inner, start, why)) return why;
    Nested(f).Check(inner.Frames, lists);
    return "";
}

// The content of chapter frame f with its frames converted (CheckChapter passed it).
TBuffer TConversion::ConvertChapter(TID3v2Frame& f, TReportLists& lists) {
    TID3v2Tag inner;
    size_t start = 0;
    std::string why;
    ReadChapterFrames(f, inner, start, why);
    TConversion nested = Nested(f);
    TReportLists checked;  // listed already when this conversion was checked
    nested.Check(inner.Frames, checked);
    nested.Apply(inner.Frames, lists, nullptr);
    TMemoryStream rendered;
    for (auto& frame : inner.Frames) frame->SaveToStream(rendered);
    TBuffer data(f.Data.begin(), f.Data.begin() + static_cast<std::ptrdiff_t>(start));
    data.insert(data.end(), rendered.Bytes().begin(), rendered.Bytes().end());
    return data;
}

}  // namespace

TConvertReport ConvertTag(TID3v2Tag& tag, uint8_t target, bool drop, std::vector<TFrameFate>* fates) {
    TConvertReport report;
    const int source = tag.Version;
    if (source == target || source < 2 || source > 4 || (target != 3 && target != 4)) return report;

    TConversion conversion(static_cast<uint8_t>(source), target, drop, 0, tag.ForceUnicode, "", "");
    TReportLists lists;
    conversion.Check(tag.Frames, lists);
    if (lists.HasEntries() && !drop) {
        lists.Into(report);
        report.Ok = false;
        return report;
    }
    conversion.Apply(tag.Frames, lists, fates);
    lists.Into(report);
    tag.Version = target;
    tag.Revision = 0;
    tag.FlagCompression = false;
    return report;
}

}  // namespace klingmark
