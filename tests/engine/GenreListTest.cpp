// The numbered genre names.
#include <gtest/gtest.h>

#include <set>

#include "ID3v2Tag.h"

using namespace klingmark;

namespace {

// Odd spellings such as "Psychadelic" and "Bebob" are expected as they stand; correcting one in
// the list breaks this test and lookups by the old name.
TEST(GenreListTest, HoldsTheNumberedNamesWithTheirSpellings) {
    ASSERT_EQ(GenreList.Count(), 148);
    ASSERT_EQ(GenreList.Names().size(), 148u);
    const std::pair<int, const char*> entries[] = {
        {0, "Blues"}, {13, "Pop"}, {17, "Rock"}, {40, "AlternRock"}, {67, "Psychadelic"}, {78, "Rock & Roll"},
        {85, "Bebob"}, {92, "Progessive Rock"}, {123, "A capella"}, {133, "Negerunk"}, {144, "Trash Metal"},
        {146, "JPop"}, {147, "Synthpop"}};
    for (auto [index, name] : entries) EXPECT_EQ(GenreList[index], name) << index;
}

// IndexOf ignores case and returns one number, so two names that differ only in case would leave
// one of them unreachable.
TEST(GenreListTest, HasNoDuplicatesIgnoringCase) {
    std::set<std::string> seen;
    for (std::string name : GenreList.Names()) {
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_TRUE(seen.insert(name).second) << name;
    }
}

// Nothing else is forgiven: a trailing space gives -1, and "Progressive Rock" is not found because
// entry 92 is spelled "Progessive Rock".
TEST(GenreListTest, IndexOfIgnoresCaseOnly) {
    const std::pair<const char*, int> cases[] = {
        {"rock", 17},  {"ROCK", 17},     {"rOcK", 17},         {"Synthpop", 147}, {"blues", 0},
        {"Hip Hop", -1}, {"", -1},       {"Rock ", -1},        {"Progressive Rock", -1}, {"r&b", 14},
        {"a CAPELLA", 123}};
    for (auto [name, index] : cases) EXPECT_EQ(GenreList.IndexOf(name), index) << name;
}

}  // namespace
