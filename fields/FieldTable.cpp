/*
 * Defines the one table that ties each grid key to a getter and a setter of TID3v2Tag, so that
 * code can walk the fields in a loop and call the accessors through member pointers on a tag it
 * supplies. The table holds no tag data itself.
 */
#include "FieldTable.h"

namespace klingmark {

// The header's extern declaration gives this const array external linkage. With fewer entries than
// kTagFieldCount it would still compile, leaving null pointers at the end; with more it would not.
const std::array<TTagField, kTagFieldCount> TagFields = {{
    {"Title", &TID3v2Tag::GetTitle, &TID3v2Tag::SetTitle},
    {"Artist", &TID3v2Tag::GetArtist, &TID3v2Tag::SetArtist},
    {"Album", &TID3v2Tag::GetAlbum, &TID3v2Tag::SetAlbum},
    {"Genre", &TID3v2Tag::GetGenre, &TID3v2Tag::SetGenre},
    {"Track", &TID3v2Tag::GetTrack, &TID3v2Tag::SetTrack},
    {"Year", &TID3v2Tag::GetYear, &TID3v2Tag::SetYear},
    {"Comment", &TID3v2Tag::GetComment, &TID3v2Tag::SetComment},
    {"Composer", &TID3v2Tag::GetComposer, &TID3v2Tag::SetComposer},
    {"OriginalArtist", &TID3v2Tag::GetOriginalArtist, &TID3v2Tag::SetOriginalArtist},
    {"Copyright", &TID3v2Tag::GetCopyright, &TID3v2Tag::SetCopyright},
    {"EncodedBy", &TID3v2Tag::GetEncodedBy, &TID3v2Tag::SetEncodedBy},
    {"Languages", &TID3v2Tag::GetLanguages, &TID3v2Tag::SetLanguages},
    {"SoftwareSettings", &TID3v2Tag::GetSoftwareSettings, &TID3v2Tag::SetSoftwareSettings},
    {"Mediatype", &TID3v2Tag::GetMediaType, &TID3v2Tag::SetMediaType},
    {"Publisher", &TID3v2Tag::GetPublisher, &TID3v2Tag::SetPublisher},
    {"OriginalReleaseYear", &TID3v2Tag::GetOriginalReleaseYear, &TID3v2Tag::SetOriginalReleaseYear},
    // Spelled so in the editor's grid.
    {"OriginalAlbumTite", &TID3v2Tag::GetOriginalAlbumTitle, &TID3v2Tag::SetOriginalAlbumTitle},
    {"OriginalLyricist", &TID3v2Tag::GetOriginalLyricist, &TID3v2Tag::SetOriginalLyricist},
}};

}  // namespace klingmark
