// Converting a tag between ID3v2 versions.
//
// The frame table gives most identifiers for every version; what it cannot say is done here:
// the version-2.3 date frames (TYER, TDAT, TIME) against the version-2.4 time stamp TDRC,
// TORY against TDOR, the version-2.4 text frames that version 2.3 lacks (kept in TXXX frames
// described by their identifier, and taken out of them again on the way back), the image
// format of a version-2.2 picture, the text encodings UTF-16BE and UTF-8 that version 2.3
// lacks, and the frame flags whose bits moved between 2.3 and 2.4.
#include "TagConvert.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <optional>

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
    // Every other frame whose identifier begins with T is a text frame (TIPL and IPLS too).
    static const TLayout text{"T", {P_Texts}};
    if (!id.empty() && id[0] == 'T') return &text;
    if (id == "IPLS") return &text;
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

// ---- the conversion ----

struct TOut {
    std::string Id;
    TBuffer Data;
    const TID3v2Frame* Source;  // header flags and group byte come from it
};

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

std::string VersionName(int v) { return "ID3v2." + std::to_string(v); }

// Chapter and table-of-contents frames hold frames of their own, in the tag's header
// layout: those are converted as a tag of their own. False (the frame listed in report)
// when they cannot be read or converted.
bool ConvertChapterFrame(const TID3v2Frame& f, uint8_t target, bool drop, TBuffer& data, TConvertReport& report) {
    const TBuffer& d = f.Data;
    // The element identifier, then the chapter's times and offsets, or the table's flags,
    // entry count and child identifiers.
    size_t start = FindTerminator(d, 0, 0);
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
        report.Unconvertible.push_back(f.IDString + " (damaged)");
        return false;
    }
    TID3v2Tag inner;
    inner.Version = static_cast<uint8_t>(f.Version);
    TMemoryStream frames(TBuffer(d.begin() + static_cast<std::ptrdiff_t>(start), d.end()));
    if (inner.ReadFrames(0, frames) != TAGERR_NONE || inner.UnreadData) {
        report.Unconvertible.push_back(f.IDString + " (its frames cannot be read)");
        return false;
    }
    const TConvertReport innerReport = ConvertTag(inner, target, drop);
    for (const auto& item : innerReport.Unconvertible) report.Unconvertible.push_back(f.IDString + "/" + item);
    for (const auto& note : innerReport.Notes) report.Notes.push_back(f.IDString + ": " + note);
    if (!innerReport.Ok) return false;
    TMemoryStream rendered;
    for (auto& frame : inner.Frames) frame->SaveToStream(rendered);
    data.assign(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(start));
    data.insert(data.end(), rendered.Bytes().begin(), rendered.Bytes().end());
    return true;
}

}  // namespace

