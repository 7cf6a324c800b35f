// Name patterns and renaming without replacing.
#include "NamePatterns.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include "Cli.h"

namespace klingmark::cli {

namespace fs = std::filesystem;

namespace {

// Splits a text such as "%{artist} - %{title}" into literal and field parts, then uses them either
// to read field values out of a path or to build a name from field values, and carries out
// renames. ParseNamePattern fills the TNamePattern that MatchNamePattern and ExpandNamePattern go
// through part by part; a field is known throughout by its index in TagFields. For renames,
// CheckRenameTargets marks the steps that must not go ahead and RunRenames skips those, both
// reporting through Ok and Error of the step.
constexpr size_t kTrackField = 4;

std::optional<size_t> FieldByOptionName(const std::string& name) {
    for (size_t i = 0; i < TagFields.size(); ++i)
        if (name == FieldOptionName(i)) return i;
    return std::nullopt;
}

// The top two bits of a continuation byte are 10: 0xA9 gives 0x80, while a lead byte such as 0xC3
// gives 0xC0.
bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Matches the parts from k on against the subject from pos on, one part per call, and backtracks
// when the rest does not fit. The whole subject must be used up: for "%{artist} - %{title}" and "A
// - B - C", artist takes "A", and title grows from "B" to "B - C".
bool Match(const TNamePattern& pattern, size_t k, const std::string& subject, size_t pos,
           std::vector<std::optional<std::string>>& bound) {
    if (k == pattern.Parts.size()) return pos == subject.size();
    const TPatternPart& part = pattern.Parts[k];
    // A field bound earlier in the pattern acts as literal text, so its second place must hold the
    // same value.
    const std::string* literal = part.IsField ? (bound[part.Field] ? &*bound[part.Field] : nullptr) : &part.Text;
    if (literal) {
        if (subject.compare(pos, literal->size(), *literal) != 0) return false;
        return Match(pattern, k + 1, subject, pos + literal->size(), bound);
    }
    // Shortest first; never across a folder, never inside a UTF-8 sequence.
    for (size_t end = pos + 1; end <= subject.size(); ++end) {
        if (subject[end - 1] == '/') break;
        if (end < subject.size() && IsContinuationByte(subject[end])) continue;
        bound[part.Field] = subject.substr(pos, end - pos);
        if (Match(pattern, k + 1, subject, end, bound)) return true;
    }
    // Frees the field again for the caller's next try; a leftover value would be taken as literal
    // text there.
    bound[part.Field].reset();
    return false;
}

// Strips both ends: " .Intro. " becomes "Intro", and a value of ".." becomes empty.
std::string Trim(std::string s) {
    auto edge = [](char c) { return c == ' ' || c == '.'; };
    size_t b = 0, e = s.size();
    while (b < e && edge(s[b])) ++b;
    while (e > b && edge(s[e - 1])) --e;
    return s.substr(b, e - b);
}

}  // namespace

// Literal text gathers in one string that is flushed before each field and at the end, so
// "%{track:2} %{title}" gives three parts: track with width 2, a space, title. On false, error is
// set and pattern may be partly filled.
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
            // At most two digits get here, so stoi can neither throw nor overflow.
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
    // Only an empty text ends up without parts.
    if (pattern.Parts.empty()) {
        error = "the pattern is empty";
        return false;
    }
    return true;
}

// The path's end in the form a pattern describes: "/music/A/B/01 X.mp3" with one folder gives
// "B/01 X". Only the last extension is dropped. Gives nothing when the path has fewer folders than
// asked for.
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
    std::vector<std::optional<std::string>> bound(TagFields.size());
    if (!Match(pattern, 0, subject, 0, bound)) return std::nullopt;
    TMatchedFields fields;
    for (const auto& part : pattern.Parts) {
        if (!part.IsField || !bound[part.Field]) continue;
        fields.emplace_back(part.Field, *bound[part.Field]);
        bound[part.Field].reset();  // listed once
    }
    return fields;
}

