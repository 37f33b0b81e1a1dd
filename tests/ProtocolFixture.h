#pragma once
// A whole device's protocol for the protocol writer's test and benchmark:
// 16 input channels and 3 generator outputs, five points each before and
// after adjustment. After adjustment "Канал 5" is out at +9 V (a bend the
// two codes cannot take out), "Канал 9" is too close to its limit at -9 V
// to tell, and "Генератор тока" was skipped.

#include <QString>
#include <cmath>

#include "verification/ProtocolData.h"

namespace fixture {

inline const QString FailedTitle = QStringLiteral("Канал 5");
inline const QString UndeterminedTitle = QStringLiteral("Канал 9");
inline const QString SkippedTitle = QStringLiteral("Генератор тока");
inline const QString SkipReason = QStringLiteral("источник не измеряет ток в выбранном профиле");

// Guarded acceptance, as the protocol's rule says.
inline calib::Verdict Judge(double error, double u, double tolerance)
{
    if (std::abs(error) + u <= tolerance)
        return calib::Verdict::Pass;
    if (std::abs(error) - u > tolerance)
        return calib::Verdict::Fail;
    return calib::Verdict::Undetermined;
}

// A point of a ±10 V item: tolerance ±(0,05 % of reading + 0,02 % of 10 V).
inline calib::ProtocolPoint Point(double nominal, double error, double u)
{
    calib::ProtocolPoint p;
    p.nominal = nominal;
    // The reference is a little off the nominal, as a real source's is.
    p.reference = nominal + 0.0001 * nominal / 9.0 - 0.00003;
    p.error = error;
    p.reading = p.reference + error;
    p.uncertainty = u;
    p.tolerance = 0.0005 * std::abs(p.reading) + 0.002;
    p.verdict = Judge(p.error, p.uncertainty, p.tolerance);
    return p;
}

inline calib::ProtocolItem VoltageItem(const QString &title, int index)
{
    calib::ProtocolItem item;
    item.title = title;
    item.range = QStringLiteral("±10 В");
    item.unit = QStringLiteral("В");
    item.fullScale = 10;
    const double nominals[] = {-9, -5, 0, 5, 9};
    // Found: an offset and a gain error of the item's own; left: what the
    // two codes leave, a few tenths of a millivolt.
    const double offset = 0.0015 + 0.0004 * (index % 5), gain = 0.0004 + 0.00007 * (index % 7);
    for (int i = 0; i < 5; ++i) {
        const double x = nominals[i];
        const double wiggle = 0.0001 * ((index * 7 + i * 3) % 5 - 2);
        const double u = 0.0004 + 0.00002 * std::abs(x);
        item.asFound.append(Point(x, offset + gain * x + wiggle, u));
        item.asLeft.append(Point(x, 0.0002 * std::sin(index + i) + wiggle, u));
    }
    if (title == FailedTitle)
        item.asLeft[4] = Point(9, 0.0082, 0.00058);   // |e| − U = 0,00762 > 0,0065
    if (title == UndeterminedTitle)
        item.asLeft[0] = Point(-9, -0.0063, 0.00058); // |e| + U over, |e| − U under 0,0065
    item.codesBefore = QStringLiteral("М0 %1, К %2").arg(4000 + index, 4, 10, QLatin1Char('0')).arg(3000 + index);
    item.codesAfter = QStringLiteral("М0 %1, К %2").arg(4100 + index, 4, 10, QLatin1Char('0')).arg(3100 + index);
    QList<calib::Verdict> left;
    for (const calib::ProtocolPoint &p : item.asLeft)
        left.append(p.verdict);
    item.verdict = calib::ItemVerdict(left);
    return item;
}

inline calib::ProtocolData Protocol()
{
    calib::ProtocolData d;
    d.header = {QStringLiteral("ЗЛТ-16"), QStringLiteral("0421-117"), QStringLiteral("Петрова А. С."),
                QStringLiteral("15.12.2026"), QStringLiteral("22,8 °C"), QStringLiteral("41 %")};
    d.instruments = {{QStringLiteral("Мультиметр"), QStringLiteral("ACME,DMM-65,100200,1.02"),
                      QStringLiteral("Мультиметр 6½ разряда"), QStringLiteral("31.03.2027")},
                     {QStringLiteral("Источник"), QStringLiteral("ACME,CAL-10,77031,2.4.1"),
                      QStringLiteral("Калибратор напряжения"), QStringLiteral("30.09.2027")}};
    d.decisionRule = QStringLiteral("защищённая приёмка: в допуске при |погрешность| + U ≤ допуск, вне допуска "
                                    "при |погрешность| − U > допуск, иначе «не определено»");
    d.coverage = QStringLiteral("k = 2, около 95 %");
    for (int ch = 1; ch <= 16; ++ch)
        d.items.append(VoltageItem(QStringLiteral("Канал %1").arg(ch), ch));
    d.items.append(VoltageItem(QStringLiteral("Генератор напряжения, пара 1/2"), 17));
    d.items.append(VoltageItem(QStringLiteral("Генератор напряжения, пара 3/4"), 18));
    calib::ProtocolItem current;
    current.title = SkippedTitle;
    current.range = QStringLiteral("0…20 мА");
    current.unit = QStringLiteral("мА");
    current.fullScale = 20;
    current.skipped = true;
    current.note = SkipReason;
    d.items.append(current);
    return d;
}

} // namespace fixture
