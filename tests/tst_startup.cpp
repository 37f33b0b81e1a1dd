// Start-up and shut-down of the main window: the saved position, the order
// of the start-up steps, the start values of the shared state.

#include <QAbstractButton>
#include <QMessageBox>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "TestSupport.h"
#include "display/TUFormGraph.h"
#include "base/AppSetup.h"
#include "mainform/TUFormMain.h"

namespace {

// Tests the main window's start-up and shut-down against the user's own settings store for
// organisation "Morvane" and application "Zaltrin". Each test starts from an emptied store (init),
// seeds keys under the "1.0" group, creates a SeamRecorder, builds a TFormMain and then destroys
// it so the exit path writes the position back. The SeamRecorder gathers the message boxes, texts
// and beeps the form raises, and can fix the tick count and the clock. Checks read both the form's
// members and the globals FormMain, K and L.
QSettings openStore()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, "Morvane", "Zaltrin");
}

// Syncing after clear() puts the empty store on disk before the next form opens its own QSettings
// on the same file.
void clearStore()
{
    QSettings s(QSettings::NativeFormat, QSettings::UserScope, "Morvane", "Zaltrin");
    s.clear();
    s.sync();
}

} // namespace

// The temporary directory lives as long as the test object, so the machine-wide path set in
// initTestCase stays valid for every test.
class TestStartup : public QObject {
    Q_OBJECT

    QTemporaryDir m_systemStore;

private slots:
    void initTestCase()
    {
        // Standard locations point at test-only directories, keeping the user's real configuration
        // out of reach.
        QStandardPaths::setTestModeEnabled(true);
        // The machine-wide store of these tests: never the system's own.
        QVERIFY(m_systemStore.isValid());
        // Machine-scope native settings now resolve inside the temporary directory, so the
        // machine-wide fallback test writes only there.
        QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, m_systemStore.path());
    }
    // init runs before every test slot; clearing again in cleanupTestCase leaves no test keys
    // behind.
    void init() { clearStore(); }
    void cleanupTestCase() { clearStore(); }

    void positionIsLoadedAndSaved_data();
    void positionIsLoadedAndSaved();
    void otherValuesAreLeftAlone();
    void fallbackStoresAreNotRead_data();
    void fallbackStoresAreNotRead();
    void failedPortOpenIsReportedOnceBeforeShowAndStartupGoesOn();
    void portFieldStartsWithComOneOrTheGivenPort();
    void stateTakesItsStartValues();
    void everyWriteOfTheFaultCounterBeeps();
    void dialogButtonsSpeakRussian();
};

// A missing value is created as 0 before it is read; a value that is not a
// 32-bit integer leaves the design coordinate; whatever is applied is saved
// back unchanged at exit when the window was not moved.
void TestStartup::positionIsLoadedAndSaved_data()
{
    // Stored values are QVariants so that an invalid one can mean "key not written at all".
    QTest::addColumn<QVariant>("storedTop");
    QTest::addColumn<QVariant>("storedLeft");
    QTest::addColumn<QPoint>("expected");   // (left, top)
    QTest::addColumn<QVariant>("topAfterLoad");
    QTest::addColumn<QVariant>("leftAfterLoad");

    const QVariant none;
    QTest::newRow("first run") << none << none << QPoint(0, 0) << QVariant(0) << QVariant(0);
    QTest::newRow("only left") << none << QVariant(300) << QPoint(300, 0) << QVariant(0) << QVariant(300);
    QTest::newRow("only top") << QVariant(77) << none << QPoint(0, 77) << QVariant(77) << QVariant(0);
    QTest::newRow("both") << QVariant(210) << QVariant(420) << QPoint(420, 210) << QVariant(210) << QVariant(420);
    QTest::newRow("far off screen") << QVariant(-3000) << QVariant(-5000) << QPoint(-5000, -3000)
                                    << QVariant(-3000) << QVariant(-5000);
    // "abc" is rejected, so top keeps the design value 143 while left takes 12; the load leaves
    // "abc" in the store.
    QTest::newRow("not an integer") << QVariant("abc") << QVariant(12) << QPoint(12, 143)
                                    << QVariant("abc") << QVariant(12);
    // 2^40 does not fit 32 bits and "1.5" is not an integer, so both coordinates keep their design
    // values (374, 143).
    QTest::newRow("beyond 32 bits") << QVariant(qint64(1) << 40) << QVariant("1.5") << QPoint(374, 143)
                                    << QVariant(qint64(1) << 40) << QVariant("1.5");
}

