// Name patterns and renaming without replacing.
#include "NamePatterns.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>

#include "FieldTable.h"
#include "Printable.h"

namespace klingmark {

namespace fs = std::filesystem;

namespace {

constexpr size_t kTrackField = 4;

// The names of the fields, in the order of the editor's grid (the order of TagFields).
constexpr std::array<const char*, kTagFieldCount> kFieldOptions = {
    "title",     "artist",          "album",        "genre",        "track",
    "year",      "comment",         "composer",     "original-artist", "copyright",
    "encoded-by", "languages",      "software-settings", "media-type", "publisher",
    "original-release-year", "original-album-title", "original-lyricist"};

}  // namespace

const char* FieldOptionName(size_t field) { return kFieldOptions.at(field); }

namespace {

std::optional<size_t> FieldByOptionName(const std::string& name) {
    for (size_t i = 0; i < TagFields.size(); ++i)
        if (name == FieldOptionName(i)) return i;
    return std::nullopt;
}

bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Matches a subject against a pattern: a depth-first search over the parts that tries the
// ends of each field shortest first, so the first match found is the one promised (each field
// the shortest text that lets the rest match, in pattern order). Trying every split that way is
// exponential; two things keep it polynomial:
// - Whether the rest can match from part k at position pos when a field named again may take
//   any text (the same rules otherwise) is worked out beforehand for every (k, pos), by
//   dynamic programming; where even that cannot match, the search does not go.
// - Whether the rest matches from part k at pos depends only on k, pos and the texts of the
//   fields that were bound before k and are named again from k on. A search that failed from
//   such a state is remembered and never repeated. Without repeated fields that is at most one
//   search per (part, position), each trying at most one end per byte; a repeated field
//   multiplies the states by the number of distinct texts it takes, which is why the state
//   holds its text (as a number), not its place in the name; and a text is taken only when
//   it occurs far enough behind, at a place the rest can go on from.
class TMatcher {
public:
    TMatcher(const TNamePattern& pattern, const std::string& subject)
        : Parts(pattern.Parts), Subject(subject), Width(subject.size() + 1), Spans(TagFields.size()) {}

    std::optional<TMatchedFields> Run() {
        // Every part takes at least one byte (literals are not empty, fields not either), so
        // from here on there are at most as many parts as bytes, and the tables stay small.
        Least.assign(Parts.size() + 1, 0);
        for (size_t k = Parts.size(); k-- > 0;) Least[k] = Least[k + 1] + (Parts[k].IsField ? 1 : Parts[k].Text.size());
        if (Least[0] > Subject.size()) return std::nullopt;
        std::vector<size_t> first(TagFields.size(), SIZE_MAX), last(TagFields.size(), 0);
        for (size_t k = 0; k < Parts.size(); ++k) {
            if (!Parts[k].IsField) continue;
            first[Parts[k].Field] = std::min(first[Parts[k].Field], k);
            last[Parts[k].Field] = k;
        }
        Live.assign(Parts.size(), {});
        Again.assign(Parts.size(), false);
        NextTime.assign(Parts.size(), 0);
        for (size_t k = 0; k < Parts.size(); ++k) {
            for (size_t f = 0; f < TagFields.size(); ++f)
                if (first[f] < k && k <= last[f]) Live[k].push_back(f);
            Again[k] = Parts[k].IsField && first[Parts[k].Field] < k;
            if (Parts[k].IsField && k == first[Parts[k].Field] && k < last[Parts[k].Field]) {
                NextTime[k] = k + 1;
                while (!Parts[NextTime[k]].IsField || Parts[NextTime[k]].Field != Parts[k].Field) ++NextTime[k];
            }
        }
        for (size_t f = 0; f < TagFields.size(); ++f) Spans[f].Repeated = first[f] < last[f];
        FillReachable();
        FailedPlain.assign(Parts.size() * Width, false);
        if (!Search(0, 0)) return std::nullopt;
        TMatchedFields fields;
        std::vector<bool> listed(TagFields.size(), false);
        for (const auto& part : Parts) {
            if (!part.IsField || listed[part.Field]) continue;
            listed[part.Field] = true;
            const TSpan& span = Spans[part.Field];
            fields.emplace_back(part.Field, Subject.substr(span.Start, span.Length));
        }
        return fields;
    }

private:
    struct TSpan {
        size_t Start = 0, Length = 0;
        bool Bound = false;
        bool Repeated = false;  // named more than once: Text tells its text
        size_t Text = 0;        // the same number for the same text
    };

