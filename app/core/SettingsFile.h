// The window's settings file: lines of key, "=" and value, without sections, read and
// written as a whole. A key is the text before the first "=", compared without regard to
// letter case; unknown lines are ignored.
#pragma once

#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// What the window stores on close and restores at start-up.
struct TWindowSettings {
    int Top = 110;
    int Left = 283;
    int Width = 1173;
    int Height = 867;
    QString Lastdir1;  // the folder scanned at start-up
    QString Lastdir2;  // open-picture dialog
    QString Lastdir3;  // save-picture dialog, kept with its trailing separator in the file
    QString Lastdir4;  // the folder chooser
    QString Lastdir5;  // open dialog for MP3 files
    int Splpos = 328;
    bool Subfolder = false;
    int Sortcolum = -1;      // spelled so in the file
    int Sortindicator = -1;
    std::vector<int> ColumnWidths;  // one per list column; missing ones take their default
};

class TSettingsFile {
public:
    TSettingsFile() = default;
    explicit TSettingsFile(QStringList lines) : FLines(std::move(lines)) {}

    // Reads the whole file (UTF-8); false when it cannot be read.
    bool Load(const QString& fileName);
    // Writes the lines, replacing the file; throws std::runtime_error when that fails.
    void Save(const QString& fileName) const;

    const QStringList& Lines() const { return FLines; }
    // The value of the first line with this key, or nothing.
    std::optional<QString> Value(const QString& key) const;
    // The number of the key; the default when the line is missing, empty or not a number.
    int IntValue(const QString& key, int defaultValue) const;
    // A folder, passed through StripTrailingBackslash; empty when missing.
    QString FolderValue(const QString& key) const;

private:
    QStringList FLines;
};

// "True" or "False" in any letter case, or a number (0 is false); nothing otherwise.
std::optional<bool> ParseBool(const QString& text);

// Default width of list column index, used when its "Col" line is missing or unreadable.
// dateWidth: what the date column needs for its texts on this desktop (0: not known); it is
// that column's default, and its limit when wider than the usual one.
int DefaultColumnWidth(int column, int dateWidth = 0);
// Widest a column may be when restored; 0 for no limit.
int MaxColumnWidth(int column, int dateWidth = 0);

struct TSettingsResult {
    TWindowSettings Settings;
    // Which value was ignored, for the status bar; empty when everything applied.
    QString Problem;
};

// Reads every key the window restores. A Subfolder line that is missing or not a boolean
// leaves the box unchecked and is reported in Problem; everything else still applies.
TSettingsResult ReadWindowSettings(const TSettingsFile& file, int columnCount, int dateWidth = 0);

// Where a window of the wanted geometry goes: onto the screen area that holds its centre
// (or, failing that, the one it overlaps most, or else the primary one), shrunk to fit that
// area and moved inside it. Position and size are the window's as the settings file keeps
// them; areas are the screens' available areas (without panels), primary an index into them.
QRect ClampToScreens(const QRect& wanted, const QList<QRect>& areas, int primary);
// The file's lines in the order the window writes them.
QStringList WriteWindowSettings(const TWindowSettings& settings);
