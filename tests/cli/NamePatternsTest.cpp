// Name patterns of tag-from-name and rename, and renaming without replacing.
#include <gtest/gtest.h>

#include <map>

#include "../engine/TestUtil.h"
#include "Cli.h"
#include "NamePatterns.h"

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
    dir.File("late.mp3", S("someone else's"));
    RunRenames(steps);
    EXPECT_FALSE(steps[4].Ok);
    EXPECT_NE(steps[4].Error.find("late.mp3 exists"), std::string::npos) << steps[4].Error;
    for (const char* name : {"a.mp3", "b.mp3", "c.mp3", "d.mp3", "e.mp3", "taken.mp3"})
        EXPECT_EQ(ReadAll(path(name)), S(name)) << name;
    EXPECT_EQ(ReadAll(path("late.mp3")), S("someone else's"));
    EXPECT_FALSE(fs::exists(path("same.mp3")));

    EXPECT_EQ(RenameWithoutReplacing(path("a.mp3"), path("b.mp3")), EEXIST);
    EXPECT_EQ(RenameWithoutReplacing(path("a.mp3"), path("new.mp3")), 0);
    EXPECT_EQ(ReadAll(path("new.mp3")), S("a.mp3"));
    EXPECT_FALSE(fs::exists(path("a.mp3")));
}