    // Where a field's text may end: not inside a UTF-8 sequence.
    bool MayEndAt(size_t end) const { return end == Subject.size() || !IsContinuationByte(Subject[end]); }

    // Reachable[k * Width + pos]: parts k.. can match from pos when fields named again may
    // take any text without "/" (a text named again need not end where a character ends,
    // since it is only compared byte for byte).
    void FillReachable() {
        const size_t n = Subject.size();
        Reachable.assign((Parts.size() + 1) * Width, false);
        Reachable[Parts.size() * Width + n] = true;
        for (size_t k = Parts.size(); k-- > 0;) {
            const TPatternPart& part = Parts[k];
            const size_t row = k * Width, next = (k + 1) * Width;
            if (!part.IsField) {
                for (size_t pos = 0; pos + part.Text.size() <= n; ++pos)
                    Reachable[row + pos] = Reachable[next + pos + part.Text.size()] &&
                                           Subject.compare(pos, part.Text.size(), part.Text) == 0;
                continue;
            }
            // From the end backwards: the nearest end after pos that the rest can go on from,
            // and whether a "/" lies before it.
            size_t nearest = SIZE_MAX;
            for (size_t pos = n; pos-- > 0;) {
                const size_t end = pos + 1;
                if (Reachable[next + end] && (Again[k] || MayEndAt(end))) nearest = end;
                if (Subject[pos] == '/') nearest = SIZE_MAX;
                Reachable[row + pos] = nearest != SIZE_MAX;
            }
        }
    }

    bool Search(size_t k, size_t pos) {
        if (k == Parts.size()) return pos == Subject.size();
        if (!Reachable[k * Width + pos]) return false;
        if (Live[k].empty()) {
            const size_t state = k * Width + pos;
            if (FailedPlain[state]) return false;
            if (Try(k, pos)) return true;
            FailedPlain[state] = true;
            return false;
        }
        // The bound texts that the rest must meet again are part of the state.
        size_t texts = Spans[Live[k][0]].Text;
        if (Live[k].size() > 1) {
            std::vector<size_t> all;
            for (size_t f : Live[k]) all.push_back(Spans[f].Text);
            texts = TextTuples.emplace(std::move(all), TextTuples.size()).first->second;
        }
        const std::pair<size_t, size_t> state{k * Width + pos, texts};
        if (FailedBound.count(state)) return false;
        if (Try(k, pos)) return true;
        FailedBound.insert(state);
        return false;
    }

    bool Try(size_t k, size_t pos) {
        const TPatternPart& part = Parts[k];
        if (!part.IsField) return Search(k + 1, pos + part.Text.size());  // Reachable compared it
        TSpan& span = Spans[part.Field];
        if (span.Bound) {
            // A field named again must match the text it took the first time.
            if (Subject.compare(pos, span.Length, Subject, span.Start, span.Length) != 0) return false;
            return Search(k + 1, pos + span.Length);
        }
        // Shortest first; never across a folder, never inside a UTF-8 sequence.
        span.Bound = true;
        span.Start = pos;
        const size_t next = (k + 1) * Width;
        for (size_t end = pos + 1; end <= Subject.size(); ++end) {
            if (Subject[end - 1] == '/') break;
            if (!MayEndAt(end) || !Reachable[next + end]) continue;
            span.Length = end - pos;
            if (span.Repeated) {
                const std::string_view text = std::string_view(Subject).substr(pos, span.Length);
                span.Text = Texts.emplace(text, Texts.size()).first->second;
                // Its next place lies behind the parts in between, each of which takes a byte or more.
                if (LastPlaceAgain(k, span) < static_cast<ptrdiff_t>(end + Least[k + 1] - Least[NextTime[k]])) continue;
            }
            if (Search(k + 1, end)) return true;
        }
        span.Bound = false;
        return false;
    }

    // For the field of part k (named again at NextTime[k]) with the text span holds: the last
    // place where that text occurs such that the parts behind NextTime[k] can go on after it
    // (in the relaxed sense of Reachable); -1 when there is none.
    ptrdiff_t LastPlaceAgain(size_t k, const TSpan& span) {
        const auto [known, added] = LastPlaces.emplace(std::pair{k, span.Text}, -1);
        if (!added) return known->second;
        const size_t row = (NextTime[k] + 1) * Width;
        for (size_t end = Subject.size(); end >= span.Length; --end) {
            if (!Reachable[row + end]) continue;
            if (Subject.compare(end - span.Length, span.Length, Subject, span.Start, span.Length) == 0) {
                known->second = static_cast<ptrdiff_t>(end - span.Length);
                break;
            }
        }
        return known->second;
    }

