// The questions the editing session asks its user, as an interface: the window answers with
// message boxes (TTagEditor), the tests from a table.
#pragma once

#include <QString>

// The questions the session asks its user.
class TEditPrompts {
public:
    enum class TSaveAnswer { Save, Discard, Cancel };
    virtual ~TEditPrompts() = default;
    // "Änderungen an <Dateiname> speichern?" with "Speichern", "Verwerfen" and "Abbrechen".
    virtual TSaveAnswer AskSaveChanges(const QString& text) = 0;
    // A warning with Yes and No; true for Yes.
    virtual bool AskYesNo(const QString& title, const QString& text) = 0;
    // A failure the user has to see, in a message box.
    virtual void ShowError(const QString& text) = 0;
    // The picture file to insert, the chooser opening in folder; empty when cancelled.
    virtual QString ChoosePicture(const QString& folder) = 0;
};
