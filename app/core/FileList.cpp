#include "FileList.h"

#include <QDir>
#include <QRegularExpression>

#include <sys/stat.h>
#include <time.h>

#include <algorithm>

#include "ID3v2Tag.h"
#include "SortKeys.h"
#include "MpegInfo.h"
#include "Streams.h"

namespace {

QChar Separator() { return QDir::separator(); }

// Locale long time format without its time-zone field: the list shows local times, and
// a zone name would only make the column wider.
QString LongTimeFormat(const QLocale& locale) {
    // Asked once per row during a scan, always on the window thread: remembered for the
    // locale last asked about.
    static QLocale cachedFor = QLocale::c();
    static QString cached;
    if (cached.isEmpty() || cachedFor != locale) {
        QString format = locale.timeFormat(QLocale::LongFormat);
        static const QRegularExpression zone(QStringLiteral("\\s*\\bt+\\b"));
        format.remove(zone);
        cached = format.trimmed();
        cachedFor = locale;
    }
    return cached;
}

// The channel texts are shared by every row instead of being copied per row.
const QString& ChannelTextRef(int32_t channelMode) {
    static const QString stereo = QStringLiteral("Stereo");
    static const QString dual = QStringLiteral("Dual-Mono");
    static const QString mono = QStringLiteral("Mono");
    if (channelMode == 2) return dual;
    if (channelMode == 3) return mono;
    return stereo;
}

}  // namespace

namespace {

void TakeStreamFacts(TFileFacts& facts, const klingmark::TMpegInfo& mpeg) {
    facts.Duration = mpeg.Duration;
    facts.Bitrate = mpeg.Bitrate;
    facts.Samplerate = static_cast<int32_t>(mpeg.Samplerate);
    facts.ChannelMode = mpeg.ChannelMode;
}

void TakeStat(TFileFacts& facts, const struct stat& st) {
    facts.Size = st.st_size;
    facts.Modified = qint64{st.st_mtim.tv_sec} * 1000 + st.st_mtim.tv_nsec / 1000000;
}

}  // namespace

TFileFacts ReadListedRowFacts(const QString& path) {
    // The walk listed the name as a regular file: it is opened at once, and its size and date
    // come from the open file. Should it be something else by now, the open file says so
    // (opened without waiting, and closed at once) and the careful way below takes over.
    try {
        klingmark::TFileStream file(path.toStdString(), klingmark::TFileMode::Read);
        TFileFacts facts;
        TakeStat(facts, file.OpenedStat());
        klingmark::TMpegInfo mpeg;
        klingmark::ReadStreamFacts(file, mpeg);
        TakeStreamFacts(facts, mpeg);
        return facts;
    } catch (...) {
        return ReadRowFacts(path);
    }
}

TFileFacts ReadRowFacts(const QString& path) {
    TFileFacts facts;
    const std::string name = path.toStdString();
    struct stat st {};
    const bool found = ::stat(name.c_str(), &st) == 0;
    if (found) TakeStat(facts, st);
    // A file without a stream or one that cannot be opened keeps the fresh values. Only a
    // regular file is opened: a FIFO or a device named like an MP3 file would block the read.
    // The file is read as the command line's listing reads it (one read of its start).
    klingmark::TMpegInfo mpeg;
    if (found && S_ISREG(st.st_mode)) {
        try {
            klingmark::TFileStream file(name, klingmark::TFileMode::Read);
            klingmark::ReadStreamFacts(file, mpeg);
        } catch (...) {
        }
    }
    TakeStreamFacts(facts, mpeg);
    return facts;
}

void TFileRow::SetSize(qint64 size) {
    SubItems[COL_SIZE - 1] = SizeToStr(size);
    SizeKey = SizeKeyOf(SubItems[COL_SIZE - 1]);
}

void TFileRow::SetModified(const QDateTime& modified) {
    if (!modified.isValid()) return SetModified(std::nullopt);
    SetModified(modified.date(), modified.time(), modified.toMSecsSinceEpoch());
}

void TFileRow::SetModified(std::optional<qint64> epochMSecs) {
    if (!epochMSecs) {
        SubItems[COL_MODIFIED - 1].clear();
        ModifiedKeyValid = false;
        ModifiedKey = 0;
        return;
    }
    // localtime_r, unlike a local QDateTime, does not look at the time-zone files again
    // for every file of a scan.
    const qint64 ms = *epochMSecs;
    const time_t seconds = static_cast<time_t>(ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000));
    struct tm local {};
    if (!localtime_r(&seconds, &local)) return SetModified(QDateTime::fromMSecsSinceEpoch(ms));
    SetModified(QDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday),
                QTime(local.tm_hour, local.tm_min, std::min(local.tm_sec, 59), static_cast<int>(ms - seconds * qint64{1000})),
                ms);
}

