/*
 * Widget tests for settingswindow, the address dialog built from a ModuleSnapshot and, for the
 * protocol address, an optional network_address. Small helpers find named children, read the base
 * colour of the IP, gateway and mask fields into a three-letter code, and read the State text, so
 * each test can state the whole visible outcome in a few compares. The tests cover the fixed form,
 * a layout derived from the font, how the record fills the fields, validation after
 * check_input_data(true), the opening states, the DHCP caption shared through SharedDialogState,
 * and that every way of closing emits finished exactly once.
 */
#include "app/address/settingswindow.h"
#include "app/startup.h"
#include "protocol/nx4data.h"
#include "tests/support/addresscases.h"
#include "tests/support/gui/modalanswerer.h"
#include "tests/support/net/netnsguard.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTextBrowser>
#include <QtTest>

// The address dialog without a module to answer: no socket is open, so the
// data-exchange query fails and the dialog opens locked (or, for a module
// in a software update, editable with a warning). The validation is driven
// through check_input_data(true), which unlocks the fields as a change of
// the DHCP entry does.

namespace {

// Builds a QString from a UTF-8 literal of the given length.
QString operator""_s(const char *text, size_t size)
{
    return QString::fromUtf8(text, int(size));
}

// These are the two base colours that colours() recognises; any other result, an invalid colour
// from base() included, becomes '?'.
const QColor White(255, 255, 255);
const QColor Red(255, 0, 0);

// The State text the rows expect whenever a field's text does not parse as an address.
const QString NotValid = "Address Data not valid!\nPlease enter valid Address Data."_s;

// A record whose address values are the ones the validation rows call unchanged; dhcp and swUpdate
// are the two inputs those rows vary.
ModuleSnapshot record(const QString &dhcp = "Disable"_s, bool swUpdate = false)
{
    ModuleSnapshot d;
    d.numberText = "  1"_s;
    d.address.serialNo = "100200003004005"_s;
    d.address.deviceName = "station-1"_s;
    d.address.ipAddress = QHostAddress("192.168.1.10"_s);
    d.address.netMask = QHostAddress("255.255.255.0"_s);
    d.address.gateway = QHostAddress("192.168.1.1"_s);
    d.address.dhcp = dhcp;
    d.swUpdateRunning = swUpdate;
    return d;
}

// Aborts the test run with qFatal when no child of that name and type exists, so a renamed widget
// fails loudly instead of through a null pointer later.
template<typename T> T *child(QWidget *dialog, const char *name)
{
    T *widget = dialog->findChild<T *>(QString::fromLatin1(name));
    if (!widget)
        qFatal("no widget %s", name);
    return widget;
}

// Returns the Base colour only when the Active, Inactive and Disabled groups all agree, and an
// invalid QColor otherwise, so a palette set for one group alone does not pass as white or red.
QColor base(const QLineEdit *field)
{
    const QColor active = field->palette().color(QPalette::Active, QPalette::Base);
    for (QPalette::ColorGroup group : {QPalette::Inactive, QPalette::Disabled}) {
        if (field->palette().color(group, QPalette::Base) != active)
            return {}; // differs between groups: neither colour
    }
    return active;
}

// 'w' white, 'r' red, for IP, gateway, mask.
QString colours(settingswindow *dialog)
{
    QString out;
    for (const char *name : {"IP_Data", "Gateway_Data", "Subnet_Data"}) {
        const QColor c = base(child<QLineEdit>(dialog, name));
        out += c == White ? QLatin1Char('w') : c == Red ? QLatin1Char('r') : QLatin1Char('?');
    }
    return out;
}

QString state(settingswindow *dialog)
{
    return child<QTextBrowser>(dialog, "State")->toPlainText();
}

// Returns one entry per text block, empty blocks included, so the blank lines between the
// warning's paragraphs are compared as well.
QStringList paragraphs(const QTextBrowser *browser)
{
    QStringList out;
    for (QTextBlock b = browser->document()->begin(); b.isValid(); b = b.next())
        out.append(b.text());
    return out;
}

} // namespace

class TestSettingsWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void form();
    void layoutFollowsTheFont();
    void fillFromDevice();
    void protocolIpMode();
    void validation_data();
    void validation();
    void unreachableAddresses_data();
    void unreachableAddresses();
    void typingIntoTheMask();
    void openingStates_data();
    void openingStates();
    void captionTogglesInEveryDialog();
    void closingEmitsFinishedOnce_data();
    void closingEmitsFinishedOnce();
    void commandEndingAtOnceStillReports();
};

