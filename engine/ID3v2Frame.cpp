// A frame held raw: header layouts, size encodings, flags, reading and writing.
#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "ID3v2Frames.h"

namespace klingmark {

bool IsFrameIdChar(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); }

TBuffer RemoveUnsynchronisation(const uint8_t* p, size_t n) {
    TBuffer out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        // Looks at the stored byte before this one, not at the last byte kept. FF 00 00 therefore
        // gives FF 00: the first zero is dropped, and the second follows a zero and stays.
        if (p[i] == 0x00 && i > 0 && p[i - 1] == 0xFF) continue;
        out.push_back(p[i]);
    }
    return out;
}

TID3v2Frame::TID3v2Frame(const std::string& idString, TID3v2FrameVersions version)
    : Version(version), IDString(idString) {
    // The identifier is replaced before it is copied, because the copy relies on it being exactly
    // as long as the header's identifier field. The other header bytes start at 0: no flags and
    // size 0.
    if (!HasValidIDString()) IDString = Version == FV_2 ? "XXX" : "XXXX";
    Header.assign(static_cast<size_t>(HeaderLength()), 0);
    std::copy(IDString.begin(), IDString.end(), Header.begin());
}

bool TID3v2Frame::HasValidIDString() const {
    if (static_cast<int>(IDString.size()) != IdLength()) return false;
    return std::all_of(IDString.begin(), IDString.end(), IsFrameIdChar);
}