// Makes a field value usable as part of one name: "AC/DC" becomes "AC-DC", so a value cannot add a
// folder level. Slashes in the pattern's own text do not pass through here.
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
            // Skips the second byte too, which would otherwise stay behind as a stray continuation
            // byte.
            ++i;  // a C1 control character (U+0080..U+009F)
        } else {
            out += static_cast<char>(c);
        }
    }
    // Trimmed last, since dropping control characters can bring a space or dot to either end.
    return Trim(out);
}

// Goes on past an empty field and collects its name in EmptyFields, so the caller learns of all of
// them at once.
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
            // With width 2, " 3 /12" is cut to " 3 ", then "3", then padded to "03"; "A1" and
            // "123" stay as they are.
            const size_t b = text.find_first_not_of(' '), e = text.find_last_not_of(' ');
            text = b == std::string::npos ? "" : text.substr(b, e - b + 1);
            if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos &&
                text.size() < static_cast<size_t>(part.Width))
                text.insert(0, static_cast<size_t>(part.Width) - text.size(), '0');
        }
        // Must follow the cut at "/" above: cleaned first, "3/12" would be "3-12" and no longer a
        // number.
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

// Returns 0 or an errno value. The kernel checks for the target and renames in one step, so a file
// created in between is not overwritten.
int RenameWithoutReplacing(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    const int e = errno;
    // These three can mean that the flag is not supported; any other error, EEXIST included, is
    // the final answer.
    if (e != EINVAL && e != ENOSYS && e != ENOTSUP) return e;
    // The file system cannot rename without replacing; a new link never replaces either.
    if (::link(from.c_str(), to.c_str()) != 0) return errno;
    // If the old name cannot be removed, the new link is taken back, and errno is saved first
    // because that second unlink may change it.
    if (::unlink(from.c_str()) != 0) {
        const int u = errno;
        ::unlink(to.c_str());
        return u;
    }
    return 0;
}

// Marks clashes before anything is renamed. Steps that share a target all fail, with none
// preferred.
void CheckRenameTargets(std::vector<TRenameStep>& steps) {
    auto key = [](const std::string& path) {
        std::error_code ec;
        // Makes different spellings of one path equal, "x/../b.mp3" and "b.mp3" for example;
        // symbolic links are not resolved.
        return fs::absolute(fs::path(path), ec).lexically_normal().string();
    };
    std::map<std::string, std::vector<size_t>> byTarget;
    for (size_t i = 0; i < steps.size(); ++i)
        if (steps[i].Ok) byTarget[key(steps[i].To)].push_back(i);
    for (auto& [target, indices] : byTarget) {
        if (indices.size() < 2) continue;
        for (size_t i : indices) {
            std::string others;
            for (size_t j : indices)
                if (j != i) others += (others.empty() ? "" : ", ") + Printable(steps[j].From);
            steps[i].Ok = false;
            steps[i].Error = "would get the same name as " + others + " (" + Printable(steps[i].To) + "); not renamed";
        }
    }
    for (auto& step : steps) {
        if (!step.Ok || step.Unchanged) continue;
        struct stat st;
        // lstat also finds a symbolic link whose target is missing. A name that another step would
        // free still counts as taken, so swapping two names is refused.
        if (::lstat(step.To.c_str(), &st) == 0) {
            step.Ok = false;
            step.Error = Printable(step.To) + " exists; not renamed";
        }
    }
}

// A failed step is marked and the rest still run. EEXIST remains possible here, as a file may have
// appeared since the check.
void RunRenames(std::vector<TRenameStep>& steps) {
    for (auto& step : steps) {
        if (!step.Ok || step.Unchanged) continue;
        if (const int e = RenameWithoutReplacing(step.From, step.To); e != 0) {
            step.Ok = false;
            step.Error = e == EEXIST ? Printable(step.To) + " exists; not renamed"
                                     : "cannot be renamed to " + Printable(step.To) + " (" + std::strerror(e) + ")";
        }
    }
}

}  // namespace klingmark::cli