void TestSettingsWindow::initTestCase()
{
    // The dialog queries its module when it opens; a record made here has
    // no engine, so the query finds no socket, but it must never reach a
    // real network.
    REQUIRE_TEST_NAMESPACE();
    Startup::registerFonts();
}

void TestSettingsWindow::cleanup()
{
    // Each test must leave no top-level widget behind; QTRY_VERIFY keeps the event loop running,
    // so dialogs that delete themselves after closing get the chance to go.
    QTRY_VERIFY(QApplication::topLevelWidgets().isEmpty());
}

void TestSettingsWindow::form()
{
    auto d = record();
    // The third argument is the protocol address; nullptr gives the service-bus dialog, whose
    // title is checked below.
    auto *w = new settingswindow(nullptr, d, nullptr);
    QScopedPointer<settingswindow> guard(w);

    QCOMPARE(w->objectName(), "settingswindow"_s);
    QCOMPARE(w->windowTitle(), "Settings"_s);
    const Qt::WindowFlags flags = w->windowFlags();
    // The system menu and close button must be on, and the context help button off.
    QVERIFY(flags.testFlag(Qt::WindowSystemMenuHint));
    QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowContextHelpButtonHint));
    QCOMPARE(w->windowType(), Qt::Dialog);

    const auto *title = child<QTextBrowser>(w, "Title");
    QCOMPARE(title->toPlainText(), "Set IP-SB Address    -    8157 CPU Service Bus Connection"_s);
    QCOMPARE(title->frameShape(), QFrame::Box);
    QCOMPARE(title->lineWidth(), 2);
    // The title's size is read from the first fragment of its first block, where the text's own
    // format carries it.
    QCOMPARE(title->document()->begin().begin().fragment().charFormat().font().pointSize(), 16);
    QCOMPARE(title->document()->begin().blockFormat().alignment() & Qt::AlignHorizontal_Mask,
             Qt::AlignHCenter);

    const QStringList labels[] = {
        {"SerialTitle"_s, "CPU Serial Number:"_s}, {"DeviceNameTitle"_s, "Device Name"_s},
        {"IP_Title"_s, "IP-Address:"_s},           {"Subnet_Title"_s, "Subnet Mask:"_s},
        {"Gateway_Title"_s, "Default Gateway:"_s}, {"DHCP_Title"_s, "SB-DHCP Support:"_s},
    };
    for (const QStringList &label : labels) {
        const auto *b = w->findChild<QTextBrowser *>(label.at(0));
        QVERIFY2(b, qPrintable(label.at(0)));
        QCOMPARE(b->toPlainText(), label.at(1));
        QCOMPARE(b->frameShape(), QFrame::NoFrame);
        QCOMPARE(b->font().family(), "Arial Narrow"_s);
        QCOMPARE(b->font().pointSize(), 14);
    }
    // Every text browser is a read-only label without scroll bars; only State wraps, at the
    // widget's width.
    for (QTextBrowser *b : w->findChildren<QTextBrowser *>()) {
        QVERIFY(b->isReadOnly());
        QCOMPARE(b->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QCOMPARE(b->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QVERIFY(!b->viewport()->autoFillBackground());
        QCOMPARE(b->lineWrapMode(),
                 b->objectName() == "State"_s ? QTextEdit::WidgetWidth : QTextEdit::NoWrap);
    }

    const auto *warning = child<QTextBrowser>(w, "Warning");
    const QStringList hint = {
        "Security Hint!  "_s,
        "Use for authorized personal only! "_s,
        "Changing Address Data during operation may cause loss of all"_s,
        "opened Ethernet Service Bus communication connections of the "_s,
        "concerned NX4 Fieldstation."_s,
        QString(),
        "Devices that are connected to a corporate network or the Internet, "_s,
        "must be adequately protected against unauthorized access "_s,
        "such as through the use of firewalls and network segmentation."_s,
        QString(),
    };
    QCOMPARE(paragraphs(warning), hint);
    for (QTextBlock b = warning->document()->begin(); b.isValid(); b = b.next()) {
        if (b.text().isEmpty())
            continue;
        // Each non-empty paragraph is checked only by the format of its first fragment.
        const QTextCharFormat format = b.begin().fragment().charFormat();
        QCOMPARE(format.foreground().color(), QColor(255, 0, 0));
        QCOMPARE(format.fontWeight(), int(QFont::Bold)); // written as CSS weight 600
        QCOMPARE(format.font().pointSize(), 14);
    }

    const auto *stateBox = child<QTextBrowser>(w, "State");
    // The style sheet is compared as an exact string, the double space and the newline included.
    QCOMPARE(stateBox->styleSheet(),
             "font:  bold 14pt \"Arial Narrow\";\ncolor: rgb(255, 0, 0);"_s);

    for (const char *name : {"IP_Data", "Subnet_Data", "Gateway_Data"}) {
        const auto *field = child<QLineEdit>(w, name);
        // In a Qt input mask each 0 allows a digit without requiring one, so an empty field reads
        // "..." and letters are refused, which fillFromDevice and typingIntoTheMask rely on.
        QCOMPARE(field->inputMask(), "000.000.000.000"_s);
        QCOMPARE(field->font().family(), "Arial Narrow"_s);
        QCOMPARE(field->font().pointSize(), 14);
    }
    const auto *dhcp = child<QComboBox>(w, "DHCP_data");
    QCOMPARE(dhcp->count(), 2);
    QCOMPARE(dhcp->itemText(0), " Disable"_s);
    QCOMPARE(dhcp->itemText(1), " Enable"_s);
    QCOMPARE(dhcp->font().pointSize(), 12);

    const auto *cancel = child<QPushButton>(w, "B_Close");
    const auto *save = child<QPushButton>(w, "B_Save");
    QCOMPARE(cancel->text(), "Cancel"_s);
    QCOMPARE(save->text(), "Set Address"_s);
    QCOMPARE(cancel->font().pointSize(), 12);
    QCOMPARE(save->font().pointSize(), 12);
    QVERIFY(save->isDefault());
    QCOMPARE(cancel->geometry(), QRect(30, 610, 71, 31));
    QCOMPARE(save->geometry(), QRect(230, 610, 111, 31));
    QCOMPARE(child<QWidget>(w, "Logo")->styleSheet(),
             "image: url(:/Logos/Logos/NX4_blau 256.png);"_s);
}

void TestSettingsWindow::layoutFollowsTheFont()
{
    auto d = record();
    QScopedPointer<settingswindow> w(new settingswindow(nullptr, d, nullptr));

    // Every label is as wide as its text needs; heights stay as designed.
    for (QTextBrowser *b : w->findChildren<QTextBrowser *>()) {
        if (b->objectName() == "SerialData"_s || b->objectName() == "DeviceNameData"_s
            || b->objectName() == "State"_s)
            continue; // sized by a text that fillFromDevice or the query replaced
        // A fresh document with the same default font and HTML gives the text's natural width,
        // without the browser's own width feeding back into it; the label must be that width plus
        // 5.
        QTextDocument copy;
        copy.setDefaultFont(b->document()->defaultFont());
        copy.setHtml(b->toHtml());
        QCOMPARE(b->width(), int(copy.size().width()) + 5);
    }
    QCOMPARE(child<QWidget>(w.get(), "Title")->height(), 33);
    QCOMPARE(child<QWidget>(w.get(), "Warning")->height(), 231);

    const QWidget *serialTitle = child<QWidget>(w.get(), "SerialTitle");
    // The values share one column, 40 pixels right of the serial label's right edge, so a wider
    // font moves every value while the rows keep their designed y.
    const int valueColumn = serialTitle->x() + serialTitle->width() + 40;
    const char *pairs[][2]
        = {{"SerialTitle", "SerialData"},     {"DeviceNameTitle", "DeviceNameData"},
           {"IP_Title", "IP_Data"},           {"Subnet_Title", "Subnet_Data"},
           {"Gateway_Title", "Gateway_Data"}, {"DHCP_Title", "DHCP_data"}};
    const int designY[] = {90, 130, 190, 220, 250, 310};
    for (int i = 0; i < 6; ++i) {
        const QWidget *label = child<QWidget>(w.get(), pairs[i][0]);
        const QWidget *value = child<QWidget>(w.get(), pairs[i][1]);
        QCOMPARE(label->pos(), QPoint(30, designY[i]));
        QCOMPARE(value->pos(), QPoint(valueColumn, designY[i]));
    }

    for (QLineEdit *field : w->findChildren<QLineEdit *>()) {
        // Each address field is exactly as wide as fifteen digits in its own font and cannot be
        // resized, because its minimum and maximum widths are equal.
        QCOMPARE(field->width(), field->fontMetrics().horizontalAdvance("000000000000000"_s));
        QCOMPARE(field->minimumWidth(), field->maximumWidth());
    }
    const QWidget *ip = child<QWidget>(w.get(), "IP_Data");
    // State sits 30 pixels right of the IP field, at the IP row's y of 190.
    QCOMPARE(child<QWidget>(w.get(), "State")->pos(), QPoint(ip->x() + ip->width() + 30, 190));

    // The horizontal scale is the title's width divided by 481, never below 1. A title 577 pixels
    // wide gives 1.2, which puts the logo at x 624 and gives a width of int(740.4) = 740; the
    // height stays 657, and equal minimum and maximum sizes fix the dialog's size.
    const double scale = qMax(1.0, child<QWidget>(w.get(), "Title")->width() / 481.0);
    QCOMPARE(child<QWidget>(w.get(), "Logo")->pos(), QPoint(int(520 * scale), 10));
    QCOMPARE(w->minimumSize(), QSize(int(617 * scale), 657));
    QCOMPARE(w->maximumSize(), w->minimumSize());
}

void TestSettingsWindow::fillFromDevice()
{
    auto d = record();
    d.address.gateway = QHostAddress(); // the module sent none
    QScopedPointer<settingswindow> w(new settingswindow(nullptr, d, nullptr));

    QCOMPARE(child<QTextBrowser>(w.get(), "SerialData")->toPlainText(), "100200003004005"_s);
    QCOMPARE(child<QTextBrowser>(w.get(), "DeviceNameData")->toPlainText(), "station-1"_s);
    QCOMPARE(child<QLineEdit>(w.get(), "IP_Data")->text(), "192.168.1.10"_s);
    QCOMPARE(child<QLineEdit>(w.get(), "Subnet_Data")->text(), "255.255.255.0"_s);
    QCOMPARE(child<QLineEdit>(w.get(), "Gateway_Data")->text(), "..."_s); // empty under the mask
    QCOMPARE(child<QComboBox>(w.get(), "DHCP_data")->currentIndex(), 0);

    // Unlocked, the missing gateway does not parse. The mask keeps the red
    // it got while the form was being filled (the design text 0.0.0.0 was
    // still in it): a field that parses keeps its colour until all three do.
    w->check_input_data(true);
    QCOMPARE(colours(w.get()), "wrr"_s);
    QCOMPARE(state(w.get()), NotValid);
    // While a field does not parse, Set Address stays disabled.
    QVERIFY(!child<QPushButton>(w.get(), "B_Save")->isEnabled());

    // A module on DHCP, with a gateway.
    d.address.ipAddress = QHostAddress("192.168.1.77"_s);
    d.address.gateway = QHostAddress("192.168.1.254"_s);
    d.address.dhcp = "Enable"_s;
    // The new dialog is built before reset deletes the previous one.
    w.reset(new settingswindow(nullptr, d, nullptr));
    QCOMPARE(child<QLineEdit>(w.get(), "IP_Data")->text(), "192.168.1.77"_s);
    QCOMPARE(child<QLineEdit>(w.get(), "Gateway_Data")->text(), "192.168.1.254"_s);
    QCOMPARE(child<QComboBox>(w.get(), "DHCP_data")->currentIndex(), 1);

    // A module in a software update does not report its DHCP mode.
    d.swUpdateRunning = true;
    w.reset(new settingswindow(nullptr, d, nullptr));
    // With swUpdateRunning set, the box shows index 0 although the record still says Enable.
    QCOMPARE(child<QComboBox>(w.get(), "DHCP_data")->currentIndex(), 0);
}

void TestSettingsWindow::protocolIpMode()
{
    auto d = record();
    d.protocolNumber = 4;
    network_address as;
    as.ipAddress = QHostAddress("192.168.2.20"_s);
    as.netMask = QHostAddress("255.255.0.0"_s);
    as.gateway = QHostAddress("192.168.2.1"_s);
    as.dhcp = "Enable"_s;
    d.swUpdateRunning = true; // ignored for the protocol address
    // Passing the network_address switches to the protocol address: the title and field values
    // come from as, while the serial number still comes from the record and the DHCP label keeps
    // its service-bus text.
    QScopedPointer<settingswindow> w(new settingswindow(nullptr, d, &as));

    QCOMPARE(child<QTextBrowser>(w.get(), "Title")->toPlainText(),
             "Set IP-AS Address    -    8157 CPU AS Bus Connection"_s);
    QCOMPARE(child<QTextBrowser>(w.get(), "DHCP_Title")->toPlainText(), "SB-DHCP Support:"_s);
    QCOMPARE(child<QTextBrowser>(w.get(), "SerialData")->toPlainText(), "100200003004005"_s);
    QCOMPARE(child<QLineEdit>(w.get(), "IP_Data")->text(), "192.168.2.20"_s);
    QCOMPARE(child<QLineEdit>(w.get(), "Subnet_Data")->text(), "255.255.0.0"_s);
    QCOMPARE(child<QLineEdit>(w.get(), "Gateway_Data")->text(), "192.168.2.1"_s);
    QCOMPARE(child<QComboBox>(w.get(), "DHCP_data")->currentIndex(), 1);
}

// Each row picks the dialog (record DHCP mode, software update, protocol mode), types IP, gateway
// and mask, and picks the DHCP entry. It then states the field colours, whether IP and mask are
// enabled, whether Set Address is enabled, and the State text, where an empty value means State
// must be empty.
void TestSettingsWindow::validation_data()
{
    QTest::addColumn<QString>("recordDhcp");
    QTest::addColumn<bool>("swUpdate");
    QTest::addColumn<bool>("protocolMode");
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QString>("gateway");
    QTest::addColumn<QString>("mask");
    QTest::addColumn<int>("dhcpIndex");
    QTest::addColumn<QString>("colours");
    QTest::addColumn<bool>("fieldsEnabled");
    QTest::addColumn<bool>("saveEnabled");
    QTest::addColumn<QString>("state");

    const QString off = "Disable"_s;
    const QString on = "Enable"_s;
    const QString ip = "192.168.1.10"_s;
    const QString gw = "192.168.1.1"_s;
    const QString mask = "255.255.255.0"_s;

    QTest::newRow("unchanged") << off << false << false << ip << gw << mask << 0 << "www"_s << true
                               << false << "No changes were made."_s;
    QTest::newRow("unchanged with leading zeros")
        << off << false << false << "192.168.001.010"_s
        << "192.168.001.001"_s
        << "255.255.255.000"_s << 0 << "www"_s << true << false << "No changes were made."_s;
    QTest::newRow("new ip") << off << false << false << "192.168.1.11"_s << gw << mask << 0
                            << "www"_s << true << true << QString();
    QTest::newRow("new mask") << off << false << false << ip << gw << "255.255.0.0"_s << 0
                              << "www"_s << true << true << QString();
    QTest::newRow("no gateway") << off << false << false << ip << "0.0.0.0"_s << mask << 0
                                << "www"_s << true << true << QString();
    // An empty field shows only the mask's dots and does not parse, so only the IP field turns
    // red.
    QTest::newRow("ip does not parse")
        << off << false << false << ""_s << gw << mask << 0 << "rww"_s << true << false << NotValid;
    QTest::newRow("ip half typed") << off << false << false << "192.168.1."_s << gw << mask << 0
                                   << "rww"_s << true << false << NotValid;
    // Gateway and mask are wrong too, yet only the IP turns red, because the IP rule ends the
    // check as it does in validateAddress.
    QTest::newRow("ip rule marks only ip")
        << off << false << false << "224.0.0.1"_s
        << "240.1.1.1"_s
        << "0.0.0.0"_s << 0 << "rww"_s << true << false
        << "Error in IP Address: The first value has to be between 1 and 223"_s;
    QTest::newRow("ip all zeros")
        << off << false << false << "000.000.000.000"_s << gw << mask << 0 << "rww"_s << true
        << false << "Error in IP Address: The first value has to be between 1 and 223"_s;
    QTest::newRow("mask .255")
        << off << false << false << ip << gw << "255.255.255.255"_s << 0 << "wwr"_s << true << false
        << "Error in Subnet Mask: Only values 0, 128, 192, 224, 240, 248, 252 are allowed in the last block"_s;
    QTest::newRow("mask gap") << off << false << false << ip << gw << "255.0.255.0"_s << 0
                              << "wwr"_s << true << false << "Error in Subnet Mask."_s;
    QTest::newRow("gateway range")
        << off << false << false << ip << "240.1.1.1"_s << mask << 0 << "wrw"_s << true << false
        << "Error in Gateway Address: The first value has to be between 1 and 223"_s;
    // Both gateway and mask turn red, but State shows only the mask's message.
    QTest::newRow("gateway and mask")
        << off << false << false << ip << "240.1.1.1"_s
        << "0.0.0.0"_s << 0 << "wrr"_s << true << false
        << "Error in Subnet Mask: In the first block the value 0 is not allowed"_s;

    // A fixed address for a module that uses DHCP is a change, even when
    // the numbers are those it has now.
    QTest::newRow("fixed for a dhcp module")
        << on << false << false << ip << gw << mask << 0 << "www"_s << true << true << QString();
    // During a software update even unchanged values enable Set Address; invalid ones still do
    // not.
    QTest::newRow("unchanged during sw update")
        << off << true << false << ip << gw << mask << 0 << "www"_s << true << true << QString();
    QTest::newRow("invalid during sw update")
        << off << true << false << ""_s << gw << mask << 0 << "rww"_s << true << false << NotValid;

    // DHCP: the fields are not checked, whatever they hold.
    QTest::newRow("dhcp for a fixed module") << off << false << false << ""_s << gw << mask << 1
                                             << "www"_s << false << true << "DHCP is enabeld."_s;
    // A module already on DHCP gets no change, and State carries both lines.
    QTest::newRow("dhcp unchanged")
        << on << false << false << ip << gw << mask << 1 << "www"_s << false << false
        << "DHCP is enabeld.\nNo changes were made."_s;
    QTest::newRow("dhcp unchanged during sw update")
        << on << true << false << ip << gw << mask << 1 << "www"_s << false << true
        << "DHCP is enabeld."_s;

    // The protocol address is compared with the service-bus values.
    QTest::newRow("protocol address unchanged")
        << off << false << true << "192.168.2.20"_s
        << "192.168.2.1"_s << mask << 0 << "www"_s << true << true << QString();
    QTest::newRow("protocol address as the service bus")
        << off << false << true << ip << gw << mask << 0 << "www"_s << true << false
        << "No changes were made."_s;
}

void TestSettingsWindow::validation()
{
    QFETCH(QString, recordDhcp);
    QFETCH(bool, swUpdate);
    QFETCH(bool, protocolMode);
    QFETCH(QString, ip);
    QFETCH(QString, gateway);
    QFETCH(QString, mask);
    QFETCH(int, dhcpIndex);

    auto d = record(recordDhcp, swUpdate);
    network_address as;
    as.ipAddress = QHostAddress("192.168.2.20"_s);
    as.netMask = QHostAddress("255.255.255.0"_s);
    as.gateway = QHostAddress("192.168.2.1"_s);
    as.dhcp = "Disable"_s;
    // The protocol address is passed only in protocol mode; its values differ from the record's,
    // which the last two rows need.
    QScopedPointer<settingswindow> w(new settingswindow(nullptr, d, protocolMode ? &as : nullptr));
    auto *dhcp = child<QComboBox>(w.get(), "DHCP_data");
    // Disable is chosen and the form unlocked first, since the dialog opens locked after its query
    // failed; the texts below then go into enabled fields.
    dhcp->setCurrentIndex(0);
    w->check_input_data(true);

    child<QLineEdit>(w.get(), "IP_Data")->setText(ip);
    child<QLineEdit>(w.get(), "Gateway_Data")->setText(gateway);
    child<QLineEdit>(w.get(), "Subnet_Data")->setText(mask);
    dhcp->setCurrentIndex(dhcpIndex);
    w->check_input_data(true); // as after a change of the DHCP entry

    QTEST(colours(w.get()), "colours");
    // Only the IP and mask fields are checked for their enabled state, and one column covers both.
    QTEST(child<QLineEdit>(w.get(), "IP_Data")->isEnabled(), "fieldsEnabled");
    QTEST(child<QLineEdit>(w.get(), "Subnet_Data")->isEnabled(), "fieldsEnabled");
    QTEST(child<QPushButton>(w.get(), "B_Save")->isEnabled(), "saveEnabled");
    QTEST(state(w.get()), "state");
}

void TestSettingsWindow::unreachableAddresses_data()
{
    AddressCases::addColumnsAndRows();
}

void TestSettingsWindow::unreachableAddresses()
{
    QFETCH(QString, ip);
    QFETCH(QString, mask);
    QFETCH(QString, message);

    auto d = record();
    QScopedPointer<settingswindow> w(new settingswindow(nullptr, d, nullptr));
    // The form is unlocked first, and no second check_input_data call follows, since each setText
    // re-evaluates the form, as typingIntoTheMask shows key by key.
    w->check_input_data(true);
    child<QLineEdit>(w.get(), "IP_Data")->setText(ip);
    child<QLineEdit>(w.get(), "Gateway_Data")->setText(AddressCases::NoGateway);
    child<QLineEdit>(w.get(), "Subnet_Data")->setText(mask);

    // A refused address marks only the IP field, and State holds the row's message or stays empty.
    QCOMPARE(colours(w.get()), message.isEmpty() ? "www"_s : "rww"_s);
    QCOMPARE(child<QPushButton>(w.get(), "B_Save")->isEnabled(), message.isEmpty());
    QCOMPARE(state(w.get()), message);
}

void TestSettingsWindow::typingIntoTheMask()
{
    auto d = record();
    QScopedPointer<settingswindow> w(new settingswindow(nullptr, d, nullptr));
    w->check_input_data(true);
    auto *ip = child<QLineEdit>(w.get(), "IP_Data");
    auto *save = child<QPushButton>(w.get(), "B_Save");

    // A dot moves on to the next group, as the user types it.
    ip->selectAll();
    QTest::keyClicks(ip, "10.0.0.5"_s);
    QCOMPARE(ip->text(), "10.0.0.5"_s);
    QCOMPARE(colours(w.get()), "www"_s);
    QVERIFY(save->isEnabled());

    // Every keystroke re-evaluates: half an address is refused.
    QTest::keyClick(ip, Qt::Key_Backspace);
    // Backspace removes only the 5, leaving the mask's last group empty.
    QCOMPARE(ip->text(), "10.0.0."_s);
    QCOMPARE(colours(w.get()), "rww"_s);
    QCOMPARE(state(w.get()), NotValid);
    QVERIFY(!save->isEnabled());

    // Letters do not get in.
    QTest::keyClicks(ip, "x1"_s);
    // The x is refused by the mask and the 1 fills the empty group, which makes a whole address
    // again.
    QCOMPARE(ip->text(), "10.0.0.1"_s);
    QVERIFY(save->isEnabled());
}

void TestSettingsWindow::openingStates_data()
{
    QTest::addColumn<bool>("swUpdate");
    QTest::addColumn<bool>("editable");
    QTest::addColumn<QString>("state");

    // When the query fails the form stays locked; during a software update it opens editable, with
    // the warning in State.
    QTest::newRow("query failed") << false << false << "CPU State can not be determined"_s;
    QTest::newRow("query failed during sw update")
        << true << true << "Warning: SW-Update is running!"_s;
}

void TestSettingsWindow::openingStates()
{
    QFETCH(bool, swUpdate);
    QFETCH(bool, editable);
    QFETCH(QString, state);

    auto d = record("Disable"_s, swUpdate);
    QScopedPointer<settingswindow> w(new settingswindow(nullptr, d, nullptr));
    QCOMPARE(::state(w.get()), state);
    for (QLineEdit *field : w->findChildren<QLineEdit *>())
        QCOMPARE(field->isEnabled(), editable);
    QCOMPARE(child<QComboBox>(w.get(), "DHCP_data")->isEnabled(), editable);
    // Not re-evaluated: "Set Address" waits for the first edit.
    QVERIFY(!child<QPushButton>(w.get(), "B_Save")->isEnabled());
    QVERIFY(child<QPushButton>(w.get(), "B_Close")->isEnabled());

    if (editable) {
        // The first edit re-evaluates the form: Set Address is enabled and the warning is cleared
        // from State.
        child<QLineEdit>(w.get(), "IP_Data")->setText("192.168.1.11"_s);
        QVERIFY(child<QPushButton>(w.get(), "B_Save")->isEnabled());
        QCOMPARE(::state(w.get()), QString());
    }
}

void TestSettingsWindow::captionTogglesInEveryDialog()
{
    auto fixed = record("Disable"_s, true); // editable without an answer
    auto dhcpModule = record("Enable"_s);
    // What the main window hands to each of its address dialogs.
    SharedDialogState shared;
    // Both dialogs get the same context, so whatever the first one leaves in shared is there when
    // the second is built.
    DialogContext context;
    context.shared = &shared;
    QSize designSize;
    {
        QScopedPointer<settingswindow> first(new settingswindow(nullptr, fixed, nullptr, context));
        auto *save = child<QPushButton>(first.get(), "B_Save");
        designSize = save->size();
        QCOMPARE(designSize, QSize(111, 31));
        child<QComboBox>(first.get(), "DHCP_data")->setCurrentIndex(1);
        QCOMPARE(save->text(), "Get IP from DHCP"_s);
        // The DHCP caption widens the button to its size hint plus 5 pixels; the height stays 31.
        QCOMPARE(save->size(), QSize(save->sizeHint().width() + 5, 31));
        child<QComboBox>(first.get(), "DHCP_data")->setCurrentIndex(0);
        QCOMPARE(save->text(), "Set Address"_s);
        // Going back to Set Address restores the designed 111 by 31 exactly, not a size hint.
        QCOMPARE(save->size(), designSize);
        // The first dialog is destroyed with DHCP still chosen, so the second one starts after a
        // dialog that last showed the DHCP caption.
        child<QComboBox>(first.get(), "DHCP_data")->setCurrentIndex(1);
    }
    // A later dialog opened on a DHCP module starts with the DHCP caption
    // and still finds its way back.
    QScopedPointer<settingswindow> second(
        new settingswindow(nullptr, dhcpModule, nullptr, context));
    auto *save = child<QPushButton>(second.get(), "B_Save");
    QCOMPARE(save->text(), "Get IP from DHCP"_s);
    child<QComboBox>(second.get(), "DHCP_data")->setCurrentIndex(0);
    QCOMPARE(save->text(), "Set Address"_s);
    // designSize, taken from the first dialog, is the target for the second one as well.
    QCOMPARE(save->size(), designSize);
}

void TestSettingsWindow::closingEmitsFinishedOnce_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("cancel") << "cancel"_s;
    QTest::newRow("escape") << "escape"_s;
    QTest::newRow("close button") << "close"_s;
}