void TestStartup::positionIsLoadedAndSaved()
{
    QFETCH(QVariant, storedTop);
    QFETCH(QVariant, storedLeft);
    QFETCH(QPoint, expected);
    QFETCH(QVariant, topAfterLoad);
    QFETCH(QVariant, leftAfterLoad);
    {
        // The inner scope destroys this QSettings, writing the seeded keys before the form reads
        // them.
        QSettings s = openStore();
        s.beginGroup("1.0");
        if (storedTop.isValid())
            s.setValue("FormTop", storedTop);
        if (storedLeft.isValid())
            s.setValue("FormLeft", storedLeft);
        s.endGroup();
    }

    // Declared before the form, so it is destroyed after it and still records what the shut-down
    // path does.
    SeamRecorder seams;
    auto form = std::make_unique<TFormMain>();
    QCOMPARE(form->pos(), expected);
    {
        QSettings s = openStore();
        s.beginGroup("1.0");
        // Comparing as strings treats int 0, 2^40 and "abc" alike; this proves missing keys became
        // 0 and rejected ones were left untouched by the load.
        QCOMPARE(s.value("FormTop").toString(), topAfterLoad.toString());
        QCOMPARE(s.value("FormLeft").toString(), leftAfterLoad.toString());
    }

    // For "not an integer" the exit writes 143 over "abc", because the applied coordinate is
    // saved, not the stored text.
    form.reset();   // shut-down writes the position at exit
    QSettings s = openStore();
    s.beginGroup("1.0");
    QCOMPARE(s.value("FormTop").toInt(), expected.y());
    QCOMPARE(s.value("FormLeft").toInt(), expected.x());
}

// Only FormTop and FormLeft of group "1.0" may change; a sibling key and another group must
// survive a save.
void TestStartup::otherValuesAreLeftAlone()
{
    {
        QSettings s = openStore();
        s.beginGroup("1.0");
        s.setValue("Other", "keep me");
        s.setValue("FormTop", 5);
        s.endGroup();
        // A slash in the key addresses the "2.0" group without beginGroup.
        s.setValue("2.0/FormTop", 999);
    }
    SeamRecorder seams;
    auto form = std::make_unique<TFormMain>();
    form->move(40, 60);
    form.reset();

    QSettings s = openStore();
    QCOMPARE(s.value("1.0/Other").toString(), QString("keep me"));
    QCOMPARE(s.value("2.0/FormTop").toInt(), 999);
    QCOMPARE(s.value("1.0/FormTop").toInt(), 60);
    QCOMPARE(s.value("1.0/FormLeft").toInt(), 40);
}

void TestStartup::fallbackStoresAreNotRead_data()
{
    QTest::addColumn<bool>("systemWide");
    QTest::newRow("organisation-wide store of the user") << false;
    QTest::newRow("machine-wide store") << true;
}

// A position found only where QSettings would fall back to (the
// organisation's file, the machine's file) neither places the window nor
// keeps the missing value from being created as 0 in the user's own store.
void TestStartup::fallbackStoresAreNotRead()
{
    QFETCH(bool, systemWide);
    // QSettings consults both as fallbacks: the machine-scope store of the same application, or
    // the user-scope store named by organisation only.
    auto fallback = systemWide
        ? std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::SystemScope, "Morvane", "Zaltrin")
        : std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, "Morvane");
    // The guard empties the fallback store even when a failed QCOMPARE returns from the test
    // early.
    const auto cleanup = qScopeGuard([&] {
        fallback->clear();
        fallback->sync();
    });
    fallback->setValue("1.0/FormTop", 321);
    fallback->setValue("1.0/FormLeft", 654);
    fallback->sync();
    QCOMPARE(fallback->status(), QSettings::NoError);
    // Where a store with fallbacks would find it.
    QCOMPARE(openStore().value("1.0/FormTop").toInt(), 321);

    SeamRecorder seams;
    // A port name that cannot exist, so the port step fails without touching real hardware.
    auto form = std::make_unique<TFormMain>(QStringLiteral("/nonexistent/zlt-port"));
    QCOMPARE(form->pos(), QPoint(0, 0));
    {
        QSettings own = openStore();
        // With fallbacks off only the user's own file is read, so the 0 seen here was written
        // there and not found elsewhere.
        own.setFallbacksEnabled(false);
        QCOMPARE(own.value("1.0/FormTop"), QVariant(0));
        QCOMPARE(own.value("1.0/FormLeft"), QVariant(0));
    }
    form->move(11, 22);
    form.reset();

    QSettings own = openStore();
    own.setFallbacksEnabled(false);
    QCOMPARE(own.value("1.0/FormTop").toInt(), 22);
    QCOMPARE(own.value("1.0/FormLeft").toInt(), 11);
    // sync() rereads the file, showing shut-down left the fallback's 321 and 654 in place.
    fallback->sync();
    QCOMPARE(fallback->value("1.0/FormTop").toInt(), 321);
    QCOMPARE(fallback->value("1.0/FormLeft").toInt(), 654);
}

