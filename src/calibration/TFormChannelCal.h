#pragma once
// "Калибровка канала N": the calibration assistant of one analog channel.
// It watches the channel's raw codes reply by reply, takes two settled
// points against the operator's reference values, computes the channel's
// offset and gain codes, applies them and checks a third point. One window
// per channel, not modal; the main window owns it.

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
#include "procedure/ChannelMeter.h"
#include "ui_TFormChannelCal.h"

class QCloseEvent;
class TFormMain;

class TFormChannelCal : public QWidget, public Ui::TFormChannelCal {
    Q_OBJECT

public:
    TFormChannelCal(TFormMain *owner, int channel);

    int Channel() const { return m_meter.Channel(); }

    // One accepted reply (from the receive phase): into the statistics.
    void OnReply(const TRcvPak &reply);
    // Redraws the live part and the button states (every 250 ms).
    void Refresh();

    void ButtonMeasureClick(int point);
    void ButtonApplyClick();
    void ButtonCheckClick();
    void EditLimitsExit(QLineEdit *edit);
    void ComboBoxMeterChange();
    void ButtonAutoClick();

    // The reference is read by the bench's meter ("мультиметр стенда").
    bool BenchChosen() const { return ComboBoxMeter->currentIndex() == 1; }
    int Readings() const { return m_readings; }
    calib::ProcedureRunner *Runner() const { return m_auto->Runner(); }

    // A point as measured: the settled mean with the range it was read on.
    struct Point {
        calib::ChannelPoint value;   // reference filled in from the edit when solving
        long double deviation = 0;
        int count = 0;
        long double perCode = 0;     // the range, as one code's shown value
        QString range;
        std::optional<calib::MeterStats> meter;   // read by the bench's meter (base units)
    };
    const std::optional<Point> &MeasuredPoint(int point) const { return m_points[std::size_t(point)]; }

private:
    // The check against the reference in its edit and the settled mean now.
    void CheckNow();
    void BenchFinished(const calib::BenchReadings::Result &result);
    void ShowBench(const QString &text, bool good);
    void UpdateAuto();
    void closeEvent(QCloseEvent *event) override;
    // Recomputes the codes from the two points (or says why not).
    void Solve();
    void ShowRefusal(const QString &text);
    // The text of a tolerance 0.1 % of the full scale of the range in force.
    QString DefaultTolerance() const;

    TFormMain *m_form;
    calib::ChannelMeter m_meter;
    std::array<std::optional<Point>, 2> m_points;
    std::optional<calib::ChannelSolution> m_solution;
    // The record entry of the last calibration applied here, for its check.
    int m_entry = -1;
    QString m_defaultTolerance;
    long double m_perCode = 0;
    QTimer m_refresh;
    calib::BenchReadings m_bench;
    int m_benchPoint = -1;            // 0, 1, 2 (the check) while the meter reads
    long double m_benchPerCode = 0;   // the range when the reading began
    int m_readings = calib::DefaultMeterReadings;
    calib::AssistantAuto *m_auto = nullptr;   // a child of the window
};
