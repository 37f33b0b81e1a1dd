#pragma once
// One instrument of "Приборы стенда": its connection (serial port, network
// address or USB device file), line end and profile; "Опознать", which asks
// the instrument its identification and shows the answer or why there is
// none; and a console: a command or query typed for the instrument, its
// answer and then its error queue. Both go through the instrument's shared
// session (its own thread; a run or an assistant may hold it meanwhile), and
// let it go when answered. The window thread never waits.

#include <QGroupBox>
#include <QStringList>
#include <memory>

#include "instruments/InstrumentConnection.h"
#include "instruments/InstrumentProfile.h"
#include "ui_TInstrumentPanel.h"

namespace instruments {
class ScpiSession;
class ScpiSequence;
class InstrumentLease;
struct ScpiReply;
} // namespace instruments

class TInstrumentPanel : public QGroupBox, public Ui::TInstrumentPanel {
    Q_OBJECT

public:
    explicit TInstrumentPanel(QWidget *parent = nullptr);
    ~TInstrumentPanel() override;

    // Meter or source: which profiles are offered and how it is named.
    void SetInstrumentKind(instruments::InstrumentProfile::Kind kind);
    instruments::InstrumentProfile::Kind InstrumentKind() const { return m_kind; }

    // Fills the fields from a connection.
    void SetConnection(const instruments::InstrumentConnection &c);
    // The connection the fields describe; throws EZltError with the reason
    // (naming the instrument) when a field is wrong.
    instruments::InstrumentConnection Connection() const;

    // The profiles offered: the built-in first, then the user's of this
    // kind (a name the built-in has is left to it).
    void SetProfiles(const QList<instruments::InstrumentProfile> &userProfiles);
    // The chosen profile's name; selecting a name not offered adds it,
    // marked as missing, so that it is not changed unasked.
    QString ProfileName() const;
    void SetProfileName(const QString &name);

    // "Опознать": the profile's identification query. Its answer, or why
    // there is none, comes into LabelAnswer.
    void ButtonIdentifyClick();
    bool IsIdentifying() const;

    // "Отправить": the line typed, as a query when its last command ends in
    // '?' (its answer shown), else as a command; then the error queue.
    void ButtonSendClick();
    bool IsSending() const { return !m_consoleIds.isEmpty(); }

signals:
    void Identified(bool ok, const QString &text);
    // A console line answered (or failed): the text added to the console.
    void ConsoleAnswered(const QString &text);

private:
    void ComboKindChange(int index);
    void OnIdentified(bool ok, const QString &error, const instruments::ScpiReply &last);
    void OnConsoleReply(const instruments::ScpiReply &reply);
    void ConsoleDone(const QString &text);
    // Takes the instrument's shared session for this window; nullptr with
    // the reason when another window holds it otherwise.
    instruments::ScpiSession *Take(instruments::InstrumentLease &lease, const instruments::InstrumentConnection &c,
                                   const instruments::InstrumentProfile &profile, QString *refusal);
    // "мультиметра" or "источника", for messages.
    QString Whose() const;

    instruments::InstrumentProfile::Kind m_kind = instruments::InstrumentProfile::Kind::Meter;
    std::unique_ptr<instruments::InstrumentLease> m_identifyLease;
    std::unique_ptr<instruments::ScpiSequence> m_sequence;
    std::unique_ptr<instruments::InstrumentLease> m_consoleLease;
    QList<quint64> m_consoleIds;  // the console's requests under way
    quint64 m_consoleFirst = 0;   // the line itself (the rest: its error queue)
    bool m_consoleQuery = false;
    QString m_consoleText;        // what the console shows for the line under way
};
