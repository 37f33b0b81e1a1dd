// The port field of page "Настройка": it keeps its 77 pixels while its
// drop-down list grows to the longest name and its tooltip shows the whole
// name; the list offers the start port and every port opened in the run.

#include <QtTest>

#include <QAbstractItemView>
#include <QComboBox>
#include <QStandardPaths>
#include <memory>

#include "SimProcess.h"
#include "TestSupport.h"
#include "link/SerialPort.h"
#include "shell/PortField.h"
#include "mainform/TUFormMain.h"

namespace {

const QString LongName = QStringLiteral("/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0");

QStringList entries(const QComboBox *box)
{
    QStringList names;
    for (int i = 0; i < box->count(); ++i)
        names << box->itemText(i);
    return names;
}

} // namespace

class TestPortField : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init() { m_seams = std::make_unique<SeamRecorder>(); }
    void cleanup()
    {
        m_seams.reset();
        StopSystem();
    }

    void listIsAsWideAsItsLongestEntry_data();
    void listIsAsWideAsItsLongestEntry();
    void tooltipShowsTheWholeName();
    void offerKeepsEachDeviceOnce_data();
    void offerKeepsEachDeviceOnce();
    void listOffersTheStartPortAndEveryPortOpened();
    void listOpensOnTheStartPort_data();
    void listOpensOnTheStartPort();

private:
    std::unique_ptr<SeamRecorder> m_seams;
};

void TestPortField::listIsAsWideAsItsLongestEntry_data()
{
    QTest::addColumn<int>("extra");   // entries added before the long one
    QTest::newRow("few entries") << 0;
    QTest::newRow("more than the list shows") << 20;   // the scroll bar takes its share
}

void TestPortField::listIsAsWideAsItsLongestEntry()
{
    QFETCH(int, extra);
    TFormMain form(QStringLiteral("/tmp/zlt-no-such-tty"));
    form.show();
    form.PageControl1->setCurrentWidget(form.TabSheetSettings);
    QComboBox *box = form.ComboBoxPort;
    for (int i = 0; i < extra; ++i)
        box->addItem(QStringLiteral("ttyX%1").arg(i));
    box->addItem(LongName);
    const QString longest = LongName;

    box->showPopup();
    QAbstractItemView *view = box->view();
    QTRY_VERIFY(view->isVisible());
    const int row = box->findText(longest);
    QVERIFY(row >= 0);
    const QModelIndex index = view->model()->index(row, 0);
    view->scrollTo(index);
    // The list shows the whole row of the longest name, which is wider than
    // the field: a list of the field's width would cut it.
    const int needed = view->sizeHintForIndex(index).width();
    QVERIFY2(needed > 77, qPrintable(QString::number(needed)));
    QVERIFY2(view->viewport()->width() >= needed,
             qPrintable(QStringLiteral("%1 < %2").arg(view->viewport()->width()).arg(needed)));
    QVERIFY2(view->viewport()->width() <= needed + 8, qPrintable(QString::number(view->viewport()->width())));
    box->hidePopup();

    // The field itself keeps its place and size.
    QCOMPARE(box->geometry(), QRect(4, 3, 77, 21));
}

void TestPortField::tooltipShowsTheWholeName()
{
    TFormMain form;
    QComboBox *box = form.ComboBoxPort;
    QCOMPARE(box->toolTip(), QStringLiteral("COM1"));
    box->setEditText(LongName);
    QCOMPARE(box->toolTip(), LongName);
    box->setCurrentIndex(1);
    QCOMPARE(box->toolTip(), QStringLiteral("COM2"));
    QCOMPARE(box->geometry(), QRect(4, 3, 77, 21));
}

void TestPortField::offerKeepsEachDeviceOnce_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("added");
    QTest::newRow("new device") << "/dev/ttyUSB7" << true;
    QTest::newRow("same name") << "COM2" << false;
    QTest::newRow("COM name in lower case") << "com1" << false;
    QTest::newRow("device of COM1") << "/dev/ttyS0" << false;
    QTest::newRow("device name of COM2") << "ttyS1" << false;
    QTest::newRow("next COM") << "COM3" << true;
    QTest::newRow("empty") << "" << false;
}

void TestPortField::offerKeepsEachDeviceOnce()
{
    QFETCH(QString, name);
    QFETCH(bool, added);
    // The names as the program resolves them, not in the test's own folder.
    const QString testFolder = SetDeviceFolder(QStringLiteral("/dev/"));
    const auto restore = qScopeGuard([&testFolder] { SetDeviceFolder(testFolder); });
    QComboBox box;
    box.addItems({QStringLiteral("COM1"), QStringLiteral("COM2")});
    QCOMPARE(portfield::Offer(&box, name), added);
    QCOMPARE(box.count(), added ? 3 : 2);
    if (added)
        QCOMPARE(box.itemText(2), name);
    QCOMPARE(portfield::Offer(&box, name), false);   // never twice
}