void TestStartup::failedPortOpenIsReportedOnceBeforeShowAndStartupGoesOn()
{
    {
        QSettings s = openStore();
        s.setValue("1.0/FormTop", 33);
        s.setValue("1.0/FormLeft", 44);
    }
    SeamRecorder seams;
    QPoint posAtBox;
    bool visibleAtBox = true;
    // Besides recording, the handler snapshots the form's position and visibility at the moment
    // the box appears; FormMain is null-checked, giving (-1, -1) or not visible if the form is not
    // registered yet.
    seams::setBoxHandler([&](seams::BoxKind kind, const QString &text) {
        seams.boxes.append({kind, text});
        posAtBox = FormMain ? FormMain->pos() : QPoint(-1, -1);
        visibleAtBox = FormMain && FormMain->isVisible();
    });

    // No such port on this machine: the first name of the list is tried.
    auto form = std::make_unique<TFormMain>(QStringLiteral("/nonexistent/zlt-port"));
    QCOMPARE(seams.texts(), QStringList{QStringLiteral("Ошибка инициализации")});
    QCOMPARE(seams.boxes.first().kind, seams::BoxKind::Information);
    QCOMPARE(posAtBox, QPoint(44, 33));   // the position was applied before the port was tried
    QVERIFY(!visibleAtBox);
    // The steps after the failed open still ran.
    QCOMPARE(double(form->Interval), 60.0);
    QCOMPARE(double(form->ExpT), 120.0);
    QCOMPARE(form->RazmCurr, 0.001);

    form->show();
    QVERIFY(form->isVisible());
    // Showing the window raises no second box.
    QCOMPARE(seams.boxes.size(), 1);
}

void TestStartup::portFieldStartsWithComOneOrTheGivenPort()
{
    SeamRecorder seams;
    {
        TFormMain form;
        QCOMPARE(form.ComboBoxPort->currentText(), QStringLiteral("COM1"));
        QVERIFY(form.ComboBoxPort->isEditable());
        QCOMPARE(form.ComboBoxPort->itemText(0), QStringLiteral("COM1"));
        QCOMPARE(form.ComboBoxPort->itemText(1), QStringLiteral("COM2"));
        // The ports the system reports follow, each device once.
        QCoreApplication::processEvents();
        QStringList names;
        for (int i = 0; i < form.ComboBoxPort->count(); ++i)
            names << form.ComboBoxPort->itemText(i);
        QCOMPARE(names.mid(0, 2), (QStringList{"COM1", "COM2"}));
        // removeDuplicates() returns how many entries it dropped; 0 means every name appears once.
        QCOMPARE(names.removeDuplicates(), 0);
        QVERIFY(!names.contains("ttyS0"));   // the same device as COM1
        QCOMPARE(form.ComboBoxPort->currentText(), QStringLiteral("COM1"));
    }
    // A given port name becomes the current text even when no such device exists.
    TFormMain form(QStringLiteral("/tmp/zlt-no-such-tty"));
    QCOMPARE(form.ComboBoxPort->currentText(), QStringLiteral("/tmp/zlt-no-such-tty"));
}

