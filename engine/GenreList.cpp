// The genre names of ID3v1, numbered as ID3v2 genre frames refer to them: "(17)" is Rock.
#include <algorithm>

#include "ID3v2Tag.h"

namespace klingmark {

namespace {

// Index = genre number. The spellings are the established ones of this list, odd ones
// ("Psychadelic", "Bebob", "Progessive Rock") included, since stored numbers refer to them.
const std::vector<std::string>& Table() {
    // Built on the first call and shared from then on, so it is ready even when another file's
    // static initialiser asks for it. An entry's position is its number: inserting, removing or
    // sorting names would change the meaning of every stored number behind that place.
    static const std::vector<std::string> names = {
        "Blues", "Classic Rock", "Country", "Dance", "Disco", "Funk", "Grunge", "Hip-Hop", "Jazz",
        "Metal", "New Age", "Oldies", "Other", "Pop", "R&B", "Rap", "Reggae", "Rock", "Techno",
        "Industrial", "Alternative", "Ska", "Death Metal", "Pranks", "Soundtrack", "Euro-Techno",
        "Ambient", "Trip-Hop", "Vocal", "Jazz+Funk", "Fusion", "Trance", "Classical", "Instrumental",
        "Acid", "House", "Game", "Sound Clip", "Gospel", "Noise", "AlternRock", "Bass", "Soul", "Punk",
        "Space", "Meditative", "Instrumental Pop", "Instrumental Rock", "Ethnic", "Gothic", "Darkwave",
        "Techno-Industrial", "Electronic", "Pop-Folk", "Eurodance", "Dream", "Southern Rock", "Comedy",
        "Cult", "Gangsta", "Top 40", "Christian Rap", "Pop/Funk", "Jungle", "Native American",
        "Cabaret", "New Wave", "Psychadelic", "Rave", "Showtunes", "Trailer", "Lo-Fi", "Tribal",
        "Acid Punk", "Acid Jazz", "Polka", "Retro", "Musical", "Rock & Roll", "Hard Rock", "Folk",
        "Folk-Rock", "National Folk", "Swing", "Fast Fusion", "Bebob", "Latin", "Revival", "Celtic",
        "Bluegrass", "Avantgarde", "Gothic Rock", "Progessive Rock", "Psychedelic Rock",
        "Symphonic Rock", "Slow Rock", "Big Band", "Chorus", "Easy Listening", "Acoustic", "Humour",
        "Speech", "Chanson", "Opera", "Chamber Music", "Sonata", "Symphony", "Booty Bass", "Primus",
        "Porn Groove", "Satire", "Slow Jam", "Club", "Tango", "Samba", "Folklore", "Ballad",
        "Power Ballad", "Rhythmic Soul", "Freestyle", "Duet", "Punk Rock", "Drum Solo", "A capella",
        "Euro-House", "Dance Hall", "Goa", "Drum & Bass", "Club-House", "Hardcore", "Terror", "Indie",
        "BritPop", "Negerunk", "Polsk Punk", "Beat", "Christian Gangsta Rap", "Heavy Metal",
        "Black Metal", "Crossover", "Contemporary Christian", "Christian Rock", "Merengue", "Salsa",
        "Trash Metal", "Anime", "JPop", "Synthpop",
    };
    return names;
}

// Folds only A-Z, independent of the locale: 'R' (82) becomes 114, which is 'r', while bytes above
// 127 must match exactly. The sizes are compared first because std::equal reads as many characters
// from b as a has.
bool EqualIgnoringCase(const std::string& a, const std::string& b) {
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [&](char x, char y) { return lower(static_cast<unsigned char>(x)) == lower(static_cast<unsigned char>(y)); });
}

}  // namespace

const TGenreList GenreList{};

int TGenreList::Count() const { return static_cast<int>(Table().size()); }

// at() checks the range. A negative index turns into a huge size_t, so -1 throws std::out_of_range
// just as Count() does.
const std::string& TGenreList::operator[](int index) const { return Table().at(static_cast<size_t>(index)); }

// The whole name must match apart from case: "rock" gives 17, while "Rock " with a space at its
// end gives -1. Callers must test for -1 before using the result with operator[], which would
// throw.
int TGenreList::IndexOf(const std::string& name) const {
    const auto& names = Table();
    for (size_t i = 0; i < names.size(); ++i)
        if (EqualIgnoringCase(names[i], name)) return static_cast<int>(i);
    return -1;
}

// The reference is to the shared static table, so it stays valid after the call and costs no copy.
const std::vector<std::string>& TGenreList::Names() const { return Table(); }

}  // namespace klingmark