void TFileRow::SetModified(QDate date, QTime time, qint64 epochMSecs) {
    SubItems[COL_MODIFIED - 1] = DateTimeText(date, time);
    ModifiedKeyValid = true;
    // The key is the value the text stands for: whole seconds.
    ModifiedKey = epochMSecs / 1000 * 1000;
}

void TFileRow::SetStreamFacts(const TFileFacts& facts) {
    SubItems[COL_DURATION - 1] = QString::fromLatin1(klingmark::PlayTimeText(facts.Duration));
    SubItems[COL_BITRATE - 1] = BitrateText(facts.Bitrate);
    SubItems[COL_SAMPLERATE - 1] = SamplerateText(facts.Samplerate);
    SubItems[COL_CHANNELS - 1] = ChannelTextRef(facts.ChannelMode);
    DurationKey = NumberKeyOf(SubItems[COL_DURATION - 1]);
    BitrateKey = NumberKeyOf(SubItems[COL_BITRATE - 1]);
    SamplerateKey = NumberKeyOf(SubItems[COL_SAMPLERATE - 1]);
}

TFileRow MakeFileRow(const QString& fileName, const TFileFacts& facts) {
    TFileRow row;
    row.SetSize(facts.Size);
    row.SetModified(facts.Modified);
    row.Caption = FileNameOf(fileName);
    row.SubItems[COL_TYPE - 1] = ExtensionOf(row.Caption);
    row.SubItems[COL_FOLDER - 1] = StripTrailingBackslash(FilePathOf(fileName));
    return row;
}

QString GetItemPath(const TFileRow& row) {
    const QString& folder = row.Folder();
    if (folder.endsWith(Separator())) return folder + row.Caption;
    return folder + Separator() + row.Caption;
}

QString AsciiLower(const QString& text) {
    QString lower = text;
    for (QChar& c : lower)
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) c = QChar(c.unicode() + 32);
    return lower;
}

bool RowIsFile(const TFileRow& row, const QString& fileName) {
    return row.Caption == FileNameOf(fileName) && AsciiLower(GetItemPath(row)) == AsciiLower(fileName);
}

QString SizeToStr(qint64 size, const QLocale& locale) {
    if (size < 1024) return QString::number(size) + QStringLiteral(" Byte");
    struct Unit {
        qint64 Limit;
        double Divisor;
        const char* Name;
    };
    static const Unit units[] = {
        {1048576LL, 1024.0, " KB"},
        {1073741824LL, 1048576.0, " MB"},
        {1099511627776LL, 1073741824.0, " GB"},
    };
    QString number;
    QString unit = QStringLiteral(" TB");
    double divisor = 1099511627776.0;
    for (const Unit& u : units) {
        if (size < u.Limit) {
            divisor = u.Divisor;
            unit = QString::fromLatin1(u.Name);
            break;
        }
    }
    number = QString::number(static_cast<double>(size) / divisor, 'f', 2);
    number.replace(QLatin1Char('.'), locale.decimalPoint());
    return number + unit;
}

QString DateTimeText(const QDateTime& when, const QLocale& locale) { return DateTimeText(when.date(), when.time(), locale); }

QString DateTimeText(QDate date, QTime time, const QLocale& locale) {
    QString text = locale.toString(date, QLocale::ShortFormat);
    if (time != QTime(0, 0)) text += QLatin1Char(' ') + locale.toString(time, LongTimeFormat(locale));
    return text;
}

QString ChannelText(int32_t channelMode) { return ChannelTextRef(channelMode); }
QString BitrateText(int32_t bitrate) { return QString::number(bitrate) + QStringLiteral(" KBit/Sec"); }
QString SamplerateText(int32_t samplerate) { return QString::number(samplerate) + QStringLiteral(" Hz"); }

QString StripTrailingBackslash(const QString& path) {
    if (path.size() > 2 && path.endsWith(Separator()) && path[path.size() - 2] != QLatin1Char(':'))
        return path.left(path.size() - 1);
    return path;
}

std::string StripTrailingBackslash(const std::string& path) {
    const char sep = Separator().toLatin1();
    if (path.size() > 2 && path.back() == sep && path[path.size() - 2] != ':') return path.substr(0, path.size() - 1);
    return path;
}

QString ExtensionOf(const QString& fileName) {
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    const qsizetype sep = fileName.lastIndexOf(Separator());
    if (dot < 0 || dot < sep) return QString();
    return fileName.mid(dot);
}

bool HasAcceptedExtension(const QString& fileName) { return ExtensionOf(fileName).toLower() == AcceptedExtension; }

QString FileNameOf(const QString& path) { return path.mid(path.lastIndexOf(Separator()) + 1); }

QString FilePathOf(const QString& path) { return path.left(path.lastIndexOf(Separator()) + 1); }
