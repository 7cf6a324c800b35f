// Small files built in code for the editing tests, with and without a window: tags of a
// given version, text and picture frames, a few frames of audio, pictures.
#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <algorithm>
#include <cstdint>
#include <string>

#include "TestUtil.h"

namespace edittest {

using kmtest::B;
using kmtest::Bytes;
using kmtest::Frame;  // versions 3 and 4 with flags 0
using kmtest::S;
using kmtest::operator+;
inline Bytes FromQt(const QByteArray& a) { return Bytes(a.begin(), a.end()); }
// A version-2.2 frame: three-letter identifier, 24-bit size.
inline Bytes Frame22(const std::string& id, const Bytes& data) { return Frame(2, id, data); }
inline Bytes Text(const std::string& latin1) { return B({0}) + S(latin1); }
// A tag of the given version holding frames, followed by padding bytes.
inline Bytes Tag(int version, const Bytes& frames, uint32_t padding = 0) {
    return kmtest::TagHeader(version, 0, static_cast<uint32_t>(frames.size()) + padding) + frames + Bytes(padding, 0);
}
// Three MPEG-1 layer III frames, 128 kbit/s at 44.1 kHz: the audio after the tag.
inline Bytes Audio() {
    Bytes audio;
    for (int i = 0; i < 3; ++i) {
        Bytes frame(417, static_cast<uint8_t>(0x11 * (i + 1)));
        frame[0] = 0xFF, frame[1] = 0xFB, frame[2] = 0x90, frame[3] = 0x64;
        audio = audio + frame;
    }
    return audio;
}

inline QByteArray Encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}
inline QImage SolidImage(int w, int h, QColor color) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(color);
    return image;
}
// An APIC frame content: encoding 0, MIME, picture type 3, empty description, bytes.
inline Bytes Apic(const std::string& mime, const QByteArray& image) {
    return B({0}) + S(mime) + B({0, 3, 0}) + FromQt(image);
}

inline bool Contains(const Bytes& haystack, const Bytes& needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

}  // namespace edittest