void TestPortField::listOffersTheStartPortAndEveryPortOpened()
{
    SimProcess first, second;
    QVERIFY2(first.start(), qPrintable(first.errorText()));
    QVERIFY2(second.start(), qPrintable(second.errorText()));

    TFormMain form(first.path());
    QVERIFY(CommInit);
    QComboBox *box = form.ComboBoxPort;
    QCoreApplication::processEvents();   // the system's ports come after the start
    QCOMPARE(entries(box).mid(0, 3), (QStringList{"COM1", "COM2", first.path()}));
    QCOMPARE(entries(box).count(first.path()), 1);

    QCOMPARE(box->currentIndex(), 2);   // the list opens on the start port
    // A port opened by name joins the list once, also when opened again, and
    // the list opens on it.
    box->setEditText(second.path());
    form.ComboBoxPortChange(box);
    QVERIFY(CommInit);
    QCOMPARE(entries(box).count(second.path()), 1);
    QCOMPARE(entries(box).last(), second.path());
    QCOMPARE(box->currentIndex(), box->count() - 1);
    QCOMPARE(box->currentText(), second.path());
    form.ComboBoxPortChange(box);
    box->setEditText(first.path());
    form.ComboBoxPortChange(box);
    QVERIFY(CommInit);
    QCOMPARE(entries(box).count(second.path()), 1);
    QCOMPARE(entries(box).count(first.path()), 1);
    QCOMPARE(box->currentIndex(), 2);
    QVERIFY(m_seams->boxes.isEmpty());

    // A name that fails to open is not offered.
    const int before = box->count();
    box->setEditText(QStringLiteral("/tmp/zlt-no-such-tty"));
    form.ComboBoxPortChange(box);
    QVERIFY(!CommInit);
    QCOMPARE(m_seams->texts(), QStringList{QStringLiteral("Ошибка инициализации")});
    QCOMPARE(box->count(), before);

    // Chosen from the list, an offered name opens like a typed one.
    box->setCurrentIndex(box->findText(second.path()));
    QCOMPARE(box->currentText(), second.path());
    form.ComboBoxPortChange(box);
    QVERIFY(CommInit);
    QCOMPARE(box->geometry(), QRect(4, 3, 77, 21));

    // The start port is offered even when it cannot be opened.
    StopSystem();
    TFormMain other(QStringLiteral("/tmp/zlt-no-such-tty"));
    QCOMPARE(entries(other.ComboBoxPort).count(QStringLiteral("/tmp/zlt-no-such-tty")), 1);
    QCOMPARE(other.ComboBoxPort->currentText(), QStringLiteral("/tmp/zlt-no-such-tty"));
}

void TestPortField::listOpensOnTheStartPort_data()
{
    QTest::addColumn<QString>("port");   // given at start ("" for none)
    QTest::addColumn<int>("row");        // the entry the list opens on
    QTest::addColumn<QString>("text");   // the field's text
    QTest::newRow("none: COM1") << "" << 0 << "COM1";
    QTest::newRow("COM2") << "COM2" << 1 << "COM2";
    QTest::newRow("a name of its own") << "/tmp/zlt-no-such-tty" << 2 << "/tmp/zlt-no-such-tty";
    // Names of a device the list already has: its entry, the text as given.
    QTest::newRow("COM2 in lower case") << "com2" << 1 << "com2";
    const QString com2 = PortDevicePath(QStringLiteral("COM2"));   // in the test's own folder
    QTest::newRow("device of COM2") << com2 << 1 << com2;
}

void TestPortField::listOpensOnTheStartPort()
{
    QFETCH(QString, port);
    QFETCH(int, row);
    QFETCH(QString, text);
    TFormMain form(port);
    form.show();
    form.PageControl1->setCurrentWidget(form.TabSheetSettings);
    QCoreApplication::processEvents();   // the system's ports come after the start
    QComboBox *box = form.ComboBoxPort;
    QCOMPARE(box->currentIndex(), row);
    QCOMPARE(box->currentText(), text);
    QCOMPARE(box->toolTip(), text);
    box->showPopup();
    QTRY_VERIFY(box->view()->isVisible());
    QCOMPARE(box->view()->currentIndex().row(), row);
    box->hidePopup();
    QCOMPARE(box->currentText(), text);
}

QTEST_MAIN(TestPortField)
#include "tst_port_field.moc"
