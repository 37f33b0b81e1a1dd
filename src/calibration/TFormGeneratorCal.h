#pragma once
// "Калибровка генератора": the calibration assistant of one generator
// output (voltage pair 1/2, pair 3/4 or the current). It sets the output to
// two points through the page's own value edit, takes the output measured
// at each (typed from an external instrument, or the settled mean of an
// analog channel), computes the output's offset and gain codes, applies
// them through the calibration code fields and checks a third point.

#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <array>
#include <optional>

#include "calibration/AssistantBench.h"
#include "procedure/BenchReadings.h"
#include "procedure/ProcedureRunner.h"
#include "adjustment/CalibrationMath.h"
#include "adjustment/AssistantRecord.h"
#include "procedure/ChannelMeter.h"
#include "ui_TFormGeneratorCal.h"

class QCloseEvent;
class TFormMain;
class QLineEdit;

class TFormGeneratorCal : public QWidget, public Ui::TFormGeneratorCal {
    Q_OBJECT

public:
    TFormGeneratorCal(TFormMain *owner, calib::Target output);

    calib::Target Output() const { return m_output; }

    void OnReply(const TRcvPak &reply);
    void Refresh();

    // point 0, 1: the two points; 2: the check point.
    void ButtonSetClick(int point);
    void ButtonMeasureClick(int point);
    void ButtonApplyClick();
    void ButtonCheckClick();
    void ComboBoxMeterChange();
    void ButtonAutoClick();

    // The item of ComboBoxMeter that reads the output with the bench's meter.
    static constexpr int BenchItem = 17;
    bool BenchChosen() const { return ComboBoxMeter->currentIndex() == BenchItem; }
    int Readings() const { return m_readings; }
    calib::ProcedureRunner *Runner() const { return m_auto->Runner(); }

    // The output as the pages set it now.
    struct OutputState {
        coding::Scale scale;
        int channelItem = 0;      // of RadioGroupCh12 / RadioGroupCh34; 0 for the current
        int rangeItem = 0;        // of the range group in force
        int generatorChannel = 0; // "1".."4"; 0 for the current
        QString range;            // the range item's caption
        std::int16_t code = 0;    // CodU1, CodU2 or CodTok1
        bool sameRange(const OutputState &o) const
        {
            return channelItem == o.channelItem && rangeItem == o.rangeItem;
        }
    };
    OutputState Current() const;

private:
    struct SetPoint {
        OutputState output;             // as it was set
        long double setValue = 0;       // base units
    };
    struct MeterReading {
        int channel = 0;                // 0: the bench's meter
        calib::Codes channelCodes;      // the channel's codes when it was read
        long double deviation = 0;      // codes; the bench's meter: base units
        int count = 0;
    };

    // Why the output cannot be set or measured now, or empty.
    QString OutputRefusal() const;
    QString PageName() const;
    void Solve();
    void ShowRefusal(const QString &text);
    // The meter's reading in the output's base unit, or the refusal.
    bool MeterValue(long double &value, QString &refusal) const;
    void FillDefaults(const OutputState &s);
    QLineEdit *SetEdit(int point) const;
    QLineEdit *MeasuredEdit(int point) const;
    // Why point may not be measured now (not set, output changed, page), or empty.
    QString MeasureRefusal(int point) const;
    void BenchFinished(const calib::BenchReadings::Result &result);
    void ShowBench(const QString &text, bool good);
    void UpdateAuto();
    void closeEvent(QCloseEvent *event) override;

    TFormMain *m_form;
    calib::Target m_output;
    calib::ChannelMeter m_meter;
    std::array<std::optional<SetPoint>, 3> m_set;
    std::array<std::optional<MeterReading>, 3> m_reading;   // empty: typed
    std::optional<calib::GeneratorSolution> m_solution;
    int m_entry = -1;
    std::optional<OutputState> m_shown;   // the output the defaults were made for
    std::array<QString, 4> m_defaults;    // set 1, set 2, check, tolerance
    QTimer m_refresh;
    calib::BenchReadings m_bench;
    int m_benchPoint = -1;   // 0, 1, 2 (the check) while the meter reads
    int m_readings = calib::DefaultMeterReadings;
    calib::AssistantAuto *m_auto = nullptr;   // a child of the window
};