void TestSettingsWindow::closingEmitsFinishedOnce()
{
    QFETCH(QString, how);
    auto d = record();
    // A QPointer is used because closing deletes the dialog; QTRY_VERIFY below waits for it to
    // become null.
    QPointer<settingswindow> w = new settingswindow(nullptr, d, nullptr);
    QSignalSpy finished(w.data(), &settingswindow::finished);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));

    // Cancel, Escape and the window's close each take their own path, and each must end in a
    // single finished.
    if (how == "cancel"_s)
        QTest::mouseClick(child<QPushButton>(w, "B_Close"), Qt::LeftButton);
    else if (how == "escape"_s)
        QTest::keyClick(w, Qt::Key_Escape);
    else
        w->close();
    QTRY_VERIFY(w.isNull());
    QCOMPARE(finished.count(), 1);
}

void TestSettingsWindow::commandEndingAtOnceStillReports()
{
    // With no socket the command fails before the wait box is on screen;
    // the box still closes and the result follows.
    auto d = record("Disable"_s, true);
    QPointer<settingswindow> w = new settingswindow(nullptr, d, nullptr);
    w->show();
    child<QLineEdit>(w, "IP_Data")->setText("192.168.1.11"_s);
    auto *save = child<QPushButton>(w, "B_Save");
    QVERIFY(save->isEnabled());

    // The spies attach before the click, so the signals emitted as the dialog winds down are
    // counted.
    QSignalSpy sortTable(w.data(), &settingswindow::sortTable);
    QSignalSpy finished(w.data(), &settingswindow::finished);
    ModalAnswerer boxes;
    // The box is expected by its title and text, exactly as the dialog shows them.
    boxes.expect("Network Error"_s,
                 "Error opening socket\nPlease wait until the search has finisched"_s);
    QTest::mouseClick(save, Qt::LeftButton);
    QTRY_VERIFY(boxes.isDone());
    VERIFY_ANSWERED(boxes);
    // The box must be a critical one with Ok as its default button.
    QCOMPARE(boxes.seen().constFirst().icon, QMessageBox::Critical);
    QCOMPARE(boxes.seen().constFirst().defaultButton, QMessageBox::Ok);

    // After the failure the dialog still closes itself, emitting sortTable and finished once each.
    QTRY_VERIFY(w.isNull());
    QCOMPARE(sortTable.count(), 1);
    QCOMPARE(finished.count(), 1);
}

// QTEST_MAIN creates the application object that the widgets need.
QTEST_MAIN(TestSettingsWindow)
#include "tst_settingswindow.moc"