    struct TPairHash {
        size_t operator()(const std::pair<size_t, size_t>& p) const {
            return std::hash<size_t>()(p.first * 0x9E3779B97F4A7C15ull ^ p.second);
        }
    };
    struct TTupleHash {
        size_t operator()(const std::vector<size_t>& v) const {
            size_t h = 0;
            for (size_t x : v) h = (h ^ x) * 0x100000001B3ull;
            return h;
        }
    };

    const std::vector<TPatternPart>& Parts;
    const std::string& Subject;
    const size_t Width;                  // positions per part in the tables: the subject's size + 1
    std::vector<TSpan> Spans;            // by field
    std::vector<std::vector<size_t>> Live;  // by part: fields bound before it, named again from it on
    std::vector<bool> Again;             // by part: a field named before
    std::vector<size_t> NextTime;        // by part: where a field named first there is named next
    std::vector<size_t> Least;           // by part: the fewest bytes the parts from it on take
    std::vector<bool> Reachable;         // (part, position), see FillReachable
    std::vector<bool> FailedPlain;       // (part, position) without live fields: searched, failed
    std::unordered_set<std::pair<size_t, size_t>, TPairHash> FailedBound;  // the same with the live texts
    std::unordered_map<std::string_view, size_t> Texts;                     // texts of repeated fields, numbered
    std::unordered_map<std::vector<size_t>, size_t, TTupleHash> TextTuples;  // several live texts, numbered
    std::unordered_map<std::pair<size_t, size_t>, ptrdiff_t, TPairHash> LastPlaces;  // (part, text): see LastPlaceAgain
};

std::string Trim(std::string s) {
    auto edge = [](char c) { return c == ' ' || c == '.'; };
    size_t b = 0, e = s.size();
    while (b < e && edge(s[b])) ++b;
    while (e > b && edge(s[e - 1])) --e;
    return s.substr(b, e - b);
}

}  // namespace

bool ParseNamePattern(const std::string& text, TNamePattern& pattern, std::string& error) {
    pattern = {};
    std::string literal;
    auto flush = [&] {
        if (literal.empty()) return;
        pattern.Parts.push_back({false, literal, 0, 0});
        literal.clear();
    };
    for (size_t i = 0; i < text.size();) {
        if (text.compare(i, 2, "%{") != 0) {
            if (text[i] == '/') ++pattern.Folders;
            literal += text[i++];
            continue;
        }
        const size_t close = text.find('}', i + 2);
        if (close == std::string::npos) {
            error = "\"%{\" without \"}\" in the pattern";
            return false;
        }
        std::string name = text.substr(i + 2, close - i - 2);
        int width = 0;
        if (const size_t colon = name.find(':'); colon != std::string::npos) {
            const std::string digits = name.substr(colon + 1);
            name.resize(colon);
            if (digits.empty() || digits.size() > 2 || digits.find_first_not_of("0123456789") != std::string::npos) {
                error = "%{" + name + ":" + digits + "}: the width must be a number from 1 to 99";
                return false;
            }
            width = std::stoi(digits);
        }
        const auto field = FieldByOptionName(name);
        if (!field) {
            error = "%{" + name + "}: not a field (the fields are named as the options of set: title, artist, ...)";
            return false;
        }
        if (width > 0 && *field != kTrackField) {
            error = "%{" + name + ":" + std::to_string(width) + "}: only %{track} takes a width";
            return false;
        }
        flush();
        pattern.Parts.push_back({true, "", *field, width});
        i = close + 1;
    }
    flush();
    if (pattern.Parts.empty()) {
        error = "the pattern is empty";
        return false;
    }
    return true;
}

std::optional<std::string> NameSubject(const std::string& path, int folders) {
    std::error_code ec;
    fs::path p = fs::absolute(fs::path(path), ec).lexically_normal();
    if (ec) return std::nullopt;
    std::string subject = p.stem().string();
    for (int k = 0; k < folders; ++k) {
        p = p.parent_path();
        if (p.filename().empty()) return std::nullopt;  // reached the root
        subject = p.filename().string() + "/" + subject;
    }
    return subject;
}

std::optional<TMatchedFields> MatchNamePattern(const TNamePattern& pattern, const std::string& subject) {
    return TMatcher(pattern, subject).Run();
}

std::string DroppedYearProblem(const std::string& year, uint8_t version) {
    if (!YearWouldBeDropped(Utf8ToUtf16(year), version)) return "";
    return "the year \"" + Printable(year) +
           "\" is not a number from 1 to 9999 (nor an ID3v2.4 time stamp in a 2.4 tag) and would be deleted; "
           "--force deletes it";
}

std::string FileNameSafe(const std::string& value) {
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        const auto c = static_cast<unsigned char>(value[i]);
        if (c == '/') {
            out += '-';
        } else if (c < 0x20 || c == 0x7F) {
            // dropped
        } else if (c == 0xC2 && i + 1 < value.size() && static_cast<unsigned char>(value[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(value[i + 1]) < 0xA0) {
            ++i;  // a C1 control character (U+0080..U+009F)
        } else {
            out += static_cast<char>(c);
        }
    }
    return Trim(out);
}

TExpandedName ExpandNamePattern(const TNamePattern& pattern, const std::function<std::string(size_t field)>& value,
                                const std::optional<std::string>& emptyText) {
    TExpandedName result;
    for (const auto& part : pattern.Parts) {
        if (!part.IsField) {
            result.Name += part.Text;
            continue;
        }
        std::string text = value(part.Field);
        if (part.Width > 0) {
            // The track number before any "/" ("3/12" -> 03), padded when it is a number.
            text = text.substr(0, text.find('/'));
            const size_t b = text.find_first_not_of(' '), e = text.find_last_not_of(' ');
            text = b == std::string::npos ? "" : text.substr(b, e - b + 1);
            if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos &&
                text.size() < static_cast<size_t>(part.Width))
                text.insert(0, static_cast<size_t>(part.Width) - text.size(), '0');
        }
        text = FileNameSafe(text);
        if (text.empty() && emptyText) text = FileNameSafe(*emptyText);
        if (text.empty()) {
            const std::string name = FieldOptionName(part.Field);
            if (std::find(result.EmptyFields.begin(), result.EmptyFields.end(), name) == result.EmptyFields.end())
                result.EmptyFields.push_back(name);
        }
        result.Name += text;
    }
    return result;
}


void CheckRenameTargets(std::vector<TRenameStep>& steps) {
    auto key = [](const std::string& path) {
        std::error_code ec;
        return fs::absolute(fs::path(path), ec).lexically_normal().string();
    };
    std::map<std::string, std::vector<size_t>> byTarget;
    for (size_t i = 0; i < steps.size(); ++i)
        if (steps[i].Ok) byTarget[key(steps[i].To)].push_back(i);
    // Each file of a group names at most three of the others, so that a thousand files with
    // one title give a thousand short messages rather than a million names.
    constexpr size_t kNamed = 3;
    for (auto& [target, indices] : byTarget) {
        if (indices.size() < 2) continue;
        std::vector<std::string> names;  // the first kNamed + 1 of the group, one of which may be the file itself
        for (size_t n = 0; n < indices.size() && n <= kNamed; ++n) names.push_back(Printable(steps[indices[n]].From));
        for (size_t at = 0; at < indices.size(); ++at) {
            std::string others;
            size_t named = 0;
            for (size_t n = 0; n < names.size() && named < kNamed; ++n) {
                if (n == at) continue;
                others += (named++ == 0 ? "" : ", ") + names[n];
            }
            if (const size_t more = indices.size() - 1 - named; more > 0)
                others += " and " + std::to_string(more) + " more";
            TRenameStep& step = steps[indices[at]];
            step.Ok = false;
            step.Clash = TRenameStep::TClash::SameTarget;
            step.Others.clear();
            for (size_t n = 0; n < names.size() && step.Others.size() < kNamed; ++n)
                if (n != at) step.Others.push_back(steps[indices[n]].From);
            step.More = indices.size() - 1 - step.Others.size();
            step.Error = "would get the same name as " + others + " (" + Printable(step.To) + "); not renamed";
        }
    }
    for (auto& step : steps) {
        if (!step.Ok || step.Unchanged) continue;
        struct stat st;
        if (::lstat(step.To.c_str(), &st) == 0) {
            step.Ok = false;
            step.Clash = TRenameStep::TClash::TargetExists;
            step.Error = Printable(step.To) + " exists; not renamed";
        }
    }
}


}  // namespace klingmark
