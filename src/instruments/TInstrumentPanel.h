#pragma once
// One instrument of "Приборы стенда": its connection (serial port, network
// address or USB device file), line end and profile, and "Опознать", which
// asks the instrument its identification on a session of its own thread and
// shows the answer or why there is none. The window thread never waits.

#include <QGroupBox>
#include <QStringList>
#include <memory>

#include "instruments/InstrumentConnection.h"
#include "instruments/InstrumentProfile.h"
#include "ui_TInstrumentPanel.h"

namespace instruments {
class ScpiSession;
class ScpiSequence;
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

signals:
    void Identified(bool ok, const QString &text);

private:
    void ComboKindChange(int index);
    void OnIdentified(bool ok, const QString &error, const instruments::ScpiReply &last);
    // "мультиметра" or "источника", for messages.
    QString Whose() const;

    instruments::InstrumentProfile::Kind m_kind = instruments::InstrumentProfile::Kind::Meter;
    std::unique_ptr<instruments::ScpiSession> m_session;
    std::unique_ptr<instruments::ScpiSequence> m_sequence;
};
