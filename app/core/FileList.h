// One row of the file list: its texts, icon and sort keys, and the small text rules that
// build them (size, date, play time, channel mode, folder and extension of a path).
#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

// The only extension the scan and the open dialog accept, compared in lower case.
inline const QString AcceptedExtension = QStringLiteral(".mp3");
// Whether the list takes a file of this name: the scan, the open dialog, the command line,
// pasted and dropped files all ask here.
bool HasAcceptedExtension(const QString& fileName);

// What the disk and the MPEG analysis say about one file; built off the window thread
// during a scan, so it holds nothing but plain values.
struct TFileFacts {
    qint64 Size = -1;         // -1 when the file cannot be found
    // Milliseconds since the epoch; empty when unreadable. Kept as a number: a local
    // QDateTime asks the time-zone files on every conversion.
    std::optional<qint64> Modified;
    int32_t Duration = 0;     // whole seconds
    int32_t Bitrate = 0;      // kbit/s
    int32_t Samplerate = 0;   // Hz
    int32_t ChannelMode = 0;  // 0 stereo, 1 joint stereo, 2 dual channel, 3 single channel
};

// Size, modification time and stream facts of the file at path (one MPEG analysis).
TFileFacts ReadRowFacts(const QString& path);
// The same for a name a folder walk listed as a regular file: one open and no stat.
TFileFacts ReadListedRowFacts(const QString& path);

// Column indices of the list.
enum TFileColumn {
    COL_NAME = 0, COL_SIZE, COL_MODIFIED, COL_TYPE, COL_FOLDER,
    COL_DURATION, COL_BITRATE, COL_SAMPLERATE, COL_CHANNELS,
    COL_COUNT
};

struct TFileRow {
    QString Caption;                 // file name with extension, no folder
    std::array<QString, 8> SubItems; // columns 1 to 8
    int ImageIndex = 0;

    // Comparable values of the columns that do not sort as text, derived from the texts
    // when they are set (see SortKeys.h).
    qint64 SizeKey = 0;
    qint64 ModifiedKey = 0;
    bool ModifiedKeyValid = false;
    int32_t DurationKey = 0;
    int32_t BitrateKey = 0;
    int32_t SamplerateKey = 0;

    const QString& Text(int column) const { return column == 0 ? Caption : SubItems[column - 1]; }
    const QString& Folder() const { return SubItems[COL_FOLDER - 1]; }

    // Setters that keep the sort keys in step with the texts.
    void SetSize(qint64 size);
    void SetModified(const QDateTime& modified);
    void SetModified(std::optional<qint64> epochMSecs);  // shown in local time
    void SetStreamFacts(const TFileFacts& facts);

private:
    void SetModified(QDate date, QTime time, qint64 epochMSecs);
};

// A row for the file at fileName (a full path) with its caption and first four sub-items
// (size, date, extension, folder); the icon and stream columns are filled afterwards.
TFileRow MakeFileRow(const QString& fileName, const TFileFacts& facts);

// The row's file: folder text, the native separator and the caption. A root folder already
// ends in the separator and gets no second one.
QString GetItemPath(const TFileRow& row);

// The duplicate rule: a row stands for fileName when its caption equals the name part exactly
// and its full path equals fileName with only ASCII letters folded.
bool RowIsFile(const TFileRow& row, const QString& fileName);
QString AsciiLower(const QString& text);

// Size texts with KB = 1024 bytes, two decimals and the locale's decimal separator.
QString SizeToStr(qint64 size, const QLocale& locale = QLocale());
// Short date, a blank and the long time without a time zone; midnight shows the date alone.
QString DateTimeText(const QDateTime& when, const QLocale& locale = QLocale());
QString DateTimeText(QDate date, QTime time, const QLocale& locale = QLocale());
QString ChannelText(int32_t channelMode);
QString BitrateText(int32_t bitrate);
QString SamplerateText(int32_t samplerate);

// If the path is longer than two characters, ends with the native separator and the
// character before is not ":", one separator is removed; roots ("/", "C:\") stay.
QString StripTrailingBackslash(const QString& path);
std::string StripTrailingBackslash(const std::string& path);

// From the last "." after the last separator, with the dot; empty when there is none.
QString ExtensionOf(const QString& fileName);
// The name after the last separator.
QString FileNameOf(const QString& path);
// The path up to and including its last separator (empty when there is none).
QString FilePathOf(const QString& path);