TConvertReport ConvertTag(TID3v2Tag& tag, uint8_t target, bool drop) {
    TConvertReport report;
    const int source = tag.Version;
    if (source == target || source < 2 || source > 4 || (target != 3 && target != 4)) return report;

    auto textOf = [](const TID3v2Frame& f) { return f.GetText(); };
    auto encodingByte = [](const TID3v2Frame& f) -> int { return f.Data.empty() ? 0 : f.Data[0]; };

    // What the conversion to 2.4 does with the date frames, decided before the frames are
    // walked (TDAT may stand before TYER).
    const TID3v2Frame *year = nullptr, *date = nullptr, *time = nullptr;
    bool wrappedRecording = false, wrappedOriginal = false;
    for (auto& f : tag.Frames) {
        if (!f->Decodable) continue;
        const TFrameIDs kind = f->GetFrameType();
        if (kind == IDv2_YEAR && !year) year = f.get();
        if (kind == IDv2_DATE && !date) date = f.get();
        if (kind == IDv2_TIME && !time) time = f.get();
        if (kind == IDv2_USERDEFINEDTEXT) {
            if (auto u = ReadUserText(f->Data)) {
                wrappedRecording |= u->Description == u"TDRC";
                wrappedOriginal |= u->Description == u"TDOR";
            }
        }
    }
    bool mergeDate = false, mergeTime = false;
    if (target == 4 && year && !wrappedRecording && IsFourDigits(textOf(*year))) {
        mergeDate = date && IsFourDigits(textOf(*date));
        mergeTime = mergeDate && time && IsFourDigits(textOf(*time));
    }

    std::vector<TOut> out;
    auto unconvertible = [&](const TID3v2Frame& f, const std::string& why) {
        report.Unconvertible.push_back(f.IDString + " (" + why + ")");
    };

    for (auto& framePtr : tag.Frames) {
        TID3v2Frame& f = *framePtr;
        const TFrameIDs kind = f.GetFrameType();
        if (!f.Decodable) {
            unconvertible(f, "compressed or encrypted: cannot be rewritten");
            continue;
        }
        const std::string targetId = ID3v2KnownFrames[kind].Identifiers[target];

        if (kind == IDv2_USERDEFINEDTEXT) {
            auto u = ReadUserText(f.Data);
            const bool back = u && (target == 4 ? Contains(kOnlyIn24, u->Description) : Contains(kOnlyIn23, u->Description));
            if (back) {
                TBuffer d{f.Data[0]};
                d.insert(d.end(), f.Data.begin() + static_cast<std::ptrdiff_t>(u->ValueStart), f.Data.end());
                const std::string id = Narrow(u->Description);
                report.Notes.push_back("TXXX:" + id + " → " + id);
                out.push_back({id, std::move(d), &f});
            } else {
                out.push_back({targetId, f.Data, &f});
            }
            continue;
        }

        if (target == 4 && (kind == IDv2_YEAR || kind == IDv2_DATE || kind == IDv2_TIME)) {
            if (wrappedRecording) {
                report.Notes.push_back(f.IDString + " left out: TXXX:TDRC holds the whole recording time");
                continue;
            }
            if (&f == year) {
                std::u16string stamp = textOf(f);
                std::string note = f.IDString;
                if (mergeDate) {
                    const std::u16string dm = textOf(*date);
                    stamp += u"-" + dm.substr(2, 2) + u"-" + dm.substr(0, 2);
                    note += "+" + date->IDString;
                }
                if (mergeTime) {
                    const std::u16string hm = textOf(*time);
                    stamp += u"T" + hm.substr(0, 2) + u":" + hm.substr(2, 2);
                    note += "+" + time->IDString;
                }
                if (mergeDate) {
                    report.Notes.push_back(note + " → TDRC");
                    out.push_back({"TDRC", TextContent(stamp, encodingByte(f) != 0), &f});
                } else {
                    out.push_back({"TDRC", f.Data, &f});  // the year alone keeps its bytes
                }
                continue;
            }
            if ((&f == date && mergeDate) || (&f == time && mergeTime)) continue;
            if (kind != IDv2_YEAR) {
                // A date or time that cannot join a year keeps its text in TXXX.
                const std::string id = ID3v2KnownFrames[kind].Identifiers[3];
                report.Notes.push_back(f.IDString + " → TXXX:" + id);
                out.push_back({"TXXX", WrapAsUserText(id, f.Data), &f});
                continue;
            }
            // A second year frame becomes a second TDRC through the table.
        }
        if (target == 4 && kind == IDv2_ORIGINALRELEASEYEAR && wrappedOriginal) {
            report.Notes.push_back(f.IDString + " left out: TXXX:TDOR holds the whole original release time");
            continue;
        }
        if (target == 4 && (kind == IDv2_RECORDINGDATES || kind == IDv2_SIZE)) {
            const std::string id = ID3v2KnownFrames[kind].Identifiers[3];
            report.Notes.push_back(f.IDString + " → TXXX:" + id);
            out.push_back({"TXXX", WrapAsUserText(id, f.Data), &f});
            continue;
        }

        if (target == 3 && source == 4 && (f.IDString == "TDRC" || f.IDString == "TDOR")) {
            const std::u16string stamp = textOf(f);
            const TSplitDate split = SplitTimeStamp(stamp);
            const bool unicode = EncodingFromByte(static_cast<uint8_t>(encodingByte(f))) != 0;
            const bool recording = f.IDString == "TDRC";
            std::string note = f.IDString + " → ";
            if (!split.Year.empty()) {
                out.push_back({recording ? "TYER" : "TORY", TextContent(split.Year, unicode), &f});
                note += recording ? "TYER" : "TORY";
            }
            if (recording && !split.DayMonth.empty()) {
                out.push_back({"TDAT", TextContent(split.DayMonth, unicode), &f});
                note += "+TDAT";
            }
            if (recording && !split.HourMinute.empty()) {
                out.push_back({"TIME", TextContent(split.HourMinute, unicode), &f});
                note += "+TIME";
            }
            // TORY holds a year only.
            const bool exact = split.Exact && (recording || split.DayMonth.empty());
            if (!exact) {
                // The whole value as well, so that it comes back unchanged.
                out.push_back({"TXXX", WrapAsUserText(f.IDString, TextContent(stamp, unicode)), &f});
                note += split.Year.empty() ? "TXXX:" + f.IDString : "+TXXX:" + f.IDString;
            }
            if (note != "TDOR → TORY") report.Notes.push_back(note);
            continue;
        }
        if (target == 3 && kind >= IDv2_ENCODINGTIME && kind <= IDv2_SETSUBTITLE) {
            report.Notes.push_back(f.IDString + " → TXXX:" + f.IDString);
            out.push_back({"TXXX", WrapAsUserText(f.IDString, f.Data), &f});
            continue;
        }

        if (kind == IDv2_PICTURE && source == 2) {
            if (f.Data.size() < 5) {
                unconvertible(f, "too short to hold a picture");
                continue;
            }
            std::string format(f.Data.begin() + 1, f.Data.begin() + 4);
            std::string upper = format;
            std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
            std::string mime;
            if (upper == "JPG") mime = "image/jpeg";
            else if (upper == "-->") mime = "-->";
            else {
                std::string lower = upper;
                std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
                while (!lower.empty() && (lower.back() == ' ' || lower.back() == 0)) lower.pop_back();
                mime = "image/" + lower;
            }
            TBuffer d{f.Data[0]};
            d.insert(d.end(), mime.begin(), mime.end());
            d.push_back(0);
            d.insert(d.end(), f.Data.begin() + 4, f.Data.end());
            report.Notes.push_back("PIC " + format + " → APIC " + mime);
            out.push_back({"APIC", std::move(d), &f});
            continue;
        }

        // Same kind, another content layout.
        if ((kind == IDv2_EQUALIZATION || kind == IDv2_VOLUMEADJUSTMENT) && (source == 4) != (target == 4)) {
            unconvertible(f, targetId + " of " + VersionName(target) + " has another layout");
            continue;
        }
        if (kind == IDv2_LINKEDINFORMATION) {
            unconvertible(f, "names frames by identifiers of " + VersionName(source));
            continue;
        }
        if (kind == IDv2_UNKNOWN) {
            if (source == 2) {
                const std::string id = ITunesFrame22(f.IDString);
                if (id.empty()) {
                    unconvertible(f, "not a frame of the ID3v2.2 standard");
                } else if (target == 3 && Contains(kOnlyIn24, std::u16string(id.begin(), id.end()))) {
                    report.Notes.push_back(f.IDString + " → TXXX:" + id);
                    out.push_back({"TXXX", WrapAsUserText(id, f.Data), &f});
                } else {
                    out.push_back({id, f.Data, &f});
                }
                continue;
            }
            if (f.IDString == "CHAP" || f.IDString == "CTOC") {
                TBuffer data;
                if (ConvertChapterFrame(f, target, drop, data, report)) out.push_back({f.IDString, std::move(data), &f});
                continue;
            }
            // Frames outside the standards' lists (TCMP, XSOP, ...) look the same in 2.3 and 2.4.
            out.push_back({f.IDString, f.Data, &f});
            continue;
        }
        if (targetId.find('-') != std::string::npos) {
            unconvertible(f, "no " + VersionName(target) + " counterpart");
            continue;
        }
        out.push_back({targetId, f.Data, &f});
    }

    if (!report.Unconvertible.empty() && !drop) {
        report.Ok = false;
        report.Notes.clear();
        return report;
    }

    // Version 2.3 knows only ISO-8859-1 and UTF-16 with byte order mark.
    if (target == 3) {
        std::vector<std::string> reencoded;
        for (auto& o : out) {
            if (o.Data.empty() || (o.Data[0] != 2 && o.Data[0] != 3)) continue;
            const TLayout* layout = LayoutOf(o.Id);
            if (!layout) continue;
            o.Data = ReencodeAsUtf16(o.Data, *layout);
            if (std::find(reencoded.begin(), reencoded.end(), o.Id) == reencoded.end()) reencoded.push_back(o.Id);
        }
        if (!reencoded.empty()) {
            std::string note;
            for (const auto& id : reencoded) note += (note.empty() ? "" : ", ") + id;
            report.Notes.push_back(note + " → UTF-16");
        }
    }

    TFrameList frames;
    for (auto& o : out) {
        auto frame = std::make_unique<TID3v2Frame>(o.Id, static_cast<TID3v2FrameVersions>(target));
        frame->Data = std::move(o.Data);
        frame->ForceUnicode = tag.ForceUnicode;
        if (o.Source) CopyFlags(*o.Source, *frame);
        frame->SetDataSize(-1);
        frames.push_back(std::move(frame));
    }
    tag.Frames = std::move(frames);
    tag.Version = target;
    tag.Revision = 0;
    tag.FlagCompression = false;
    return report;
}

}  // namespace klingmark