void TestStartup::stateTakesItsStartValues()
{
    SeamRecorder seams;
    seams.fixedTicks = true;
    // 4294967295 is the largest quint32.
    seams.ticks = 4294967295u;   // the top of the unsigned count: no sign trouble
    // The graph's time origin comes from the wider clock, past 32 bits here.
    seams.fixedClock = true;
    // 6000000000123 ms exceeds 4294967295, so a 32-bit clock would wrap; BegT expects
    // 6000000000.123 seconds.
    seams.clockMs = 6000000000123u;
    TFormMain form;

    QCOMPARE(form.Diff, 235);
    // The expected value is divided in long double, the same width the check assumes for BegT.
    QCOMPARE(double(form.BegT), double(6000000000123.0L / 1000.0L));
    QCOMPARE(form.RazmU12, 1.0);
    QCOMPARE(form.RazmU34, 1.0);
    QCOMPARE(double(form.Max), 10.0);
    QCOMPARE(double(form.Min), -10.0);
    QCOMPARE(form.PackCount, quint16(0));
    QCOMPARE(form.TimeOutCount(), 0);
    // The per-channel arrays hold 16 entries from index 0, while Series is indexed 1 to 16.
    for (int i = 0; i < 16; ++i) {
        QCOMPARE(form.ArrM0[i], qint16(0));
        QCOMPARE(form.ArrK[i], qint16(0));
        QVERIFY(form.Series[i + 1] == nullptr);
    }
    // The global K is used at indices 1 to 4 and L at 1 to 16.
    for (int i = 1; i <= 4; ++i)
        QCOMPARE(double(K[i]), 1.0);
    QCOMPARE(double(L[1]), double(21.04L));
    QCOMPARE(double(L[16]), double(0.0001L));
    QCOMPARE(FormMain, &form);
    QCOMPARE(form.windowTitle(), QStringLiteral("Калибровка ЗЛТ"));
    QCOMPARE(form.size(), QSize(513, 539));
    // Equal minimum and maximum sizes fix the window at 513 by 539.
    QCOMPARE(form.minimumSize(), form.maximumSize());
    QVERIFY(!(form.windowFlags() & Qt::WindowMaximizeButtonHint));

    QStringList tabs;
    for (int i = 0; i < form.PageControl1->count(); ++i)
        tabs << form.PageControl1->tabText(i);
    QCOMPARE(tabs, (QStringList{"БФН", "БФТ", "БФИ", "БДС", "БАВ", "Настройка"}));
    QCOMPARE(form.PageControl1->currentWidget(), form.TabSheetU);
}

void TestStartup::everyWriteOfTheFaultCounterBeeps()
{
    SeamRecorder seams;
    TFormMain form;
    // Beeps from construction are discarded, so only the three writes below are counted.
    seams.clear();
    // Writing the same value 0 twice still counts two beeps: a write beeps whether or not the
    // value changes.
    form.SetTimeOutCount(0);
    form.SetTimeOutCount(0);
    form.SetTimeOutCount(form.TimeOutCount() + 1);
    QCOMPARE(seams.beeps, 3);
    QCOMPARE(form.TimeOutCount(), 1);
}

void TestStartup::dialogButtonsSpeakRussian()
{
    // "Cancel" in the QPlatformTheme context comes from Qt's own translations, so this checks
    // those were loaded too, not only the application's.
    QVERIFY(app::installRussianTranslations(*qApp));
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Отмена"));
    // Every box: the application title, one button reading "ОК" in Cyrillic.
    for (const auto kind : {seams::BoxKind::Information, seams::BoxKind::Error}) {
        const auto box = seams::createBox(kind, QStringLiteral("Ошибка инициализации"));
        QCOMPARE(box->windowTitle(), QStringLiteral("Калибровка ЗЛТ"));
        QCOMPARE(box->text(), QStringLiteral("Ошибка инициализации"));
        QCOMPARE(box->buttons().size(), 1);
        // Written as escapes so a Latin "OK" that looks the same cannot pass.
        QCOMPARE(box->buttons().first()->text(), QStringLiteral("\u041E\u041A"));
        QCOMPARE(box->icon(), kind == seams::BoxKind::Error ? QMessageBox::Critical : QMessageBox::Information);
    }
}

// QTEST_MAIN creates the application object the widgets need and runs every private slot in order.
QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
