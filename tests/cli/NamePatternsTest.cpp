// Name patterns of tag-from-name and rename, and renaming without replacing.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "../engine/TestUtil.h"
#include "Cli.h"
#include "NamePatterns.h"
#include "TagEdit.h"

using namespace klingmark;
using namespace klingmark::cli;
using namespace kmtest;
namespace fs = std::filesystem;

namespace {

using Fields = std::map<std::string, std::string>;  // option name -> text

TNamePattern Parsed(const std::string& text) {
    TNamePattern p;
    std::string error;
    EXPECT_TRUE(ParseNamePattern(text, p, error)) << text << ": " << error;
    return p;
}

std::optional<Fields> Matched(const std::string& pattern, const std::string& subject) {
    auto m = MatchNamePattern(Parsed(pattern), subject);
    if (!m) return std::nullopt;
    Fields f;
    for (auto& [field, text] : *m) f[FieldOptionName(field)] = text;
    return f;
}

}  // namespace

TEST(NamePattern, MatchTakesTheShortestTextPerField) {
    const struct {
        const char* Pattern;
        const char* Subject;
        std::optional<Fields> Want;
    } cases[] = {
        {"%{track} - %{artist} - %{title}", "01 - AC - DC - Song", Fields{{"track", "01"}, {"artist", "AC"}, {"title", "DC - Song"}}},
        {"%{track}. %{title}", "3. Mr. Brown", Fields{{"track", "3"}, {"title", "Mr. Brown"}}},
        {"%{track:2} %{title}", "07 Intro", Fields{{"track", "07"}, {"title", "Intro"}}},
        {"%{artist} - %{title}", "Song without separator", std::nullopt},
        {"%{track} - %{title}", "01 -Song", std::nullopt},           // literal text must match exactly
        {"%{track} - %{title}", "01 - ", std::nullopt},              // a field takes at least one character
        {"%{track}%{title}", "5", std::nullopt},
        {"%{artist}%{title}", "\xC3\x84rger", Fields{{"artist", "\xC3\x84"}, {"title", "rger"}}},  // whole characters
        {"%{artist} - %{title} (%{artist})", "Anna - X (Bo)", std::nullopt},  // a repeated field matches the same text
        {"%{artist} - %{title} (%{artist})", "Anna - X (Anna)", Fields{{"artist", "Anna"}, {"title", "X"}}},
        {"%{artist}/%{album}/%{track} %{title}", "Anna/Erstes Album/01 Intro",
         Fields{{"artist", "Anna"}, {"album", "Erstes Album"}, {"track", "01"}, {"title", "Intro"}}},
        {"%{album}/%{title}", "A/B/C", std::nullopt},  // a field never takes a "/"
        {"Disc %{track}", "disc 1", std::nullopt},
        {"%{year} %{original-artist} - %{genre}", "1999 The Who - Rock",
         Fields{{"year", "1999"}, {"original-artist", "The Who"}, {"genre", "Rock"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Pattern) + " | " + c.Subject);
        EXPECT_EQ(Matched(c.Pattern, c.Subject), c.Want);
    }
}

TEST(NamePattern, BadPatternsAreRefused) {
    for (const char* text : {"%{nope} x", "%{title", "%{title:2}", "%{track:x}", "%{track:}", "", "%{}"}) {
        TNamePattern p;
        std::string error;
        EXPECT_FALSE(ParseNamePattern(text, p, error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
}

TEST(NamePattern, SubjectIsTheNameBehindItsFolders) {
    EXPECT_EQ(NameSubject("/m/Anna/Album/01 Intro.mp3", 0), "01 Intro");
    EXPECT_EQ(NameSubject("/m/Anna/Album/01 Intro.mp3", 2), "Anna/Album/01 Intro");
    EXPECT_EQ(NameSubject("/m/Anna/./Album/../Album/x.y.mp3", 1), "Album/x.y");
    EXPECT_EQ(NameSubject("/a.mp3", 1), std::nullopt);
    // A relative path is matched with the folders it stands in.
    const std::string here = fs::current_path().filename().string();
    EXPECT_EQ(NameSubject("b.mp3", 1).value_or(""), here.empty() ? "" : here + "/b");
}

TEST(NamePattern, ExpandMakesValuesFitForFileNames) {
    const struct {
        const char* Pattern;
        Fields Values;
        std::optional<std::string> Empty;
        std::string Want;
        std::vector<std::string> Missing;
    } cases[] = {
        {"%{track:2} - %{title}", {{"track", "3/12"}, {"title", "A/B"}}, {}, "03 - A-B", {}},
        {"%{track:2} %{title}", {{"track", "12"}, {"title", " ..Hidden.. "}}, {}, "12 Hidden", {}},
        {"%{track:3}", {{"track", "7"}}, {}, "007", {}},
        {"%{track:2}", {{"track", "A1"}}, {}, "A1", {}},
        {"%{track}", {{"track", "3/12"}}, {}, "3-12", {}},
        {"%{artist} - %{title}", {{"artist", "a\nb\x1b" "c\xC2\x85" "d"}, {"title", "\xC3\xBC"}}, {}, "abcd - \xC3\xBC", {}},
        {"%{artist} - %{title}", {{"title", "T"}}, {}, " - T", {"artist"}},
        {"%{artist} - %{title} %{artist}", {{"title", "..."}}, {}, " -  ", {"artist", "title"}},
        {"%{artist} - %{title}", {{"title", "T"}}, std::string("Unbekannt/X"), "Unbekannt-X - T", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Pattern);
        auto got = ExpandNamePattern(
            Parsed(c.Pattern),
            [&](size_t field) {
                auto it = c.Values.find(FieldOptionName(field));
                return it == c.Values.end() ? std::string() : it->second;
            },
            c.Empty);
        EXPECT_EQ(got.EmptyFields, c.Missing);
        if (c.Missing.empty()) {
            EXPECT_EQ(got.Name, c.Want);
        }
    }
}

// Every collision fails and keeps the names; a target that appears after the check is not
// replaced either.
TEST(RenameSteps, NeverReplaceAFile) {
    TempDir dir;
    auto path = [&](const std::string& name) { return (dir.Path / name).string(); };
    for (const char* name : {"a.mp3", "b.mp3", "c.mp3", "d.mp3", "e.mp3", "taken.mp3"}) dir.File(name, S(name));
    auto step = [&](const std::string& from, const std::string& to) {
        TRenameStep s;
        s.From = path(from);
        s.To = path(to);
        s.Unchanged = from == to;
        return s;
    };
    std::vector<TRenameStep> steps = {
        step("a.mp3", "taken.mp3"),  // an existing file
        step("b.mp3", "same.mp3"),   // two files to one name
        step("c.mp3", "same.mp3"),
        step("d.mp3", "d.mp3"),      // the name stays
        step("e.mp3", "late.mp3"),   // its target appears after the check
    };
    CheckRenameTargets(steps);
    EXPECT_FALSE(steps[0].Ok);
    EXPECT_NE(steps[0].Error.find("taken.mp3 exists"), std::string::npos) << steps[0].Error;
    for (int i : {1, 2}) {
        EXPECT_FALSE(steps[i].Ok);
        const std::string other = i == 1 ? "c.mp3" : "b.mp3";
        EXPECT_NE(steps[i].Error.find("same name as " + path(other)), std::string::npos) << steps[i].Error;
    }
    EXPECT_TRUE(steps[3].Ok);
    EXPECT_TRUE(steps[4].Ok);
    // The rename itself (the engine's edit path) does not replace a name that appeared since.
    dir.File("late.mp3", S("someone else's"));
    TEditOptions forced;  // the files here are too short for a tag header
    forced.WriteIncomplete = true;
    const TEditResult late = EditTagFile(steps[4].From, forced, [&](TEdit& edit) {
        edit.Action = TEditAction::Rename;
        edit.NewName = steps[4].To;
    });
    EXPECT_EQ(late.Status, TEditStatus::Failed);
    EXPECT_EQ(late.RenameErrno, EEXIST);
    for (const char* name : {"a.mp3", "b.mp3", "c.mp3", "d.mp3", "e.mp3", "taken.mp3"})
        EXPECT_EQ(ReadAll(path(name)), S(name)) << name;
    EXPECT_EQ(ReadAll(path("late.mp3")), S("someone else's"));
    EXPECT_FALSE(fs::exists(path("same.mp3")));
}

namespace {

// Matching as it was first written: every split tried, shortest first, with no memory of
// what failed. Exponential, so only for small cases; the matcher must give what it gives.
bool SplitEverywhere(const TNamePattern& pattern, size_t k, const std::string& subject, size_t pos,
                     std::vector<std::optional<std::string>>& bound) {
    if (k == pattern.Parts.size()) return pos == subject.size();
    const TPatternPart& part = pattern.Parts[k];
    const std::string* literal = part.IsField ? (bound[part.Field] ? &*bound[part.Field] : nullptr) : &part.Text;
    if (literal) {
        if (subject.compare(pos, literal->size(), *literal) != 0) return false;
        return SplitEverywhere(pattern, k + 1, subject, pos + literal->size(), bound);
    }
    for (size_t end = pos + 1; end <= subject.size(); ++end) {
        if (subject[end - 1] == '/') break;
        if (end < subject.size() && (static_cast<unsigned char>(subject[end]) & 0xC0) == 0x80) continue;
        bound[part.Field] = subject.substr(pos, end - pos);
        if (SplitEverywhere(pattern, k + 1, subject, end, bound)) return true;
    }
    bound[part.Field].reset();
    return false;
}

std::optional<TMatchedFields> ReferenceMatch(const TNamePattern& pattern, const std::string& subject) {
    std::vector<std::optional<std::string>> bound(TagFields.size());
    if (!SplitEverywhere(pattern, 0, subject, 0, bound)) return std::nullopt;
    TMatchedFields fields;
    for (const auto& part : pattern.Parts) {
        if (!part.IsField || !bound[part.Field]) continue;
        fields.emplace_back(part.Field, *bound[part.Field]);
        bound[part.Field].reset();
    }
    return fields;
}

}  // namespace

// Random small patterns, repeated fields and folders among them, against names that mostly
// come from expanding the pattern (so that they match, often in more than one way).
TEST(NamePattern, MatchAgreesWithTryingEverySplit) {
    std::mt19937 random(20240501);
    auto pick = [&](auto&& items) { return items[random() % std::size(items)]; };
    // A lone continuation byte too: a field never ends before one, a field named again may.
    const char* pieces[] = {"a", "b", " ", "-", " - ", "/", "\xC3\xA4", "ab", "\xA4"};
    const char* fields[] = {"title", "artist", "album"};
    int matched = 0, repeated = 0;
    for (int round = 0; round < 50000; ++round) {
        std::string pattern, subject;
        std::map<std::string, std::string> texts;
        const size_t parts = 1 + random() % 6;
        for (size_t p = 0; p < parts; ++p) {
            if (random() % 2) {
                const std::string field = pick(fields);
                pattern += "%{" + field + "}";
                if (!texts.count(field)) {
                    std::string text;
                    for (size_t n = 1 + random() % 3; n-- > 0;) text += pick(pieces);
                    texts[field] = text;
                }
                subject += texts[field];
            } else {
                const std::string literal = pick(pieces);
                pattern += literal;
                subject += literal;
            }
        }
        if (random() % 4 == 0) {  // some names that were not made from the pattern
            subject.clear();
            for (size_t n = random() % 10; n-- > 0;) subject += pick(pieces);
        }
        SCOPED_TRACE("pattern \"" + pattern + "\", name \"" + subject + "\"");
        const TNamePattern parsed = Parsed(pattern);
        const auto want = ReferenceMatch(parsed, subject);
        ASSERT_EQ(MatchNamePattern(parsed, subject), want);
        matched += want.has_value();
        repeated += want && want->size() < static_cast<size_t>(std::count(pattern.begin(), pattern.end(), '%'));
    }
    // The table must have reached both outcomes and the repeated-field rule.
    EXPECT_GT(matched, 10000);
    EXPECT_GT(repeated, 2000);
}

// Names on which trying every split never ends: many fields with room to move, and a tail
// that fails only at the very end. The results are the rule's.
TEST(NamePattern, LongNamesWithManyFields) {
    auto words = [](int count, const std::string& word) {
        std::string s;
        for (int i = 0; i < count; ++i) s += (i ? " " : "") + word;
        return s;
    };
    const std::string seven = "%{title} %{artist} %{album} %{genre} %{track} %{year} %{comment}";
    const std::string ten = seven + " %{composer} %{copyright} %{publisher}";
    const std::string name200 = words(50, "abc");    // 199 bytes
    const std::string name255 = words(64, "abc");    // 255 bytes
    EXPECT_EQ(MatchNamePattern(Parsed(seven + " END"), name200), std::nullopt);
    EXPECT_EQ(MatchNamePattern(Parsed(ten + "!"), name255), std::nullopt);
    EXPECT_EQ(MatchNamePattern(Parsed(ten + " %{artist}X"), name255), std::nullopt);
    // The same names match once the tail is there: the first nine fields take one word each,
    // the last the rest.
    const auto got = Matched(ten + " END", name255 + " END");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->at("title"), "abc");
    EXPECT_EQ(got->at("copyright"), "abc");
    EXPECT_EQ(got->at("publisher"), words(55, "abc"));
    // A repeated field: artist must come back as the last word.
    const auto back = Matched("%{artist} %{title} %{album} %{artist}", words(80, "abc") + " Zed abc");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->at("artist"), "abc");
    EXPECT_EQ(back->at("title"), "abc");
    EXPECT_EQ(back->at("album"), words(78, "abc") + " Zed");
}

// A collision names at most three of the other files, and how many more there are.
TEST(RenameSteps, CollisionMessagesStayShort) {
    TempDir dir;
    for (const size_t group : {2u, 4u, 5u, 1000u}) {
        SCOPED_TRACE(group);
        std::vector<TRenameStep> steps;
        for (size_t i = 0; i < group; ++i) {
            TRenameStep s;
            s.From = (dir.Path / ("f" + std::to_string(i) + ".mp3")).string();
            s.To = (dir.Path / "same.mp3").string();
            steps.push_back(s);
        }
        CheckRenameTargets(steps);
        const size_t named = std::min<size_t>(group - 1, 3);
        for (size_t i = 0; i < group; ++i) {
            const std::string& error = steps[i].Error;
            EXPECT_FALSE(steps[i].Ok);
            size_t names = 0;
            for (size_t j = 0; j < group; ++j) {
                if (error.find("/f" + std::to_string(j) + ".mp3") == std::string::npos) continue;
                EXPECT_NE(j, i) << error;  // never itself
                ++names;
            }
            EXPECT_EQ(names, named) << error;
            const std::string more = group - 1 > 3 ? " and " + std::to_string(group - 1 - 3) + " more" : "";
            EXPECT_NE(error.find("would get the same name as "), std::string::npos) << error;
            if (!more.empty()) {
                EXPECT_NE(error.find(more + " (" + steps[i].To + "); not renamed"), std::string::npos) << error;
            } else {
                EXPECT_EQ(error.find(" more"), std::string::npos) << error;
            }
        }
    }
}