namespace {

// An identifier of up to four characters as one number, its length in the high half.
uint64_t PackedId(std::string_view id) {
    // "TT2" gives 0x300545432: the characters 54 54 32 in the low half and the length 3 above
    // them. Comparing two identifiers is then a single integer comparison.
    uint64_t packed = 0;
    for (char c : id) packed = packed << 8 | static_cast<uint8_t>(c);
    return packed | uint64_t{id.size()} << 32;
}

// The known identifiers of each version, packed and sorted, with their kinds. An identifier
// that two rows of the table name keeps the first row's kind, as a search from the top finds.
using TKindsById = std::vector<std::pair<uint64_t, TFrameIDs>>;
const std::array<TKindsById, 5>& KnownKindsById() {
    static const std::array<TKindsById, 5> table = [] {
        std::array<TKindsById, 5> kinds;
        for (size_t version = 0; version < kinds.size(); ++version) {
            for (int i = 0; i < kFrameKindCount; ++i)
                kinds[version].emplace_back(PackedId(ID3v2KnownFrames[i].Identifiers[version]), static_cast<TFrameIDs>(i));
            // The sort must be stable: equal identifiers keep their table order, and lower_bound
            // in GetFrameType returns the first of them.
            std::stable_sort(kinds[version].begin(), kinds[version].end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
        }
        return kinds;
    }();
    return table;
}

}  // namespace

// A kind that is found is kept in FrameType and returned from then on without looking at IDString
// again. An unknown identifier is not remembered and is looked up on each call.
TFrameIDs TID3v2Frame::GetFrameType() {
    if (FrameType != IDv2_UNKNOWN) return FrameType;
    // Every frame of every listed tag asks this: a look-up instead of a pass over the table.
    if (IDString.size() > 4 || static_cast<size_t>(Version) >= 5) return IDv2_UNKNOWN;
    const TKindsById& kinds = KnownKindsById()[static_cast<size_t>(Version)];
    const uint64_t id = PackedId(IDString);
    const auto found = std::lower_bound(kinds.begin(), kinds.end(), id,
                                        [](const auto& entry, uint64_t key) { return entry.first < key; });
    if (found == kinds.end() || found->first != id) return IDv2_UNKNOWN;
    return FrameType = found->second;
}

// The group bit sits in a different place in 2.3 and 2.4. The version is tested first because a
// 2.2 header has only six bytes and no Header[9].
bool TID3v2Frame::HasGroupID() const {
    if (Version == FV_3) return Header[9] & 0x20;
    if (Version == FV_4) return Header[9] & 0x40;
    return false;
}

bool TID3v2Frame::IsUnsynchronised() const { return Version == FV_4 && (Header[9] & 0x02); }

bool TID3v2Frame::HasDataLengthIndicator() const { return Version == FV_4 && (Header[9] & 0x01); }

void TID3v2Frame::SetFrameFlag(int name) {
    if (Version == FV_2 || name < 0 || name > 9) return;
    Header[name <= 3 ? 8 : 9] |= FrameFlagMasks[Version][name];
}

void TID3v2Frame::ClearFrameFlag(int name) {
    if (Version == FV_2 || name < 0 || name > 9) return;
    Header[name <= 3 ? 8 : 9] &= static_cast<uint8_t>(~FrameFlagMasks[Version][name]);
}

// Leaves the two alter-preservation flags and the grouping flag alone; the group byte is held in
// GroupID, apart from Data, and is still written with new content.
void TID3v2Frame::ClearFlagsOnChange() {
    for (int name : {FF_ReadOnly, FF_OtherStatus, FF_Compression, FF_Encryption, FF_Unsynchronisation,
                     FF_DataLengthIndicator, FF_OtherFormat})
        ClearFrameFlag(name);
}

// The encoding depends on the version. A size of 200 is stored as 00 00 C8 in 2.2, 00 00 00 C8 in
// 2.3 and 00 00 01 48 in 2.4, where each byte carries seven bits: 1 * 128 + 72.
void TID3v2Frame::SetDataSize(int32_t n) {
    if (n == -1) n = static_cast<int32_t>(Data.size());
    uint32_t u = static_cast<uint32_t>(n);
    switch (Version) {
    case FV_2:
        Header[3] = static_cast<uint8_t>(u / 65536);
        Header[4] = static_cast<uint8_t>((u % 65536) / 256);
        Header[5] = static_cast<uint8_t>(u % 256);
        break;
    case FV_3:
        Header[4] = static_cast<uint8_t>(u >> 24);
        Header[5] = static_cast<uint8_t>(u >> 16);
        Header[6] = static_cast<uint8_t>(u >> 8);
        Header[7] = static_cast<uint8_t>(u);
        break;
    default:
        Header[4] = static_cast<uint8_t>(u >> 21);
        Header[5] = static_cast<uint8_t>((u >> 14) & 0x7F);
        Header[6] = static_cast<uint8_t>((u >> 7) & 0x7F);
        Header[7] = static_cast<uint8_t>(u & 0x7F);
        break;
    }
}

// Counterpart of SetDataSize. It works in 64 bits, so a 2.3 size with its top bit set stays
// positive and the range check in LoadFromStream can catch it.
int64_t TID3v2Frame::DecodeSize() const {
    const TBuffer& h = Header;
    switch (Version) {
    case FV_2: return (int64_t{h[3]} << 16) | (int64_t{h[4]} << 8) | h[5];
    case FV_3: return (int64_t{h[4]} << 24) | (int64_t{h[5]} << 16) | (int64_t{h[6]} << 8) | h[7];
    default: return (int64_t{h[4]} << 21) + (int64_t{h[5]} << 14) + (int64_t{h[6]} << 7) + h[7];
    }
}

namespace {
// What a read without images holds of a picture: enough for the format, type and
// description of nearly every picture (a longer description is read whole).
constexpr int64_t kHeldPictureHead = 4096;
}  // namespace

void TID3v2Frame::LoadFromStream(TStream& stream, TImageBytes images) {
    Decodable = true;
    Unheld = 0;
    const int idLen = IdLength();
    // A short stream leaves the missing header bytes 0.
    std::fill(Header.begin() + idLen, Header.end(), 0);
    stream.Read(Header.data() + idLen, HeaderLength() - idLen);

    int64_t size = DecodeSize();
    // Only 2.3 can get here with so large a size: three bytes end at 2^24 - 1, and the 2.4 sum is
    // at most 538984575.
    if (size >= (int64_t{1} << 31)) throw EStreamError("frame size out of range");
    // The mask leaves out only the group bit, 0x20. For 2.4, 0xBC leaves out 0x40, 0x02 and 0x01,
    // the bits this class handles. Any other format bit makes the content opaque: Data then keeps
    // it with its extra bytes in front, and saving writes it back that way.
    if (Version == FV_3) Decodable = (Header[9] & 0xDF) == 0;
    if (Version == FV_4) Decodable = (Header[9] & 0xBC) == 0;

    // Frame-level unsynchronisation: undo it on the stored bytes, then read from those.
    TMemoryStream scratch;
    TStream* src = &stream;
    if (IsUnsynchronised()) {
        int64_t n = std::min(size, stream.Remaining());
        TBuffer raw(static_cast<size_t>(n));
        n = stream.Read(raw.data(), n);
        scratch = TMemoryStream(RemoveUnsynchronisation(raw.data(), static_cast<size_t>(n)));
        // Removing bytes shrinks the content, so the size is taken anew: stored FF 00 E0 becomes
        // FF E0, 2 bytes instead of 3. The checks below then measure against scratch.
        size = scratch.Size();
        src = &scratch;
    }

    // The group byte and the four length bytes count in the frame's size but are kept outside
    // Data. With both present, a size of 25 leaves 20 bytes of content.
    int64_t extra = 0;
    if (Decodable) {
        if (HasGroupID()) extra += 1;
        if (HasDataLengthIndicator()) extra += 4;
    }
    if (size < extra) throw EStreamError("frame size too small for its group and length bytes");
    // Checked before allocating: a size the stream cannot deliver is a short read.
    if (size > src->Remaining()) throw EShortRead("frame runs past the frame area");
    if (Decodable) {
        if (HasGroupID()) src->ReadExactly(&GroupID, 1);
        if (HasDataLengthIndicator()) src->ReadExactly(DataLengthIndicator.data(), 4);
    }
    if (images == TImageBytes::Skipped && src == &stream && extra == 0 && Decodable && size > kHeldPictureHead &&
        GetFrameType() == IDv2_PICTURE) {
        src->ReadBuffer(Data, kHeldPictureHead);
        TPictureInfo info;
        if (DecodePictureHead(info) >= 0) {
            // A picture of 100000 bytes keeps 4096 in Data and 95904 in Unheld, so DataLength()
            // still gives 100000. The seek leaves the stream at the frame's end, where a full read
            // would leave it.
            Unheld = size - kHeldPictureHead;
            src->Seek(Unheld, TSeekOrigin::Current);
            return;
        }
        // The head did not end within the bytes held. The stream stands right behind them, so the
        // rest is appended; Unheld stays 0 and the frame can be written again.
        const size_t held = Data.size();
        Data.resize(static_cast<size_t>(size));
        src->ReadExactly(Data.data() + held, size - static_cast<int64_t>(held));
        return;
    }
    src->ReadBuffer(Data, size - extra);
}

// Flags and size are settled before the header goes out, as they are part of it. The length
// indicator's flag is cleared because its four bytes are not written. With a group byte, 20 bytes
// of Data give a size of 21.
void TID3v2Frame::SaveToStream(TStream& stream) {
    if (Unheld > 0) throw EStreamError("a picture whose image was not read cannot be written");
    ClearFrameFlag(FF_Unsynchronisation);
    if (Decodable) {
        ClearFrameFlag(FF_DataLengthIndicator);
        bool group = HasGroupID();
        SetDataSize(static_cast<int32_t>(Data.size() + (group ? 1 : 0)));
        stream.WriteExactly(Header.data(), static_cast<int64_t>(Header.size()));
        if (group) stream.WriteExactly(&GroupID, 1);
    } else {
        // For an opaque frame a group byte, if there is one, is already part of Data and must not
        // be counted or written a second time.
        SetDataSize(-1);
        stream.WriteExactly(Header.data(), static_cast<int64_t>(Header.size()));
    }
    stream.WriteExactly(Data.data(), static_cast<int64_t>(Data.size()));
}

// The group byte goes through the same pass as the content, because LoadFromStream undoes
// unsynchronisation before it reads that byte. The flag is set only when a byte was inserted, and
// the size counts the inserted bytes.
void TID3v2Frame::SaveUnsynchronisedToStream(TStream& stream) {
    if (Unheld > 0) throw EStreamError("a picture whose image was not read cannot be written");
    TMemoryStream plain;
    if (Decodable) {
        ClearFrameFlag(FF_DataLengthIndicator);
        if (HasGroupID()) plain.WriteExactly(&GroupID, 1);
    }
    plain.WriteExactly(Data.data(), static_cast<int64_t>(Data.size()));
    plain.Seek(0);
    TMemoryStream unsynced;
    if (ApplyUnsynchronisation(plain, unsynced))
        SetFrameFlag(FF_Unsynchronisation);
    else
        ClearFrameFlag(FF_Unsynchronisation);
    SetDataSize(static_cast<int32_t>(unsynced.Size()));
    stream.WriteExactly(Header.data(), static_cast<int64_t>(Header.size()));
    stream.WriteExactly(unsynced.Bytes().data(), unsynced.Size());
}

// The exact inverse of RemoveUnsynchronisation: FF 00 becomes FF 00 00 and is read back as FF 00.
bool TID3v2Frame::ApplyUnsynchronisation(TStream& source, TStream& target) {
    TBuffer in(static_cast<size_t>(source.Remaining()));
    // The stream may deliver less than Remaining() said, so the buffer is cut to what was read.
    in.resize(static_cast<size_t>(source.Read(in.data(), static_cast<int64_t>(in.size()))));
    TBuffer out;
    out.reserve(in.size() + in.size() / 64 + 1);
    bool inserted = false;
    for (size_t i = 0; i < in.size(); ++i) {
        out.push_back(in[i]);
        if (in[i] != 0xFF) continue;
        // An FF needs a zero behind it in three cases: before 00, which a reader would otherwise
        // drop; before E0 and above, which would look like an MPEG frame sync; and at the end,
        // where the first byte of whatever follows could complete such a pair.
        if (i + 1 == in.size() || in[i + 1] == 0x00 || in[i + 1] >= 0xE0) {
            out.push_back(0x00);
            inserted = true;
        }
    }
    target.WriteExactly(out.data(), static_cast<int64_t>(out.size()));
    return inserted;
}

}  // namespace klingmark
