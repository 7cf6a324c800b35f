// Name patterns of `tag-from-name` and `rename` ("%{track:2} - %{title}"), and the check that
// a rename run replaces no file (the renames themselves go through the engine's edit path).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace klingmark {

// One piece of a pattern: literal text, or a field named by its `set` option name with an
// optional least number of digits (only %{track:N}: the number before any "/").
struct TPatternPart {
    bool IsField = false;
    std::string Text;   // literal text
    size_t Field = 0;   // index into TagFields
    int Width = 0;
};

struct TNamePattern {
    std::vector<TPatternPart> Parts;
    int Folders = 0;  // how many "/" the pattern holds: folders above the file it matches
};

// The name of TagFields[field] in patterns and as the command line's option (without "--"):
// "title", "original-artist", ...
const char* FieldOptionName(size_t field);

// Parses text; false with the reason in error (unknown field, "%{" without "}", a width
// on another field than track).
bool ParseNamePattern(const std::string& text, TNamePattern& pattern, std::string& error);

// The text a pattern with `folders` "/" is matched against: the file name without its
// extension, behind the names of that many folders above it (from the absolute path),
// joined by "/". Nothing when the path has fewer folders.
std::optional<std::string> NameSubject(const std::string& path, int folders);

// Field index and matched text, in pattern order (a field named twice is listed once and
// must match the same text both times).
using TMatchedFields = std::vector<std::pair<size_t, std::string>>;
// Matches subject: literal text exactly, each field the shortest non-empty text that lets
// the rest match; fields never take a "/". Nothing when the subject does not match. Takes
// about (parts x bytes of the subject) steps for a pattern without repeated fields; a field
// named twice multiplies that by at most the number of texts it can take.
std::optional<TMatchedFields> MatchNamePattern(const TNamePattern& pattern, const std::string& subject);

// Why setting the year field to year (UTF-8) in a tag of the given major version would delete
// the year instead of storing it (see YearWouldBeDropped), as the reason a file fails, naming
// --force; empty when the year is stored, or is empty and so deletes the field on purpose.
// Shared by `set --year` and the %{year} of tag-from-name.
std::string DroppedYearProblem(const std::string& year, uint8_t version);

// A field value made fit for a file name: "/" becomes "-", control characters are dropped,
// leading and trailing spaces and dots are trimmed.
std::string FileNameSafe(const std::string& value);

struct TExpandedName {
    std::string Name;
    std::vector<std::string> EmptyFields;  // option names of fields that had no text
};
// The file name (without extension) for a file whose field texts value(field) gives. A field
// whose text is empty after FileNameSafe takes emptyText when given, else it is listed in
// EmptyFields.
TExpandedName ExpandNamePattern(const TNamePattern& pattern, const std::function<std::string(size_t field)>& value,
                                const std::optional<std::string>& emptyText);

// One file of a rename run.
struct TRenameStep {
    std::string From, To;
    bool Ok = true;
    bool Unchanged = false;  // the name stays as it is
    std::string Error;       // why not, in the command line's words
    // What CheckRenameTargets found, for other words: the target exists, or other steps
    // have the same target (at most three of them named, More the rest).
    enum class TClash { None, TargetExists, SameTarget } Clash = TClash::None;
    std::vector<std::string> Others;
    size_t More = 0;
};
// Fails every step whose target exists, and every pair of steps with the same target (each
// naming the other); such files keep their names.
void CheckRenameTargets(std::vector<TRenameStep>& steps);

}  // namespace klingmark
